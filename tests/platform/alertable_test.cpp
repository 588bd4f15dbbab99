// The alertable wait: routines run only inside the owning thread's wait, other threads wake it at once,
// watched descriptors are served, cancelled routines never run, and a fake clock is never slept on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/alertable.h"
#include "platform/clock.h"
#include "platform/msgsock.h"
#include "platform/thread.h"
#include "support/support.h"

namespace {

std::atomic<int> gRuns{0};
std::atomic<DWORD> gLastError{0};
std::thread::id gRanOn;

void CALLBACK countRoutine(DWORD err, DWORD, LPOVERLAPPED) {
  gLastError = err;
  gRanOn = std::this_thread::get_id();
  ++gRuns;
}

class AlertableWait : public ::testing::Test {
 protected:
  void SetUp() override { gRuns = 0; }
  static uint64_t elapsedMs(std::chrono::steady_clock::time_point since) {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
  }
};

TEST_F(AlertableWait, QueuedRoutineRunsOnlyInsideTheWaitAndEndsIt) {
  OVERLAPPED ov{};
  platform::queueCompletion(countRoutine, 7, 61, &ov);
  EXPECT_EQ(gRuns.load(), 0);  // not at queue time
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(platform::alertableWait(10000), WAIT_IO_COMPLETION);
  EXPECT_LT(elapsedMs(t0), 5000u);
  EXPECT_EQ(gRuns.load(), 1);
  EXPECT_EQ(gLastError.load(), 7u);
  EXPECT_EQ(gRanOn, std::this_thread::get_id());
}

TEST_F(AlertableWait, FakeClockIsAdvancedNotSleptOn) {
  platform::FakeClock fake(100);
  platform::ScopedClock scoped(fake);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(platform::alertableWait(200000), 0u);
  EXPECT_LT(elapsedMs(t0), 5000u);
  EXPECT_EQ(fake.now(), 200100u);
  EXPECT_EQ(fake.takeSleeps(), std::vector<uint32_t>{200000});

  // Something ready runs at once and leaves the clock alone.
  OVERLAPPED ov{};
  platform::queueCompletion(countRoutine, 0, 0, &ov);
  EXPECT_EQ(platform::alertableWait(250), WAIT_IO_COMPLETION);
  EXPECT_EQ(fake.now(), 200100u);
  EXPECT_TRUE(fake.takeSleeps().empty());
}

TEST_F(AlertableWait, AnotherThreadWakesALongWaitAtOnce) {
  platform::AlertTarget me = platform::currentAlertTarget();
  OVERLAPPED ov{};
  std::atomic<bool> waiting{false};
  std::thread other([&] {
    while (!waiting) std::this_thread::yield();
    platform::queueCompletionTo(me, countRoutine, 3, 0, &ov);
  });
  auto t0 = std::chrono::steady_clock::now();
  waiting = true;
  DWORD r = platform::alertableWait(30000);
  other.join();
  EXPECT_EQ(r, WAIT_IO_COMPLETION);
  EXPECT_LT(elapsedMs(t0), 10000u);
  EXPECT_EQ(gRanOn, std::this_thread::get_id());
  EXPECT_EQ(gLastError.load(), 3u);
}

TEST_F(AlertableWait, RoutineQueuedForAnotherThreadDoesNotRunHere) {
  std::atomic<platform::AlertTarget> target{nullptr};
  std::atomic<bool> queued{false};
  std::atomic<DWORD> otherResult{0};
  std::thread other([&] {
    target = platform::currentAlertTarget();
    while (!queued) std::this_thread::yield();
    otherResult = platform::alertableWait(30000);
  });
  while (!target) std::this_thread::yield();
  OVERLAPPED ov{};
  platform::queueCompletionTo(target, countRoutine, 0, 0, &ov);
  queued = true;
  // This thread has nothing of its own: its wait times out without running the other's routine.
  platform::FakeClock fake;
  {
    platform::ScopedClock scoped(fake);
    EXPECT_EQ(platform::alertableWait(10), 0u);
  }
  other.join();
  EXPECT_EQ(otherResult.load(), WAIT_IO_COMPLETION);
  EXPECT_EQ(gRuns.load(), 1);
}

TEST_F(AlertableWait, CompletionForAThreadThatEndedIsDropped) {
  platform::AlertTarget gone = nullptr;
  std::thread t([&] { gone = platform::currentAlertTarget(); });
  t.join();
  OVERLAPPED ov{};
  platform::queueCompletionTo(gone, countRoutine, 0, 0, &ov);
  platform::FakeClock fake;
  platform::ScopedClock scoped(fake);
  EXPECT_EQ(platform::alertableWait(10), 0u);
  EXPECT_EQ(gRuns.load(), 0);
}

TEST_F(AlertableWait, CancelledRoutinesNeverRun) {
  OVERLAPPED a{}, b{};
  platform::queueCompletion(countRoutine, 1, 0, &a);
  platform::queueCompletion(countRoutine, 2, 0, &b);
  platform::queueCompletion(countRoutine, 1, 0, &a);
  platform::cancelCompletions(&a);
  EXPECT_EQ(platform::alertableWait(1000), WAIT_IO_COMPLETION);
  EXPECT_EQ(gRuns.load(), 1);
  EXPECT_EQ(gLastError.load(), 2u);
}

TEST_F(AlertableWait, WatchedDescriptorIsServedInsideTheWait) {
  msgsock::Handle a, b;
  std::string err;
  ASSERT_TRUE(msgsock::makePair(a, b, err)) << err;
  OVERLAPPED ov{};
  int handled = 0;
  platform::WatchId id = 0;
  id = platform::watchHandle(b, msgsock::WATCH_READ, [&](uint32_t) {
    uint8_t buf[8];
    size_t full;
    std::string e;
    msgsock::receiveMessage(b, buf, sizeof buf, full, e);
    ++handled;
    platform::unwatchHandle(id);  // from inside its own handler
    platform::queueCompletion(countRoutine, 0, static_cast<DWORD>(full), &ov);
  });
  std::thread writer([&] {
    uint8_t msg[3] = {1, 2, 3};
    std::string e;
    msgsock::sendMessage(a, msg, sizeof msg, e);
  });
  EXPECT_EQ(platform::alertableWait(30000), WAIT_IO_COMPLETION);
  writer.join();
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(gRuns.load(), 1);

  // Unwatched: more data does not call the handler again.
  uint8_t msg[1] = {9};
  msgsock::sendMessage(a, msg, 1, err);
  platform::FakeClock fake;
  {
    platform::ScopedClock scoped(fake);
    EXPECT_EQ(platform::alertableWait(10), 0u);
  }
  EXPECT_EQ(handled, 1);
  platform::unwatchHandle(id);  // no longer watched: harmless
  msgsock::closeHandle(a);
  msgsock::closeHandle(b);
}

TEST_F(AlertableWait, ReadyDescriptorIsServedUnderAFakeClock) {
  platform::FakeClock fake;
  platform::ScopedClock scoped(fake);
  msgsock::Handle a, b;
  std::string err;
  ASSERT_TRUE(msgsock::makePair(a, b, err)) << err;
  uint8_t msg[1] = {1};
  msgsock::sendMessage(a, msg, 1, err);
  OVERLAPPED ov{};
  platform::WatchId id = platform::watchHandle(b, msgsock::WATCH_READ, [&](uint32_t) {
    uint8_t buf[4];
    size_t full;
    std::string e;
    msgsock::receiveMessage(b, buf, sizeof buf, full, e);
    platform::queueCompletion(countRoutine, 0, 0, &ov);
  });
  EXPECT_EQ(platform::alertableWait(250), WAIT_IO_COMPLETION);
  EXPECT_EQ(fake.now(), 0u);
  platform::unwatchHandle(id);
  msgsock::closeHandle(a);
  msgsock::closeHandle(b);
}

TEST_F(AlertableWait, TimesOutAfterRoughlyItsLengthWithNothingToDo) {
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(platform::alertableWait(30), 0u);
  EXPECT_GE(elapsedMs(t0), 30u);  // never early: the caller's pacing relies on it
}

}  // namespace

