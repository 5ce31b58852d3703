// The announcement as the main loop drives it: the first request on the first pass, the
// re-arm every 60 seconds only while Public is on, and a report of the server as it is.
#include "support/fake_name_service.h"
#include "support/local_http_server.h"
#include "support/test_server.h"

#include <zembrola/texts.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace zembrola;
using namespace zembrola::test_support;

namespace {

using State = Announcement::State;

struct WiredServer {
    LocalHttpServer master{
        [](const std::string&) { return LocalHttpServer::Reply{"HTTP/1.0 200 OK\r\n\r\n"}; }};
    TestServer t;

    explicit WiredServer(Settings settings) : t(std::move(settings)) {
        t.server.announcement =
            std::make_unique<Announcement>(t.clock, t.log, t.server.resolver.get(),
                                           master.base_url().substr(7), "www.example.org");
    }
    // Passes, with short real pauses for the master list's thread, until the
    // announcement rests again; at most five seconds.
    bool settle() {
        for (int i = 0; i < 5000; ++i) {
            t.pump();
            if (t.server.announcement->state() == State::idle) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
};

TEST(AnnounceLoop, FirstPassAnnouncesAndOnlyPublicReArmsEveryMinute) {
    for (const int public_listing : {0, 1}) {
        SCOPED_TRACE(public_listing);
        Settings settings;
        settings.public_listing = public_listing;
        settings.server_name = "Test Server";
        settings.location = "Here";
        settings.max_users = 20;
        WiredServer w(settings);

        w.t.pump();
        EXPECT_EQ(w.t.server.announcement->state(), State::waiting) << "started on the first pass";
        ASSERT_TRUE(w.settle());
        EXPECT_EQ(w.master.requests().size(), 1u);

        ProtocolClient ann(2), bob(3), connecting(4);
        w.t.log_in(ann, "ann", 1, "Emu32");
        w.t.log_in(bob, "bob", 2, "Emu32");
        ASSERT_TRUE(w.t.admit(connecting));
        w.t.create_game(ann, "Room");
        const std::string started = "Started one|";
        w.t.server.started_games.append(started.data(), std::ptrdiff_t(started.size()));

        w.t.advance(59999);
        ASSERT_TRUE(w.settle());
        EXPECT_EQ(w.master.requests().size(), 1u) << "not yet a minute since the last re-arm";
        w.t.advance(1);
        EXPECT_EQ(w.t.server.announcement->state(),
                  public_listing != 0 ? State::waiting : State::idle);
        ASSERT_TRUE(w.settle());
        ASSERT_EQ(w.master.requests().size(), public_listing != 0 ? 2u : 1u);
        if (public_listing == 0) continue;

        EXPECT_EQ(w.master.requests()[1],
                  "GET /touch_server.php?servername=Test+Server&port=0&nbusers=2&maxconn=20"
                  "&version=1.01&nbgames=1&location=Here&ip=&url=www.example.org HTTP/1.0\r\n"
                  "Host:127.0.0.1:" +
                      std::to_string(w.master.port()) +
                      "\r\n"
                      "Zembrola-games: Started one|\r\n"
                      "Zembrola-wgames: 0|Room|ann|Emu32|1|\r\n"
                      "\r\n");
        EXPECT_EQ(w.t.server.started_games.length(), 0);
    }
}

// On a server with nothing else to do, the loop's wait wakes for the announcement's
// connection (the connect, then the answer) instead of running out its time first: every
// wait ends because a socket is ready, and the attempt ends a pass after the answer.
TEST(AnnounceLoop, AnIdleServerTakesTheAnswerAsSoonAsItArrives) {
    LocalHttpServer master{
        [](const std::string&) { return LocalHttpServer::Reply{"HTTP/1.0 200 OK\r\n\r\n"}; }};
    TestServer t;
    const std::size_t table_size = t.server.sockets.socket_table().size();
    t.server.announcement =
        std::make_unique<Announcement>(t.clock, t.log, t.server.resolver.get(),
                                       master.base_url().substr(7), "u", &t.server.sockets);
    const Announcement& announcement = *t.server.announcement;
    // Far longer than the answer takes: a wait that runs out shows a socket not watched.
    constexpr int wait_limit_s = 30;
    int passes = 0;
    for (; passes < 10 && announcement.results().done == 0; ++passes) {
        if (!work_waiting(t.server)) {
            ASSERT_EQ(wait_for_sockets(t.server.sockets, wait_limit_s, 0), 1)
                << "the wait ran out after pass " << passes;
        }
        run_pass(t.server);
    }
    EXPECT_EQ(announcement.results().done, 1u);
    EXPECT_LE(passes, 6) << "start, connect, send, answer, and a spare pass each way";
    ASSERT_TRUE(work_waiting(t.server)) << "the clean-up comes without a wait";
    run_pass(t.server);
    EXPECT_EQ(announcement.state(), State::idle);
    EXPECT_EQ(t.server.sockets.socket_table().size(), table_size);
    EXPECT_FALSE(work_waiting(t.server));
}

TEST(AnnounceLoop, AStopDoesNotWaitForAStalledNameLookup) {
    FakeNameService names; // outlives the server, and the worker the stop leaves behind
    names.hold();          // a name server that never answers
    TestServer t;
    t.server.resolver = std::make_unique<Resolver>(4, names.lookups(), &t.clock);
    t.server.announcement = std::make_unique<Announcement>(t.clock, t.log, t.server.resolver.get(),
                                                           "master.example", "u");
    for (int i = 0; i < 5000 && names.forward_calls() == 0; ++i) {
        t.pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(names.forward_calls(), 1);

    server_stop(t.server);
    EXPECT_TRUE(t.log.contains(TXT_CLEANUP));
    EXPECT_FALSE(t.server.announcement);
    EXPECT_FALSE(t.server.resolver);
    EXPECT_EQ(names.finished_calls(), 0) << "the stop waited for the look-up";

    names.release();
    ASSERT_TRUE(names.wait_for_workers());
    EXPECT_EQ(names.finished_calls(), 1);
}

} // namespace
