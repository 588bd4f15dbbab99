// The fake clock and the fault switches that the rest of the tests lean on.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/clock.h"
#include "platform/faults.h"
#include "platform/thread.h"

TEST(Clock, FakeClockMovesOnlyWhenToldAndRecordsSleeps) {
  platform::FakeClock fake(0xFFFFFFF0u);
  platform::ScopedClock scoped(fake);
  EXPECT_EQ(platform::tickCount(), 0xFFFFFFF0u);
  platform::sleepMs(30);
  EXPECT_EQ(platform::tickCount(), 14u);  // wrapped
  EXPECT_EQ(fake.takeSleeps(), std::vector<uint32_t>{30});
}

TEST(Thread, StartWaitAndInjectedStartFailure) {
  static std::atomic<int> ran{0};
  auto h = platform::startThread([](void*) { ran = 1; }, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(platform::waitThread(h, 5000));
  EXPECT_EQ(ran.load(), 1);
  platform::closeThread(h);

  platform::CScopedFaultTable faults;
  faults.failNext(platform::Sys::ThreadStart, EAGAIN);
  EXPECT_EQ(platform::startThread([](void*) {}, nullptr), nullptr);
  auto h2 = platform::startThread([](void*) {}, nullptr);  // one call only: the next start works
  ASSERT_NE(h2, nullptr);
  EXPECT_TRUE(platform::waitThread(h2, 5000));
  platform::closeThread(h2);
}

// A handle forgotten while its thread still runs: the thread ends on its own and frees what it holds
// (the leak checker sees the rest).
TEST(Thread, WaitTimesOutAndAForgottenThreadEndsOnItsOwn) {
  static std::mutex m;
  static std::condition_variable cv;
  static bool release = false;
  static bool ended = false;
  auto h = platform::startThread(
      [](void*) {
        std::unique_lock<std::mutex> g(m);
        cv.wait_for(g, std::chrono::seconds(60), [] { return release; });
        ended = true;
        cv.notify_all();
      },
      nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_FALSE(platform::waitThread(h, 0));
  EXPECT_TRUE(platform::threadRunning(h));
  platform::closeThread(h);
  std::unique_lock<std::mutex> g(m);
  release = true;
  cv.notify_all();
  EXPECT_TRUE(cv.wait_for(g, std::chrono::seconds(20), [] { return ended; }));
}
