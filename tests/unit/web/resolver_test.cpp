/*
 * Drives a Resolver through its answers: 1 while a look-up is pending, 0 when the result is filled
 * in, -1 when there is none. Most tests give it the look-ups of a FakeNameService, which counts
 * calls and can hold its answers back, so cached and fresh answers can be told apart. settle and
 * settle_reverse ask again until the answer is final, and wait_idle lets the worker finish before
 * its runs are counted.
 */
#include "web/resolver.h"

#include "support/fake_name_service.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <system_error>
#include <thread>

using namespace zembrola;
using namespace zembrola::test_support;

namespace {

using platform::NetAddress;

// Asks until the answer is no longer pending, for at most five seconds.
int settle(Resolver& resolver, const std::string& name, NetAddress& address) {
    for (int i = 0; i < 5000; ++i) {
        const int answer = resolver.lookup(name, address);
        if (answer != 1) return answer;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 1;
}

// The address is the question here and `name` receives the answer. As in settle, a 1 after the
// last try means the answer never came, so the caller's ASSERT fails instead of the test hanging.
int settle_reverse(Resolver& resolver, const NetAddress& address, std::string& name) {
    for (int i = 0; i < 5000; ++i) {
        const int answer = resolver.reverse_lookup(address, name);
        if (answer != 1) return answer;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 1;
}

// Tests call this before they note worker_runs(), so that the number they compare with later is
// taken with nothing under way.
bool wait_idle(const Resolver& resolver) {
    for (int i = 0; i < 5000 && !resolver.is_idle(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return resolver.is_idle();
}

TEST(Resolver, NameDifferingOnlyInCaseIsServedFromTheCache) {
    FakeNameService names;
    names.add("Master.Example", 127, 0, 0, 9);
    Resolver resolver(4, names.lookups());
    NetAddress address;
    address.port = 80;

    // The first question only starts the look-up and returns at once; the caller has to ask again
    // for the result.
    EXPECT_EQ(resolver.lookup("Master.Example", address), 1);
    ASSERT_EQ(settle(resolver, "Master.Example", address), 0);
    EXPECT_EQ(address.ip_text(), "127.0.0.9");
    EXPECT_EQ(address.port, 80) << "only the address bytes are stored";
    ASSERT_TRUE(wait_idle(resolver));
    const std::size_t runs = resolver.worker_runs();

    NetAddress again;
    // Answered with 0 on the first try, without settling. The unchanged counts below show that
    // neither the name service nor a worker was needed.
    EXPECT_EQ(resolver.lookup("mASTER.eXAMPLE", again), 0);
    EXPECT_EQ(again.ip_text(), "127.0.0.9");
    EXPECT_EQ(names.forward_calls(), 1);
    EXPECT_EQ(resolver.worker_runs(), runs);
}

// Without a stored failure, each of the three repeats would start a look-up of its own and be
// answered with 1.
TEST(Resolver, AFailureIsKeptAndAnsweredWithoutANewLookup) {
    FakeNameService names;
    Resolver resolver(4, names.lookups());
    NetAddress address;
    ASSERT_EQ(settle(resolver, "nowhere.invalid", address), -1);
    ASSERT_TRUE(wait_idle(resolver));
    const std::size_t runs = resolver.worker_runs();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(resolver.lookup("NOWHERE.invalid", address), -1);
    EXPECT_EQ(names.forward_calls(), 1);
    EXPECT_EQ(resolver.worker_runs(), runs);
}

// Written addresses are read directly, and names that cannot be valid are refused on the spot. The
// bad name passes its length of 8 so that the zero byte lies within it.
TEST(Resolver, AnswersWithoutAWorkerWhenNoLookupIsNeeded) {
    FakeNameService names;
    Resolver resolver(4, names.lookups());
    struct Case {
        std::string name;
        int answer;
        const char* address;
    };
    const Case cases[] = {
        {"127.0.0.1", 0, "127.0.0.1"},
        {"10.1.2.3", 0, "10.1.2.3"},
        {"", -1, nullptr},
        {std::string(256, 'a'), -1, nullptr}, // longer than any host name may be
        {std::string("bad\0name", 8), -1, nullptr},
    };
    for (const Case& c : cases) {
        NetAddress address;
        // Prints the length, since the names include one of 256 letters and one with a zero byte.
        EXPECT_EQ(resolver.lookup(c.name, address), c.answer) << c.name.size();
        if (c.address != nullptr) {
            EXPECT_EQ(address.ip_text(), c.address);
        }
    }
    EXPECT_EQ(resolver.worker_runs(), 0u);
    EXPECT_EQ(names.forward_calls(), 0);
}

TEST(Resolver, AllEntriesPendingAnswersMinusOneUntilOneIsDone) {
    FakeNameService names;
    names.add("a.example", 127, 0, 0, 1);
    names.add("b.example", 127, 0, 0, 2);
    names.add("c.example", 127, 0, 0, 3);
    // Held before the first question, so that both entries are certain to be still pending when
    // the third name comes.
    names.hold();
    Resolver resolver(2, names.lookups());
    NetAddress address;
    EXPECT_EQ(resolver.lookup("a.example", address), 1);
    EXPECT_EQ(resolver.lookup("b.example", address), 1);
    // A pending entry is not given up for a new name. This -1 means "no room now" and is not
    // stored as a failure: the same name resolves further down.
    EXPECT_EQ(resolver.lookup("c.example", address), -1);
    EXPECT_EQ(resolver.worker_runs(), 1u) << "one worker serves every pending entry";

    names.release();
    ASSERT_EQ(settle(resolver, "a.example", address), 0);
    ASSERT_EQ(settle(resolver, "b.example", address), 0);
    // Asked after the other two have settled. While both entries were pending, settle would take
    // the -1 for a final answer and stop.
    ASSERT_EQ(settle(resolver, "c.example", address), 0);
    EXPECT_EQ(address.ip_text(), "127.0.0.3");
}

TEST(Resolver, ANewNameTakesTheLeastRecentlyUsedFinishedEntry) {
    FakeNameService names;
    names.add("a.example", 127, 0, 0, 1);
    names.add("b.example", 127, 0, 0, 2);
    names.add("c.example", 127, 0, 0, 3);
    Resolver resolver(2, names.lookups());
    NetAddress address;
    ASSERT_EQ(settle(resolver, "a.example", address), 0);
    ASSERT_EQ(settle(resolver, "b.example", address), 0);
    // An answer from the cache counts as a use. Without this line a would be the older entry and
    // lose its place to c.
    ASSERT_EQ(resolver.lookup("a.example", address), 0); // b is now the older one
    ASSERT_EQ(settle(resolver, "c.example", address), 0);
    EXPECT_EQ(names.forward_calls(), 3);

    EXPECT_EQ(resolver.lookup("a.example", address), 0);
    EXPECT_EQ(address.ip_text(), "127.0.0.1");
    EXPECT_EQ(names.forward_calls(), 3);
    // The answer 1 shows that a new look-up was begun; a kept entry would have given 0.
    EXPECT_EQ(resolver.lookup("b.example", address), 1) << "b was replaced and is asked again";
}

// The fake's reverse names go by the last number of the address. Two calls are expected in the
// end, for .5 and .6: the repeat of .6 comes from the cache, and the broadcast address is refused
// without a call.
TEST(Resolver, ReverseLookupFindsTheNameAndKeepsFailures) {
    FakeNameService names;
    names.add_reverse(5, "five.example");
    Resolver resolver(4, names.lookups());
    std::string name;
    ASSERT_EQ(settle_reverse(resolver, NetAddress::from_ipv4(127, 0, 0, 5, 0), name), 0);
    EXPECT_EQ(name, "five.example");
    ASSERT_EQ(settle_reverse(resolver, NetAddress::from_ipv4(127, 0, 0, 6, 0), name), -1);
    EXPECT_EQ(resolver.reverse_lookup(NetAddress::from_ipv4(127, 0, 0, 6, 0), name), -1);
    EXPECT_EQ(resolver.reverse_lookup(NetAddress::from_ipv4(255, 255, 255, 255, 0), name), -1);
    EXPECT_EQ(names.reverse_calls(), 2);
}

TEST(Resolver, DestroyingItLeavesALookupUnderWayBehindAndStartsNoOther) {
    FakeNameService names;
    names.add("slow.example", 127, 0, 0, 1);
    names.hold(); // a name server that does not answer
    {
        Resolver resolver(4, names.lookups());
        NetAddress address;
        ASSERT_EQ(resolver.lookup("slow.example", address), 1);
        ASSERT_EQ(resolver.lookup("later.example", address), 1);
        // Waits until the worker is inside the first look-up. Otherwise the resolver might be
        // destroyed before the call began, and there would be nothing to leave behind.
        for (int i = 0; i < 5000 && names.forward_calls() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(names.forward_calls(), 1);
    }
    EXPECT_EQ(names.finished_calls(), 0) << "the destructor waited for the look-up";
    // The abandoned worker finishes late and stores its answer: into memory it still owns.
    names.release();
    // The worker still uses `names`, so the test waits for it here before reading the counts and
    // letting the fake go out of scope.
    ASSERT_TRUE(names.wait_for_workers());
    EXPECT_EQ(names.finished_calls(), 1);
    EXPECT_EQ(names.forward_calls(), 1) << "the second pending name is not started";
}

// The one test that uses the system's own look-ups. It checks just the first number, as all of
// 127.x.x.x is loopback.
TEST(Resolver, SystemLookupOfLocalhostStaysOnTheMachine) {
    Resolver resolver(4);
    NetAddress address;
    ASSERT_EQ(settle(resolver, "localhost", address), 0);
    EXPECT_EQ(address.ip[0], 127);
}

TEST(Resolver, AWorkerThatCannotStartLeavesTheNamePendingForALaterTry) {
    FakeNameService names;
    names.add("master.example", 127, 0, 0, 3);
    ResolverLookups lookups = names.lookups();
    int refusals = 2;
    // Refuses the first two threads the way the standard library does, by throwing system_error,
    // and starts real ones after that. `refusals` is captured by reference so that the test can
    // see how many tries were made.
    lookups.start_thread = [&refusals](std::function<void()> work) {
        if (refusals > 0) {
            --refusals;
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        return std::jthread(std::move(work));
    };
    Resolver resolver(4, lookups);
    NetAddress address;
    EXPECT_EQ(resolver.lookup("master.example", address), 1);
    EXPECT_TRUE(resolver.is_idle());
    EXPECT_EQ(resolver.worker_runs(), 0u);
    EXPECT_EQ(resolver.lookup("master.example", address), 1) << "still pending, not failed";
    // Both questions tried to start a worker, so each new question about a pending name is also a
    // new try. The third, inside settle, succeeds, and worker_runs() counts that one only.
    EXPECT_EQ(refusals, 0);
    ASSERT_EQ(settle(resolver, "master.example", address), 0);
    EXPECT_EQ(address.ip_text(), "127.0.0.3");
    EXPECT_EQ(resolver.worker_runs(), 1u);
}

TEST(Resolver, AFailureExpiresSoThatAPassingFaultHeals) {
    // Time passes only through advance(), so the real milliseconds slept in settle do not age the
    // failure.
    ManualClock clock;
    FakeNameService names; // does not know the name yet
    Resolver resolver(4, names.lookups(), &clock);
    NetAddress address;
    ASSERT_EQ(settle(resolver, "master.example", address), -1);
    // The service knows the name from here on, so a -1 after this line can only come from the
    // stored failure.
    names.add("master.example", 127, 0, 0, 4);
    clock.advance(Resolver::failure_lifetime_ms - 1);
    EXPECT_EQ(resolver.lookup("master.example", address), -1) << "kept for a while";
    EXPECT_EQ(names.forward_calls(), 1);
    // The failure is now exactly failure_lifetime_ms old, and that already counts as expired: the
    // answer goes from -1 to 1 and a second call is made.
    clock.advance(1);
    EXPECT_EQ(resolver.lookup("master.example", address), 1);
    ASSERT_EQ(settle(resolver, "master.example", address), 0);
    EXPECT_EQ(address.ip_text(), "127.0.0.4");
    EXPECT_EQ(names.forward_calls(), 2);

    std::string name; // the same for a reverse look-up
    const NetAddress local = NetAddress::from_ipv4(127, 0, 0, 6, 0);
    ASSERT_EQ(settle_reverse(resolver, local, name), -1);
    names.add_reverse(6, "six.example");
    clock.advance(Resolver::failure_lifetime_ms);
    // settle_reverse returns at the first answer that is not 1, so a failure still in force would
    // end it with -1 at once.
    ASSERT_EQ(settle_reverse(resolver, local, name), 0);
    EXPECT_EQ(name, "six.example");
}

} // namespace