namespace {

#if !defined(_WIN32)
// POSIX wakes a thread through a descriptor; Windows through an APC, which opens nothing.
size_t openDescriptors() {
  size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++n;
  }
  return n;
}

// A thread that only stops a watch (cuif_exit on a host thread closing the device) gets no wait state of
// its own: that state's wake-up descriptor would stay open as long as the thread lives.
TEST(AlertableWaitState, StoppingAWatchFromAThreadThatNeverWaitedOpensNothing) {
  size_t before = 0, after = 0;
  std::thread t([&] {
    before = openDescriptors();
    platform::unwatchHandle(987654321);
    after = openDescriptors();
  });
  t.join();
  EXPECT_EQ(after, before);
}
#endif

std::atomic<int> gServed{0};
void CALLBACK servedRoutine(DWORD, DWORD, LPOVERLAPPED) { ++gServed; }

// Each thread's wait state is released when the thread ends, while other threads start and take theirs:
// the release must touch only its own state. (On Windows it once ran on per-thread storage already freed
// and reused by a starting thread, which left the state registry or a link's lock held by nobody.)
TEST(AlertableWaitState, ThreadsEndingWhileOthersStartKeepEveryWaitReachable) {
  constexpr int ROUNDS = 100, THREADS = 8;
  gServed = 0;
  std::atomic<int> woken{0};
  for (int round = 0; round < ROUNDS; ++round) {
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i) {
      threads.emplace_back([&] {
        OVERLAPPED ov{};
        const platform::AlertTarget me = platform::currentAlertTarget();
        std::thread queuer([&] { platform::queueCompletionTo(me, servedRoutine, 0, 0, &ov); });
        if (platform::alertableWait(10000) == WAIT_IO_COMPLETION) ++woken;
        queuer.join();
      });
    }
    for (auto& t : threads) t.join();
  }
  EXPECT_EQ(woken.load(), ROUNDS * THREADS);
  EXPECT_EQ(gServed.load(), ROUNDS * THREADS);
}

