// The worker's pacing: each pass sleeps as long as the pass before took while that was under 100 ms.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "api/worker.h"
#include "platform/clock.h"

namespace {

/// Runs the worker loop for `passes` passes of `pollMs` each and gives the total sleep of each pass.
std::vector<uint32_t> sleepsPerPass(uint32_t pollMs, int passes, uint32_t start = 1000) {
  platform::FakeClock clock(start);
  platform::ScopedClock scoped(clock);
  std::atomic<bool> running{true};
  std::vector<uint32_t> perPass;
  runLinkWorker(running, [&] {
    uint32_t slept = 0;
    for (uint32_t s : clock.takeSleeps()) slept += s;
    perPass.push_back(slept);
    clock.advance(pollMs);
    if (static_cast<int>(perPass.size()) == passes) running = false;
  });
  return perPass;
}

TEST(WorkerPacing, SleepFollowsThePassBefore) {
  EXPECT_EQ(sleepsPerPass(30, 12), (std::vector<uint32_t>{0, 30, 60, 90, 0, 30, 60, 90, 0, 30, 60, 90}));
  EXPECT_EQ(sleepsPerPass(100, 5), (std::vector<uint32_t>{0, 0, 0, 0, 0}));
  EXPECT_EQ(sleepsPerPass(250, 3), (std::vector<uint32_t>{0, 0, 0}));
  EXPECT_EQ(sleepsPerPass(0, 4), (std::vector<uint32_t>{0, 0, 0, 0}));
  EXPECT_EQ(sleepsPerPass(99, 4), (std::vector<uint32_t>{0, 99, 0, 99}));
  // Across the tick counter's wrap.
  EXPECT_EQ(sleepsPerPass(30, 6, 0xFFFFFFC0u), (std::vector<uint32_t>{0, 30, 60, 90, 0, 30}));
}

/// The sleep calls themselves over `passes` passes of `pollMs` each: a pass at 100 ms or more makes none.
std::vector<uint32_t> sleepCalls(uint32_t pollMs, int passes) {
  platform::FakeClock clock(5000);
  platform::ScopedClock scoped(clock);
  std::atomic<bool> running{true};
  int done = 0;
  runLinkWorker(running, [&] {
    clock.advance(pollMs);
    if (++done == passes) running = false;
  });
  return clock.takeSleeps();
}

TEST(WorkerPacing, NoSleepAtAllOnceAPassReachedAHundred) {
  EXPECT_EQ(sleepCalls(30, 8), (std::vector<uint32_t>{0, 30, 60, 90, 30, 60, 90}));
  EXPECT_EQ(sleepCalls(100, 4), (std::vector<uint32_t>{0}));
  EXPECT_EQ(sleepCalls(60, 4), (std::vector<uint32_t>{0, 60, 60}));
}

TEST(WorkerPacing, ZeroLengthPassesStillSleepZeroEachTime) {
  platform::FakeClock clock;
  platform::ScopedClock scoped(clock);
  std::atomic<bool> running{true};
  int passes = 0;
  runLinkWorker(running, [&] {
    if (++passes == 3) running = false;
  });
  EXPECT_EQ(clock.takeSleeps(), (std::vector<uint32_t>{0, 0, 0}));
}

TEST(WorkerPacing, RunFlagClearedBeforeStartMeansNoPass) {
  platform::FakeClock clock;
  platform::ScopedClock scoped(clock);
  std::atomic<bool> running{false};
  int passes = 0;
  runLinkWorker(running, [&] { ++passes; });
  EXPECT_EQ(passes, 0);
  EXPECT_TRUE(clock.takeSleeps().empty());
}

}  // namespace
