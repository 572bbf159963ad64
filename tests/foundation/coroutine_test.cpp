#include "foundation/coroutine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/timelimit.h"

namespace {

// Work of many small pieces, each passing a checkpoint, that takes a few
// milliseconds in all; its locals live on the coroutine's stack across the
// pauses.
void countTo(int n, std::vector<int>& out, bool& stopped) {
    std::string trail;
    for (int i = 0; i < n; ++i) {
        trail.push_back(static_cast<char>('a' + i % 26));
        if (Coroutine::checkpoint()) {
            stopped = true;
            return;
        }
        // A little time per piece, so that slices end on their limit.
        int64_t until = TimeLimit::nowMs() + (i % 64 == 0 ? 1 : 0);
        while (TimeLimit::nowMs() < until) {
        }
        out.push_back(static_cast<int>(trail.size()));
    }
}

TEST(Coroutine, RunsInSlicesAndKeepsItsStateAcrossPauses) {
    std::vector<int> out;
    bool stopped = false;
    Coroutine work([&] { countTo(20000, out, stopped); });
    int slices = 0;
    size_t before = 0;
    while (!work.run(TimeLimit(2))) {
        ++slices;
        // Each slice gets on, and the caller's own work runs in between.
        EXPECT_GT(out.size(), before);
        before = out.size();
        ASSERT_LT(slices, 100000);
    }
    EXPECT_GT(slices, 1);
    EXPECT_TRUE(work.finished());
    EXPECT_FALSE(stopped);
    ASSERT_EQ(out.size(), 20000u);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], static_cast<int>(i + 1));
    // Finished: running again does nothing.
    EXPECT_TRUE(work.run(TimeLimit(1)));
}

TEST(Coroutine, WithoutLimitOrOutsideACoroutineItRunsThrough) {
    std::vector<int> out;
    bool stopped = false;
    EXPECT_FALSE(Coroutine::checkpoint());  // no coroutine: never pauses
    Coroutine work([&] { countTo(300, out, stopped); });
    EXPECT_TRUE(work.run(TimeLimit()));
    EXPECT_EQ(out.size(), 300u);
    // One started inside another runs whole at once.
    std::vector<int> inner;
    bool innerStopped = false;
    Coroutine outer([&] {
        Coroutine nested([&] { countTo(50, inner, innerStopped); });
        EXPECT_TRUE(nested.run(TimeLimit(1)));
    });
    EXPECT_TRUE(outer.run(TimeLimit()));
    EXPECT_EQ(inner.size(), 50u);
}

TEST(Coroutine, CancelledWorkStopsAndADroppedOneIsRunToItsEnd) {
    std::vector<int> out;
    bool stopped = false;
    Coroutine work([&] { countTo(1000000, out, stopped); });
    EXPECT_FALSE(work.run(TimeLimit(1)));
    work.cancel();
    EXPECT_TRUE(work.run(TimeLimit(1)));
    EXPECT_TRUE(stopped);
    EXPECT_LT(out.size(), 1000000u);

    // Destroyed while paused: the body is told to stop and unwinds (its
    // string and vector are freed: the sanitizer run finds no leak).
    std::vector<int> dropped;
    bool droppedStopped = false;
    {
        Coroutine paused([&] { countTo(1000000, dropped, droppedStopped); });
        EXPECT_FALSE(paused.run(TimeLimit(1)));
    }
    EXPECT_TRUE(droppedStopped);
}

}  // namespace
