// The text handshake on the server's own port, through a whole in-process server: every
// datagram gets the answer its kind calls for, and a flood of HELLOs never holds more
// sessions still logging in than the caps allow.
//
// Input: pieces of [sender:u8][length:u16le][bytes]; the sender picks one of eight
// loopback addresses of the target's own.
#include "fuzz_support.h"
#include "session/admission.h"
#include "support/test_server.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>

using namespace zembrola;
using namespace zembrola::test_support;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::array<std::unique_ptr<RawPeer>, 8> peers = [] {
        std::array<std::unique_ptr<RawPeer>, 8> made;
        for (std::size_t i = 0; i < made.size(); ++i)
            made[i] = std::make_unique<RawPeer>(
                static_cast<std::uint8_t>(own_octet::handshake_peers + i));
        return made;
    }();
    static const bool hermetic = loopback_aliases_work();
    FUZZ_CHECK(hermetic);
    Settings settings;
    settings.max_users = 4;
    TestServer server{settings};

    FuzzInput input(data, size);
    while (!input.empty()) {
        RawPeer& peer = *peers[input.u8() % peers.size()];
        const auto piece = input.bytes(input.u16() % 300);
        const std::size_t users_before = server.server.users.size();
        peer.send_to(server.port(), Bytes(piece.begin(), piece.end()));
        server.pump();
        const auto reply = peer.receive(0);
        const std::string text = reply ? std::string(reply->begin(), reply->end()) : "-";
        const std::size_t users_after = server.server.users.size();

        // Longer than any handshake: dropped unread.
        const HandshakeKind kind =
            piece.size() > 255 ? HandshakeKind::ignored : classify_handshake(piece);
        switch (kind) {
        case HandshakeKind::ignored:
            FUZZ_CHECK(text == "-");
            break;
        case HandshakeKind::ping:
            FUZZ_CHECK(text == std::string("PONG", 5));
            break;
        case HandshakeKind::wrong_version:
            FUZZ_CHECK(text == std::string("VER", 4));
            break;
        case HandshakeKind::hello:
            // Admitted, in a place of its own or in that of a login whose client never spoke.
            if (text.rfind("HELLOD00D", 0) == 0)
                FUZZ_CHECK(users_after == users_before + 1 || users_after == users_before);
            else
                FUZZ_CHECK(text == std::string("TOO", 4) && users_after == users_before);
            break;
        }
        if (kind != HandshakeKind::hello) FUZZ_CHECK(users_after <= users_before);
        FUZZ_CHECK(peer.receive(0) == std::nullopt); // one answer at most
        FUZZ_CHECK(users_after <= static_cast<std::size_t>(max_connecting));
        // Eight addresses at 32 each can never reach the cap in all: the cap per address is
        // the one these inputs can break.
        const auto from_peer = std::count_if(
            server.server.users.begin(), server.server.users.end(), [&](const auto& user) {
                return !user->is_logged_in() && user->address_key() == peer.address().ip_key();
            });
        FUZZ_CHECK(from_peer <= max_connecting_per_address);
    }
    return 0;
}
