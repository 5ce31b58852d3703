// An admin's commands on the partyline, over the wire: what the admin is answered, what
// everyone else sees, and what becomes of the sessions and addresses named.
#include "base/format_text.h"
#include "session/admin.h"
#include "support/test_server.h"

#include <zembrola/texts.h>

#include <gtest/gtest.h>

using namespace zembrola;
using namespace zembrola::test_support;

namespace {

// Loopback addresses of this file's clients, apart from those other tests use.
constexpr std::uint8_t admin_octet = 141;
// The clients' octets must differ, because bans and address kicks act on whole addresses: two
// roles sharing one octet would be ended together.
constexpr std::uint8_t other_octet = 142;
constexpr std::uint8_t third_octet = 143;
constexpr std::uint8_t fourth_octet = 144;

std::string loopback(std::uint8_t octet) { return "127.0.0." + std::to_string(octet); }

constexpr const char* password = "correct horse battery";

// Gives the server a password and a single admin address. Tests change the copy they get, for
// instance by clearing admin_addresses, so the result is returned by value.
Settings with_admin() {
    Settings settings;
    settings.admin_password = password;
    settings.admin_addresses = {AddressRange{.address = 0x7F000000u | admin_octet, .prefix = 32}};
    // Lines here come faster than a person types; the flood limit has tests of its own.
    settings.flood_msg_nb = 0;
    return settings;
}

// Keeps the messages of one type in the order they arrived and turns each into "name: text".
// Comparing whole vectors therefore checks the sender, the wording, the number and the order of
// messages at once.
std::vector<std::string> texts_of(const std::vector<wire::Message>& messages, int type) {
    std::vector<std::string> texts;
    for (const wire::Message& message : messages) {
        if (message.type != type) continue;
        wire::FieldReader fields = message.fields();
        // A quit message carries a 16-bit field before its text. It has to be read off first, or
        // text() would start in the wrong place.
        if (type == wire::USER_QUIT) (void)fields.u16();
        texts.push_back(message.name + ": " + fields.text());
    }
    return texts;
}

std::vector<std::string> answers_of(const std::vector<wire::Message>& messages) {
    return texts_of(messages, wire::SERVER_MESSAGE);
}

// Builds what texts_of() yields for a server answer, whose sender name is TXT_NOTICE_NAME. That
// macro must be a string literal, since it is joined to ": " by the compiler.
std::string answer(const std::string& text) { return TXT_NOTICE_NAME ": " + text; }

// A server with one user who has already proven to be an admin. Most tests start from it and add
// their own clients; t is declared before admin, so the server exists before the admin's client is
// made.
struct Room {
    TestServer t{with_admin()};
    ProtocolClient admin{admin_octet};

