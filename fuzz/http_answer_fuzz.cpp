// The HTTP client's answer reader, over a real loopback connection: a local listener sends
// the fuzzer's answer in pieces with the client's steps between them. Whatever comes, the
// client ends (failed, or the connection over) and keeps only lines within their limits.
//
// Input: [count:u8][count piece lengths:u8] then the answer. A redirect may only name
// 127.0.0.1 port 1, where nothing listens: the client never reaches anything else.
#include "fuzz_support.h"
#include "platform/unique_socket.h"
#include "web/http_client.h"
#include "web/url.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace zembrola;
using namespace zembrola::test_support;

namespace {

constexpr std::string_view allowed_redirect = "http://127.0.0.1:1/";

// Every text that a header line reading "Location:" could carry, wherever it starts.
bool redirects_only_to_nowhere(std::string_view answer) {
    std::string lower(answer);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    for (std::size_t at = lower.find("location:"); at != std::string::npos;
         at = lower.find("location:", at + 1)) {
        std::string_view value = answer.substr(at + 9);
        value = value.substr(0, value.find_first_of(std::string_view("\r\n\0", 3)));
        value.remove_prefix(std::min(value.find_first_not_of(' '), value.size()));
        if (value.empty()) continue; // not followed
        if (value.size() > 200 || value.substr(0, allowed_redirect.size()) != allowed_redirect)
            return false;
        const UrlParts url = parse_url(value);
        if (url.host != "127.0.0.1" || url.port != 1) return false;
    }
    return true;
}

// The longest run of bytes without a line end.
std::size_t longest_run(std::string_view answer) {
    std::size_t longest = 0;
    std::size_t run = 0;
    for (const char c : answer) {
        run = c == '\r' || c == '\n' ? 0 : run + 1;
        longest = std::max(longest, run);
    }
    return longest;
}

bool holds_any(const std::string& text, std::string_view bytes) {
    return text.find_first_of(bytes) != std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto listener = [] {
        platform::UniqueSocket socket(platform::tcp_create());
        FUZZ_CHECK(socket);
        FUZZ_CHECK(platform::tcp_bind_listen(socket.get(),
                                             platform::NetAddress::from_ipv4(127, 0, 0, 1, 0), 16));
        FUZZ_CHECK(platform::socket_set_nonblocking(socket.get()));
        return socket;
    }();
    static const int port = platform::socket_local_port(listener.get());

    FuzzInput input(data, size);
    std::vector<std::size_t> pieces;
    for (const std::uint8_t length : input.bytes(input.u8())) pieces.push_back(length);
    const std::string_view answer = as_text(input.rest());
    if (!redirects_only_to_nowhere(answer)) return -1; // not kept in the corpus

    HttpClient client(nullptr, HttpClient::min_receive_size);
    client.get("http://127.0.0.1:" + std::to_string(port) + "/list");
    platform::UniqueSocket server;
    for (int attempt = 0; attempt < 1000 && !server; ++attempt) {
        FUZZ_CHECK(client.step() == 0);
        server.reset(platform::tcp_accept(listener.get(), nullptr));
    }
    FUZZ_CHECK(server);

    int result = 0;
    std::size_t next = 0;
    for (std::size_t i = 0; next < answer.size() && result == 0; ++i) {
        const std::size_t length = i < pieces.size() ? pieces[i] : answer.size() - next;
        const std::string_view piece = answer.substr(next, length);
        next += piece.size();
        std::size_t sent = 0;
        for (int tries = 0; sent < piece.size() && tries < 100; ++tries) {
            const platform::IoResult r =
                platform::tcp_send(server.get(), piece.data() + sent, piece.size() - sent);
            if (r.status == platform::IoStatus::ok) sent += r.bytes;
            // The client's ring is full until it reads: let it.
            result = client.step();
            if (result != 0) break;
        }
        if (result == 0) result = client.step();
        while (result == 0 && client.body_available() > 0) {
            char sink[512];
            (void)client.read_body(sink, sizeof sink);
            result = client.step();
        }
    }
    server.reset(); // the answer is over
    for (int steps = 0; steps < 100 && result == 0; ++steps) {
        char sink[512];
        while (client.body_available() > 0) (void)client.read_body(sink, sizeof sink);
        result = client.step();
    }
    // It ends, and says how; unless a line fills the whole receive ring, where the client
    // waits for its end until its caller gives up on it (the caller's time limit).
    if (longest_run(answer) + 1 < HttpClient::min_receive_size)
        FUZZ_CHECK(result == -1 || result == 1);

    FUZZ_CHECK(client.status_line().size() <= HttpClient::status_line_limit);
    FUZZ_CHECK(!holds_any(client.status_line(), std::string_view("\r\n\0", 3)));
    for (const std::string& header : client.response_headers()) {
        FUZZ_CHECK(!header.empty() && header.size() <= HttpClient::header_line_limit);
        FUZZ_CHECK(!holds_any(header, std::string_view("\r\n\0", 3)));
    }
    const int code = client.status_code();
    // A status that is neither success nor redirect fails the request.
    if (code != 0 && code != 200 && code != 301 && code != 302) FUZZ_CHECK(result == -1);
    return 0;
}