// A thread's wait state, and its wake-up means with it, goes when the thread ends, also when another
// thread was queueing to it as it ended: the worker that each init starts and each exit stops must leave
// nothing open.
TEST(AlertableWaitState, GoesWithItsThread) {
  struct Worker {
    std::atomic<platform::AlertTarget> target{nullptr};
    std::atomic<bool> stop{false};
  };
  auto body = [](void* p) {
    auto* w = static_cast<Worker*>(p);
    w->target = platform::currentAlertTarget();
    while (!w->stop) platform::alertableWait(50);
  };
  auto cycle = [&] {
    Worker w;
    platform::ThreadHandle t = platform::startThread(body, &w);
    ASSERT_NE(t, nullptr);
    while (!w.target) std::this_thread::yield();
    OVERLAPPED ov{};
    w.stop = true;
    for (int i = 0; i < 50 && platform::threadRunning(t); ++i) {
      platform::queueCompletionTo(w.target, countRoutine, 0, 0, &ov);
    }
    EXPECT_TRUE(platform::waitThread(t, 5000));
    platform::closeThread(t);
    platform::cancelCompletions(&ov);
  };
  cycle();  // what the first thread sets up lives for the process
  const size_t before = testsupport::handleCount();
  const std::string kinds = testsupport::describeHandles();
  for (int i = 0; i < 30; ++i) cycle();
  EXPECT_TRUE(testsupport::handlesBackTo(before)) << kinds << " before; now " << testsupport::describeHandles();
}

}  // namespace