    // The login comes first, then the password, since commands count only after both. Reading the
    // answer here also empties the admin's queue, so a test's first answers_of() does not see the
    // greeting.
    Room() {
        t.log_in(admin, "boss");
        t.partyline_chat(admin, std::string("/admin ") + password);
        EXPECT_EQ(answers_of(admin.receive_all()),
                  std::vector<std::string>{answer(TXT_ADMIN_PROVEN)});
    }
    // What `client` received since it was last drained, after the admin said `line`.
    std::vector<wire::Message> say(const std::string& line, ProtocolClient& watcher) {
        // Old messages are dropped before the command, so what is returned was caused by `line`.
        // Only the watcher is read afterwards: when the watcher is another client, the admin's
        // answers stay queued and the test reads them from room.admin; when it is room.admin, they
        // are the return value.
        drain_all();
        t.partyline_chat(admin, line);
        t.pump(); // sessions an admin ended go in the next pass
        return watcher.receive_all();
    }
    // Only the clients listed in `clients` and the admin are emptied. A test that expects an exact
    // list of messages at another client has to list it first, or its login traffic would be
    // counted too.
    void drain_all() {
        for (ProtocolClient* client : clients) client->receive_all();
        admin.receive_all();
    }
    // Non-owning pointers to clients that live in the test's body. A listed client must still
    // exist at each later say().
    std::vector<ProtocolClient*> clients;
};

// The command is typed as /KICK, so this also shows that the command word is matched without
// regard to case, while the name is matched exactly.
TEST(Moderation, AnAdminKicksByExactNameAndEveryoneHearsWhy) {
    if (!loopback_aliases_work()) GTEST_SKIP() << "every peer would share one address";
    Room room;
    ProtocolClient victim(other_octet), bystander(third_octet);
    const std::string gbk_name = "\xD5\xC5\xC8\xFD"; // a GBK name, matched byte for byte
    room.t.log_in(victim, gbk_name);
    room.t.log_in(bystander, "alice");
    room.clients = {&victim, &bystander};
    // The id has to be read before the kick, because user_of() gives null once the session is
    // gone. It is needed later to check that the slot in users_by_id was emptied as well.
    const std::uint32_t victim_id = room.t.user_of(victim)->id;

    const auto seen = room.say("/KICK " + gbk_name, bystander);
    EXPECT_EQ(texts_of(seen, wire::USER_QUIT),
              std::vector<std::string>{gbk_name + ": " + TXT_ADMIN_KICK_QUIT});
    EXPECT_TRUE(texts_of(seen, wire::PARTYLINE_CHAT).empty()) << "a command is not chat";
    EXPECT_EQ(answers_of(room.admin.receive_all()),
              std::vector<std::string>{
                  answer(format_text(TXT_ADMIN_KICKED, gbk_name.c_str(), "127.0.0.142"))});
    EXPECT_EQ(room.t.user_of(victim), nullptr);
    EXPECT_EQ(room.t.server.users_by_id[victim_id], nullptr);
    EXPECT_TRUE(room.t.log.contains(
        format_text(TXT_ADMIN_KICK_LOG, "boss", "127.0.0.141", gbk_name.c_str(), "127.0.0.142")));
    // A kick is no ban: the address comes straight back.
    ProtocolClient back(other_octet);
    EXPECT_FALSE(room.t.log_in(back, gbk_name).empty());
}

TEST(Moderation, ABanEndsEverySessionFromTheAddressUntilItIsLifted) {
    if (!loopback_aliases_work()) GTEST_SKIP() << "every peer would share one address";
    Room room;
    ProtocolClient griefer(other_octet), friend_of(other_octet), bystander(third_octet);
    room.t.log_in(griefer, "griefer");
    room.t.log_in(friend_of, "mate");
    room.t.log_in(bystander, "alice");
    // The game is created so that the ban has something to clean up: when its owner's session
    // ends, no game may be left behind.
    room.t.create_game(griefer, "Den");
    room.clients = {&griefer, &friend_of, &bystander};

    const auto seen = room.say("/ban griefer", bystander);
    EXPECT_EQ(
        texts_of(seen, wire::USER_QUIT),
        (std::vector<std::string>{"griefer: " TXT_ADMIN_BAN_QUIT, "mate: " TXT_ADMIN_BAN_QUIT}));
    EXPECT_EQ(answers_of(room.admin.receive_all()),
              std::vector<std::string>{
                  answer(format_text(TXT_ADMIN_BANNED, "127.0.0.142", TXT_ADMIN_FOREVER, 2))});
    EXPECT_EQ(room.t.user_of(griefer), nullptr);
    EXPECT_EQ(room.t.user_of(friend_of), nullptr);
    EXPECT_TRUE(room.t.server.games.empty()) << "the griefer's game went with it";
    EXPECT_NE(room.t.user_of(bystander), nullptr);
    EXPECT_TRUE(room.t.log.contains(format_text(TXT_ADMIN_BAN_LOG, "boss", "127.0.0.141",
                                                "127.0.0.142", TXT_ADMIN_FOREVER, 2)));

    // The same client is used on both sides of the /unban. Its hello gets no reply while the ban
    // holds, and it is admitted once the ban is lifted, so the ban alone made the difference.
    ProtocolClient again(other_octet);
    EXPECT_FALSE(room.t.hello(again, "HELLO0.83", 100).has_value());

    room.say("/unban 127.0.0.142", bystander);
    EXPECT_EQ(answers_of(room.admin.receive_all()),
              std::vector<std::string>{answer(format_text(TXT_ADMIN_UNBANNED, "127.0.0.142"))});
    EXPECT_TRUE(room.t.log.contains(
        format_text(TXT_ADMIN_UNBAN_LOG, "boss", "127.0.0.141", "127.0.0.142")));
    EXPECT_TRUE(room.t.admit(again));
}

TEST(Moderation, ABanWithMinutesRunsOutAndUnbanLiftsAnAutomaticBan) {
    if (!loopback_aliases_work()) GTEST_SKIP() << "every peer would share one address";
    Room room;
    const auto answered = room.say("/ban " + loopback(other_octet) + " 2", room.admin);
    // Two minutes are 120 seconds, added to the calendar time of the server's test clock. The
    // answer must show that end time and not the number of minutes typed.
    const std::string until = format_ban_time(room.t.clock.calendar_seconds() + 120);
    EXPECT_EQ(answers_of(answered), std::vector<std::string>{answer(format_text(
                                        TXT_ADMIN_BANNED, "127.0.0.142", until.c_str(), 0))});
    ProtocolClient later(other_octet);
    room.t.advance(60'000);
    // The admin sends something halfway, so that its session is silent for 60 seconds at a stretch
    // and not for the full 120. The /unban further down still needs this session.
    room.t.send(room.admin, wire::KEEP_ALIVE);
    room.t.advance(59'000);
    // 60 + 59 seconds make 119 of the 120, so the hello is still refused. One more second reaches
    // the end exactly, and there the address is let in.
    EXPECT_FALSE(room.t.hello(later, "HELLO0.83", 100).has_value());
    room.t.advance(1000);
    EXPECT_TRUE(room.t.admit(later));

    // Three offences ban the address automatically; an admin lifts that ban as well.
    for (int offence = 0; offence < 3; ++offence) {
        // Each round needs a new client, because the offence ends the session. The log in is
        // asserted to show that the first two offences have not yet banned the address.
        ProtocolClient rogue(third_octet);
        ASSERT_FALSE(room.t.log_in(rogue, "rogue").empty());
        // A quit message whose text lacks its closing zero is malformed, and that is what counts
        // as the offence.
        room.t.send(rogue, wire::USER_QUIT, {}, wire::FieldWriter().u16(0).raw("no zero"));
    }
    ProtocolClient rogue(third_octet);
    EXPECT_FALSE(room.t.hello(rogue, "HELLO0.83", 100).has_value());
    EXPECT_EQ(answers_of(room.say("/unban " + loopback(third_octet), room.admin)),
              std::vector<std::string>{answer(format_text(TXT_ADMIN_UNBANNED, "127.0.0.143"))});
    EXPECT_TRUE(room.t.admit(rogue));
}

// Two rules are checked together: a command needs an admin as its sender, and it needs a whole
// command word at the start of the line. "/kickalice" and "/banner" merely begin like commands,
// and "hello /who" has one further in, so these go out as chat even from the admin.
TEST(Moderation, ANonAdminsCommandsAreChatAndAnAdminsOtherLinesToo) {
    if (!loopback_aliases_work()) GTEST_SKIP() << "every peer would share one address";
    Room room;
    ProtocolClient user(other_octet), alice(third_octet);
    room.t.log_in(user, "user");
    room.t.log_in(alice, "alice");
    const struct {
        ProtocolClient* sender;
        const char* name;
        const char* line;
    } cases[] = {
        {&user, "user", "/kick alice"},      {&user, "user", "/ban 127.0.0.143"},
        {&user, "user", "/announce hi"},     {&user, "user", "/who"},
        {&room.admin, "boss", "/kickalice"}, {&room.admin, "boss", "/banner"},
        {&room.admin, "boss", "hello /who"},
    };
    // The queues are emptied by hand here because say() speaks for the admin only, while these
    // lines have different senders.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        room.admin.receive_all();
        user.receive_all();
        alice.receive_all();
        room.t.partyline_chat(*c.sender, c.line);
        // Alice must get the line once and unchanged. That she is still logged in afterwards shows
        // that "/kick alice" and the ban of her address did nothing.
        EXPECT_EQ(texts_of(alice.receive_all(), wire::PARTYLINE_CHAT),
                  std::vector<std::string>{std::string(c.name) + ": " + c.line});
        EXPECT_TRUE(answers_of(c.sender->receive_all()).empty());
        EXPECT_NE(room.t.user_of(alice), nullptr);
    }
    EXPECT_TRUE(room.t.server.bans.by_hand.empty());
}

// A name shared by several users is never resolved by picking one of them. The command ends nobody
// and answers with the count, then the id and address of each user, which the admin can use in a
// second command.
TEST(Moderation, SeveralUsersOfOneNameAreRefusedWithTheirAddresses) {
    if (!loopback_aliases_work()) GTEST_SKIP() << "every peer would share one address";
    Room room;
    ProtocolClient first(other_octet), second(third_octet);
    room.t.log_in(first, "twin");
    room.t.log_in(second, "twin");
    const std::uint32_t first_id = room.t.user_of(first)->id;
    const std::uint32_t second_id = room.t.user_of(second)->id;
    const std::vector<std::string> refusal{
        answer(format_text(TXT_ADMIN_SEVERAL_USERS, 2, "twin")),
        answer(format_text(TXT_ADMIN_USER_ADDRESS, first_id, "127.0.0.142")),
        answer(format_text(TXT_ADMIN_USER_ADDRESS, second_id, "127.0.0.143"))};
    // "/ban twin 5" must give the same refusal as "/ban twin": the 5 is split off as minutes
    // before the name is looked up, so the answer names "twin" and not "twin 5".
    for (const char* line : {"/kick twin", "/ban twin", "/ban twin 5"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(answers_of(room.say(line, room.admin)), refusal);
        EXPECT_NE(room.t.user_of(first), nullptr);
        EXPECT_NE(room.t.user_of(second), nullptr);
    }
    EXPECT_TRUE(room.t.server.bans.by_hand.empty());
}

// Runs lines that must fail, each with exactly one answer to the admin, nothing sent to the other
// user and no ban stored. The bans are checked once after the loop, so a ban left by any of the
// lines would show there.
TEST(Moderation, BadArgumentsGetAClearAnswerAndChangeNothing) {
    if (!loopback_aliases_work()) GTEST_SKIP() << "every peer would share one address";
    Room room;
    ProtocolClient user(other_octet);
    room.t.log_in(user, "user");
    room.clients = {&user};
    const std::string bad_minutes =
        format_text(TXT_ADMIN_BAD_MINUTES, static_cast<long long>(max_ban_minutes));
    // One more than the largest number of minutes accepted, so the upper limit itself is tested
    // and not just some huge value.
    const std::string too_many_minutes = std::to_string(max_ban_minutes + 1);
    // The cases fix how an argument is read. Digits and dots such as "1.2.3" are taken as a faulty
    // address, not as an unknown name. "/kick USER" does not find "user". Minutes of 0, below 0,
    // over the limit or too long for a 64-bit number share one answer. The admin's own address is
    // refused whether given as an address or through the name "boss".
    const struct {
        std::string line;
        std::string reply;
    } cases[] = {
        {"/kick", TXT_ADMIN_USAGE_KICK},
        {"/kick   ", TXT_ADMIN_USAGE_KICK},
        {"/kick nobody", format_text(TXT_ADMIN_NO_USER, "nobody")},
        {"/kick USER", format_text(TXT_ADMIN_NO_USER, "USER")},
        {"/ban", TXT_ADMIN_USAGE_BAN},
        {"/ban nobody 5", format_text(TXT_ADMIN_NO_USER, "nobody")},
        {"/ban 1.2.3.256", format_text(TXT_ADMIN_BAD_ADDRESS, "1.2.3.256")},
        {"/ban 1.2.3", format_text(TXT_ADMIN_BAD_ADDRESS, "1.2.3")},
        {"/ban 1.2.3.4.5 10", format_text(TXT_ADMIN_BAD_ADDRESS, "1.2.3.4.5")},
        {"/ban 1.2.3.4 5 6", TXT_ADMIN_USAGE_BAN},
        {"/ban 1.2.3.4 0", bad_minutes},
        {"/ban 1.2.3.4 -5", bad_minutes},
        {"/ban 1.2.3.4 " + too_many_minutes, bad_minutes},
        {"/ban 1.2.3.4 99999999999999999999999999", bad_minutes},
        {"/ban user 99999999999999999999999999", bad_minutes},
        {"/ban 127.0.0.141", format_text(TXT_ADMIN_BAN_OWN, "127.0.0.141")},
        {"/ban boss", format_text(TXT_ADMIN_BAN_OWN, "127.0.0.141")},
        {"/unban", TXT_ADMIN_USAGE_UNBAN},
        {"/unban 1.2.3.4 5", TXT_ADMIN_USAGE_UNBAN},
        {"/unban 300.1.1.1", format_text(TXT_ADMIN_BAD_ADDRESS, "300.1.1.1")},
        {"/unban user", format_text(TXT_ADMIN_BAD_ADDRESS, "user")},
        {"/unban 1.2.3.4", format_text(TXT_ADMIN_NOT_BANNED, "1.2.3.4")},
        {"/bans all", TXT_ADMIN_USAGE_BANS},
        {"/who me", TXT_ADMIN_USAGE_WHO},
        {"/announce", TXT_ADMIN_USAGE_ANNOUNCE},
        {"/announce \t ", TXT_ADMIN_USAGE_ANNOUNCE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto user_saw = room.say(c.line, user);
        EXPECT_EQ(answers_of(room.admin.receive_all()), std::vector<std::string>{answer(c.reply)});
        // The user must see nothing, not even chat: a command with bad arguments is still a
        // command and is not relayed to the partyline.
        EXPECT_TRUE(user_saw.empty());
        // Both sessions must outlive each line. This matters most for "/ban user" with impossible
        // minutes and for "/ban boss", which name users who are really connected.
        EXPECT_NE(room.t.user_of(user), nullptr);
        EXPECT_NE(room.t.user_of(room.admin), nullptr);
    }
    EXPECT_TRUE(room.t.server.bans.by_hand.empty());
}

// Checks the wording of /who against the live ids and pings, then fills the ban list beyond what
// one answer holds to see how /bans cuts it off.
TEST(Moderation, ListsShowUsersAndBansWithinTheAnswerBudget) {
    if (!loopback_aliases_work()) GTEST_SKIP() << "every peer would share one address";
    Room room;
    ProtocolClient player(other_octet);
    room.t.log_in_with_ping(player, "player", 40);
    room.t.create_game(player, "Arena");
    // These are references into the server's own users, so the expected ids and pings are read
    // from the same place the answer takes them. They are valid only while both sessions last.
    const User& admin_user = *room.t.user_of(room.admin);
    const User& player_user = *room.t.user_of(player);

    // Users appear in the order they logged in, after a head line with their number. The admin is
    // in no game and gets "-" in the last column; the player gets the game's id and name.
    EXPECT_EQ(
        answers_of(room.say("/who", room.admin)),
        (std::vector<std::string>{
            answer(format_text(TXT_ADMIN_WHO_HEAD, 2)),
            answer(format_text(TXT_ADMIN_WHO_LINE, admin_user.id, "boss", "127.0.0.141",
                               admin_user.ping_ms, "-")),
            answer(format_text(
                TXT_ADMIN_WHO_LINE, player_user.id, "player", "127.0.0.142", player_user.ping_ms,
                format_text(TXT_ADMIN_WHO_GAME, room.t.server.games.front()->id, "Arena")
                    .c_str()))}));

    // More bans than an answer carries: it ends with how many were left out.
    const std::size_t bans = budget::admin_answer_lines + 10;
    // The counter is spread over the last two octets so that each ban gets its own valid address:
    // 300 becomes 10.0.1.44. None of them is a client's address, so no session ends.
    for (std::size_t i = 0; i < bans; ++i)
        room.say("/ban 10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256),
                 room.admin);
    const std::vector<std::string> listed = answers_of(room.say("/bans", room.admin));
    // The head line and the closing line count towards the budget as well. With a budget of L
    // lines, L - 2 bans are shown; of the L + 10 bans made here, 12 are left out, whatever L is.
    ASSERT_EQ(listed.size(), budget::admin_answer_lines);
    EXPECT_EQ(listed.front(),
              answer(format_text(TXT_ADMIN_BANS_HEAD, static_cast<unsigned long long>(bans))));
    EXPECT_EQ(listed[1], answer(format_text(TXT_ADMIN_BAN_MANUAL, "10.0.0.0", TXT_ADMIN_FOREVER)));
    const std::size_t shown = budget::admin_answer_lines - 2;
    EXPECT_EQ(listed.back(),
              answer(format_text(TXT_ADMIN_MORE, static_cast<unsigned long long>(bans - shown))));
}

TEST(Moderation, AnAnnouncementReachesEveryUser) {
    if (!loopback_aliases_work()) GTEST_SKIP() << "every peer would share one address";
    Room room;
    ProtocolClient user(other_octet), other(fourth_octet);
    room.t.log_in(user, "user");
    room.t.log_in(other, "other");
    room.clients = {&user, &other};
    // Two blanks follow the command word, and the expected text starts at "Restart": leading
    // blanks are dropped, while the blanks and the comma inside the text are kept.
    const auto seen = room.say("/announce  Restart at 22:00, sorry!", user);
    EXPECT_EQ(answers_of(seen), std::vector<std::string>{answer("Restart at 22:00, sorry!")});
    EXPECT_TRUE(texts_of(seen, wire::PARTYLINE_CHAT).empty());
    // say() emptied this client's queue beforehand but returned only the watcher's messages, so
    // the announcement is still waiting here. The admin gets the announcement too, and no separate
    // confirmation.
    EXPECT_EQ(answers_of(other.receive_all()),
              std::vector<std::string>{answer("Restart at 22:00, sorry!")});
    EXPECT_EQ(answers_of(room.admin.receive_all()),
              std::vector<std::string>{answer("Restart at 22:00, sorry!")});
    EXPECT_TRUE(room.t.log.contains(
        format_text(TXT_ADMIN_ANNOUNCE_LOG, "boss", "127.0.0.141", "Restart at 22:00, sorry!")));
}

// Calls is_admin() directly on made-up users, since the addresses needed here cannot be reached
// over loopback. Three conditions must hold together: a finished login, the proven password and an
// address within one of the ranges.
TEST(Moderation, AdminAddressesAreMatchedByTheirRange) {
    Settings settings;
    settings.admin_password = password;
    settings.admin_addresses = {{0x0A010000, 16}, {0xC0A80107, 32}};
    ManualClock clock;
    CaptureLog log(clock);
    SessionContext session(clock, log, settings);
    const struct {
        std::uint8_t a, b, c, d;
        bool admin;
    } cases[] = {{10, 1, 0, 0, true},    {10, 1, 255, 255, true}, {10, 2, 0, 1, false},
                 {192, 168, 1, 7, true}, {192, 168, 1, 8, false}, {11, 1, 0, 0, false}};
    for (const auto& c : cases) {
        User user(session.sockets, log, 1, 0);
        user.status = UserStatus::idle;
        user.socket->peer = platform::NetAddress::from_ipv4(c.a, c.b, c.c, c.d, 1);
        EXPECT_FALSE(is_admin(session, user)) << "not before the password";
        // The flag is set by hand in place of a password given over the wire. From here on the
        // address alone decides, until the status is put back to connecting.
        user.admin = true;
        EXPECT_EQ(is_admin(session, user), c.admin) << user.socket->peer.ip_text();
        user.status = UserStatus::connecting;
        EXPECT_FALSE(is_admin(session, user)) << "not before the login";
    }
}

// The forger's case: a session whose packets come "from" an admin address but who never
// reads an answer cannot know the password, so its commands are chat like anyone's.
TEST(Moderation, AnAdminAddressAloneGivesNoRights) {
    if (!loopback_aliases_work()) GTEST_SKIP() << "every peer would share one address";
    // Both rounds expect the same outcome: whether or not a password is set, the address in the
    // admin range must not be enough for a ban or an announcement.
    for (const bool password_set : {false, true}) {
        SCOPED_TRACE(password_set ? "with a password" : "without a password");
        Settings settings = with_admin();
        if (!password_set) settings.admin_password.clear();
        TestServer t(settings);
        ProtocolClient forger(admin_octet), victim(other_octet);
        t.log_in(forger, "boss");
        t.log_in(victim, "victim");
        for (const char* line : {"/ban victim", "/announce forged", "/admin guess"}) {
            forger.receive_all();
            victim.receive_all();
            t.partyline_chat(forger, line);
            // Sessions ended by a command go in the next pass. Without this pump the check that
            // the victim is still there could succeed too early.
            t.pump();
            const auto victim_saw = victim.receive_all();
            EXPECT_TRUE(answers_of(victim_saw).empty()) << line;
            // The two other lines may reach the victim as ordinary chat. A line starting with
            // /admin may not, even from a user who fails to prove anything, since it could hold a
            // password.
            if (std::string_view(line).starts_with("/admin")) {
                EXPECT_TRUE(texts_of(victim_saw, wire::PARTYLINE_CHAT).empty()) << "never relayed";
            }
        }
        EXPECT_NE(t.user_of(victim), nullptr);
        EXPECT_TRUE(t.server.bans.by_hand.empty());
        EXPECT_FALSE(t.user_of(forger)->admin);
    }
}

// Follows one guesser through the waits, which double with each wrong try: 1, 2, then 4 seconds. A
// try made during a wait is turned away without being judged or counted, so "guess2" leaves the
// count at one and "guess3" is the second wrong try.
TEST(Moderation, ThePasswordIsNeverRelayedOrLoggedAndWrongTriesWaitLonger) {
    if (!loopback_aliases_work()) GTEST_SKIP() << "every peer would share one address";
    Settings settings = with_admin();
    settings.admin_addresses.clear(); // anyone who knows the password
    TestServer t(settings);
    ProtocolClient guesser(other_octet), bystander(third_octet);
    t.log_in(guesser, "player");
    t.log_in(bystander, "bystander");
    t.create_game(bystander, "Arena");
    // The guesser joins the bystander's game so that the bystander would hear both the partyline
    // and the game chat. A password relayed on either way would be noticed.
    t.join_game(guesser, t.server.games.front()->id);
    bystander.receive_all();
    // Sends one line by the chosen chat, checks that the bystander got nothing at all, and returns
    // the answers to the guesser. Both queues must be empty beforehand, hence the bystander's
    // receive_all() above.
    const auto try_line = [&](const std::string& line, bool in_game = false) {
        guesser.receive_all();
        if (in_game)
            t.game_chat(guesser, line);
        else
            t.partyline_chat(guesser, line);
        EXPECT_TRUE(bystander.receive_all().empty()) << line;
        return answers_of(guesser.receive_all());
    };
    using Answers = std::vector<std::string>;
    EXPECT_EQ(try_line("/admin guess1"), Answers{answer(format_text(TXT_ADMIN_WRONG, 1u))});
    EXPECT_EQ(try_line("/admin guess2"), Answers{answer(format_text(TXT_ADMIN_WAIT, 1u))});
    t.advance(1000);
    EXPECT_EQ(try_line("/ADMIN guess3", true), Answers{answer(format_text(TXT_ADMIN_WRONG, 2u))});
    // The second wait lasts 2000 ms, so 1 ms is left. The answer still says 1 second: the rest is
    // rounded up, and a waiting user is not told 0.
    t.advance(1999);
    EXPECT_EQ(try_line(std::string("/admin ") + password),
              Answers{answer(format_text(TXT_ADMIN_WAIT, 1u))})
        << "the right password waits as well";
    t.advance(1);
    // One byte short, one byte over: the length is part of the secret.
    EXPECT_EQ(try_line(std::string("/admin ") + password + "x"),
              Answers{answer(format_text(TXT_ADMIN_WRONG, 4u))});
    t.advance(4000);
    // "/admin" without a password gets the usage line and is not a try. The right password on the
    // next line is accepted at once, which it would not be if a new wait had begun.
    EXPECT_EQ(try_line("/admin"), Answers{answer(TXT_ADMIN_USAGE_ADMIN)});
    EXPECT_EQ(try_line(std::string("/admin ") + password), Answers{answer(TXT_ADMIN_PROVEN)});
    EXPECT_TRUE(is_admin(t.server, *t.user_of(guesser)));
    EXPECT_TRUE(t.server.admin_waits.empty()) << "a right password forgets the wrong ones";
    // The players are named "player" and "bystander", without "guess" in them, so a hit in the log
    // could only come from a password that was tried.
    for (const std::string& line : t.log.messages())
        EXPECT_EQ(line.find("guess"), std::string::npos) << line;
    for (const std::string& line : t.log.messages())
        EXPECT_EQ(line.find(password), std::string::npos) << line;
    // The port is chosen by the system, so the expected text takes it from the session's peer. The
    // last two values are the third wrong try and its wait of 4 seconds.
    EXPECT_TRUE(t.log.contains(format_text(
        TXT_ADMIN_WRONG_LOG, "player",
        (loopback(other_octet) + ":" + std::to_string(t.user_of(guesser)->socket->peer.port))
            .c_str(),
        3u, 4u)));
}

TEST(Moderation, TheWaitsOfWrongPasswordsStayWithinTheirTable) {
    Settings settings = with_admin();
    settings.admin_addresses.clear();
    ManualClock clock;
    CaptureLog log(clock);
    SessionContext session(clock, log, settings);
    // Held by pointer so that the reference user_from() returns stays valid while the vector
    // grows.
    std::vector<std::unique_ptr<User>> users;
    const auto user_from = [&](std::uint32_t n) -> User& {
        auto& user = users.emplace_back(std::make_unique<User>(session.sockets, log, 1, 0));
        user->status = UserStatus::idle;
        user->socket->peer = platform::NetAddress::from_ipv4(
            10, std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n), 1);
        return *user;
    };
    // Fifty more addresses than the table holds, all at tick 0. Each makes a wrong try, yet the
    // table must end exactly at its limit.
    for (std::uint32_t n = 0; n < budget::admin_try_addresses + 50; ++n)
        (void)run_admin_login(session, user_from(n), "/admin nope", 0);
    EXPECT_EQ(session.admin_waits.size(), budget::admin_try_addresses);
    // A steady guesser's wait grows to its ceiling and stays there.
    User& steady = user_from(1u << 20);
    tick_ms now = 0;
    for (int i = 0; i < 30; ++i) {
        (void)run_admin_login(session, steady, "/admin nope", now);
        // Stepping by the longest wait puts each try after the previous wait, so all 30 are judged
        // and counted. Doubling from 1 second without a ceiling would give 2^29 seconds at the
        // 30th try, more milliseconds than 32 bits hold.
        now += budget::admin_wait_max_ms;
    }
    const auto* wait = &*std::find_if(session.admin_waits.begin(), session.admin_waits.end(),
                                      [&](const auto& w) { return w.ip == steady.address_key(); });
    EXPECT_EQ(wait->wrong_tries, 30u);
    EXPECT_EQ(wait->wait_ms, budget::admin_wait_max_ms);
}

// Goes through the ways to name a user: the exact name, #id and address. The clients are paired on
// purpose: "bob " and "bob" share one address, the twins share a name, and a user with an empty
// name can be picked by id.
TEST(Moderation, KicksAndBansReachEveryUserByIdAddressOrNameAsTyped) {
    if (!loopback_aliases_work()) GTEST_SKIP() << "every peer would share one address";
    Room room;
    ProtocolClient blank(other_octet), twin_a(third_octet), twin_b(fourth_octet),
        unnamed(fourth_octet), bob(other_octet);
    room.t.log_in(blank, "bob ");
    room.t.log_in(bob, "bob");
    room.t.log_in(twin_a, "twin");
    room.t.log_in(twin_b, "twin");
    room.t.log_in(unnamed, "");
    // Only for a client still logged in: user_of() gives null after a kick, so each id is taken
    // while the command line is being built.
    const auto id_of = [&](ProtocolClient& c) { return std::to_string(room.t.user_of(c)->id); };

    // The blank at the end of the line belongs to the name. If it were trimmed, "bob" would be
    // kicked in place of "bob ".
    room.say("/kick bob ", room.admin);
    EXPECT_EQ(room.t.user_of(blank), nullptr) << "the name with its blank";
    EXPECT_NE(room.t.user_of(bob), nullptr);
    room.say("/kick #" + id_of(twin_a), room.admin);
    EXPECT_EQ(room.t.user_of(twin_a), nullptr);
    EXPECT_NE(room.t.user_of(twin_b), nullptr);
    room.say("/kick #" + id_of(unnamed), room.admin);
    EXPECT_EQ(room.t.user_of(unnamed), nullptr);
    EXPECT_EQ(answers_of(room.say("/kick #99999", room.admin)),
              std::vector<std::string>{answer(format_text(TXT_ADMIN_NO_ID, "#99999"))});

    room.say("/kick " + loopback(fourth_octet), room.admin);
    EXPECT_EQ(room.t.user_of(twin_b), nullptr) << "every session from the address";
    EXPECT_NE(room.t.user_of(bob), nullptr);

    room.say("/ban #" + id_of(bob) + " 10", room.admin);
    EXPECT_EQ(room.t.user_of(bob), nullptr);
    // Asserted and not just expected, because at() on the next line needs the key to be there. The
    // key comes from the client's own address, which outlives its session.
    ASSERT_TRUE(room.t.server.bans.by_hand.contains(bob.address().ip_key()));
    EXPECT_NE(room.t.server.bans.by_hand.at(bob.address().ip_key()), 0) << "for ten minutes";
    EXPECT_NE(room.t.user_of(room.admin), nullptr);
}

} // namespace
