/*
 * test_web_shared.cpp - one read of the cluster for many viewers: requests
 * that come while a read runs share it, a finished read answers again for
 * its stated time, and a write drops what was kept.  Reads are counted, not
 * timed: a read that must be shared waits until the others have joined it.
 */
#include "shared.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using front::web::Reply;
using front::web::SharedReads;
using namespace std::chrono_literals;

/* Spins (yielding) until `done()`; the condition is a count, not a time. */
template <class F> void until(F done)
{
    while (!done()) std::this_thread::yield();
}

TEST(SharedReads, ConcurrentRequestsShareOneRead)
{
    for (std::chrono::milliseconds maxAge : {0ms, 60000ms}) {
        SharedReads shared(maxAge);
        constexpr size_t kViewers = 16;
        std::atomic<int> runs{0};
        /* The read ends only once every other viewer waits for it. */
        auto read = [&] {
            ++runs;
            until([&] { return shared.joined("state") == kViewers - 1; });
            return Reply{"{\"n\":1}"};
        };
        std::vector<SharedReads::Result> results(kViewers);
        std::vector<std::thread> viewers;
        viewers.emplace_back([&] { results[0] = shared.get("state", read); });
        until([&] { return shared.reads() == 1; });
        for (size_t i = 1; i < kViewers; ++i)
            viewers.emplace_back([&, i] { results[i] = shared.get("state", read); });
        for (std::thread &t : viewers) t.join();

        EXPECT_EQ(runs.load(), 1) << maxAge.count();
        EXPECT_EQ(shared.reads(), 1u) << maxAge.count();
        EXPECT_FALSE(results[0].shared);
        for (size_t i = 0; i < kViewers; ++i) {
            EXPECT_EQ(results[i].reply, results[0].reply) << "viewer " << i;
            EXPECT_EQ(results[i].read, 1u) << "viewer " << i;
            EXPECT_EQ(results[i].shared, i > 0) << "viewer " << i;
        }
        EXPECT_EQ(shared.joined("state"), 0u);
    }
}

/* After a read has finished: kept for maxAge, unless 0, unless it wrote,
 * unless something wrote since; other keys have reads of their own. */
TEST(SharedReads, AFinishedReadAnswersOnlyWhileItMay)
{
    struct Case {
        const char               *name;
        std::chrono::milliseconds maxAge;
        bool                      reusable;
        bool                      invalidate; /* a write between the two requests */
        const char               *secondKey;
        unsigned long long        wantReads;
    };
    const Case cases[] = {
        {"kept", 60000ms, true, false, "state", 1},
        {"only while running", 0ms, true, false, "state", 2},
        {"a write since", 60000ms, true, true, "state", 2},
        {"it wrote itself", 60000ms, false, false, "state", 2},
        {"another statement", 60000ms, true, false, "sql:SELECT 2", 2},
    };
    for (const Case &c : cases) {
        SharedReads shared(c.maxAge);
        int n = 0;
        auto read = [&] {
            Reply r{"answer " + std::to_string(++n)};
            r.reusable = c.reusable;
            return r;
        };
        SharedReads::Result first = shared.get("state", read);
        if (c.invalidate) shared.invalidate();
        SharedReads::Result second = shared.get(c.secondKey, read);
        EXPECT_EQ(shared.reads(), c.wantReads) << c.name;
        EXPECT_EQ(second.shared, c.wantReads == 1) << c.name;
        EXPECT_EQ(second.reply->body, c.wantReads == 1 ? "answer 1" : "answer 2") << c.name;
        EXPECT_EQ(first.read, 1u) << c.name;
        EXPECT_EQ(second.read, c.wantReads) << c.name;
    }
}

/* A write while a read runs: the requests that joined it still get its
 * answer, but it is not kept, and a request after the write reads anew. */
TEST(SharedReads, AWriteDuringAReadKeepsItFromLaterRequests)
{
    SharedReads shared(60000ms);
    std::atomic<bool> release{false};
    std::thread first([&] {
        shared.get("state", [&] {
            until([&] { return release.load(); });
            return Reply{"before"};
        });
    });
    until([&] { return shared.reads() == 1; });
    shared.invalidate();
    SharedReads::Result after = shared.get("state", [] { return Reply{"after"}; });
    release = true;
    first.join();
    EXPECT_EQ(after.reply->body, "after");
    EXPECT_FALSE(after.shared);
    SharedReads::Result again = shared.get("state", [] { return Reply{"third"}; });
    EXPECT_EQ(again.reply->body, "after") << "the read after the write is the one kept";
    EXPECT_EQ(shared.reads(), 2u);
}

/* A read that fails fails every request that joined it, and the next
 * request reads again. */
TEST(SharedReads, AFailedReadFailsItsViewersAndIsNotKept)
{
    SharedReads shared(60000ms);
    auto failing = [&] {
        until([&] { return shared.joined("state") == 1; });
        throw std::runtime_error("cluster gone");
        return Reply{};
    };
    std::atomic<int> failures{0};
    auto ask = [&] {
        try {
            shared.get("state", failing);
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), "cluster gone");
            ++failures;
        }
    };
    std::thread a(ask);
    until([&] { return shared.reads() == 1; });
    std::thread b(ask);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 2);
    EXPECT_EQ(shared.get("state", [] { return Reply{"ok"}; }).reply->body, "ok");
    EXPECT_EQ(shared.reads(), 2u);
}

/* Statements asked once are not all kept: past the bound, an answer
 * serves only its own run. */
TEST(SharedReads, KeepsAtMostItsBound)
{
    SharedReads shared(60000ms, 3);
    for (int i = 0; i < 5; ++i) shared.get("sql:" + std::to_string(i), [] { return Reply{"x"}; });
    for (int i = 0; i < 5; ++i) shared.get("sql:" + std::to_string(i), [] { return Reply{"x"}; });
    EXPECT_EQ(shared.reads(), 5u + 2u) << "the first three kept, the last two read again";
}

} // namespace
