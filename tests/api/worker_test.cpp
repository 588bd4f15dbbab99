// The worker's pacing: each pass sleeps as long as the pass before took while that was under 100 ms.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "api/worker.h"
#include "cuif/events.h"
#include "link/link.h"
#include "platform/alertable.h"
#include "platform/clock.h"
#include "support/link_probe.h"
#include "support/scripted_transport.h"
#include "support/support.h"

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

/// A link on the scripted device, brought up on this thread as if it were the worker, with a fake clock.
class LinkPacing : public ::testing::Test {
 protected:
  void SetUp() override {
    CManikinLink::supervisionStarted = false;
    CManikinLink::supervisionTick = 0;
  }
  void bringUp(bool fast) {
    link = std::make_unique<CManikinLink>();
    link->fastPacing = fast;
    link->attachWorker();
    link->open(testsupport::CScriptedDevice::SCHEME, "unit");
    device.linkUp = true;
    for (int i = 0; i < 3; ++i) link->poll();
    ASSERT_EQ(link->linkState, LINK_UP);
    device.reports.clear();
  }
  /// Reports waiting at the device; the first completes the read in flight.
  void feed(int reports) {
    for (int i = 0; i < reports; ++i) device.feed(testsupport::ScriptRead::report(std::to_string(i) + ",*"));
  }
  /// Runs the worker loop with the link's own pacing for `passes` cycles of pollMs each besides their waits;
  /// gives the pauses between them.
  std::vector<uint32_t> run(int passes, uint32_t pollMs) {
    std::atomic<bool> running{true};
    int done = 0;
    std::vector<uint32_t> pauses;
    CWorkerPacing pacing = workerPacingFor(*link);
    auto pause = pacing.pause;
    pacing.pause = [&](uint32_t ms) {
      pauses.push_back(ms);
      pause(ms);
    };
    runLinkWorker(
        running,
        [&] {
          link->poll();
          clock.advance(pollMs);
          if (++done == passes) running = false;
        },
        pacing);
    return pauses;
  }

  platform::FakeClock clock{7000};
  platform::ScopedClock scoped{clock};
  testsupport::CScriptedDevice device;
  std::unique_ptr<CManikinLink> link;
};

// Without the key the link's worker paces exactly as the bare loop: also with reports and texts waiting.
TEST_F(LinkPacing, DefaultPacingKeepsTheSleepSequence) {
  bringUp(false);
  feed(8);
  link->queueText("A,1#");
  // Each pass: a read that completes at once, then 30 ms of work.
  EXPECT_EQ(run(8, 30), (std::vector<uint32_t>{0, 30, 60, 90, 30, 60, 90}));
  EXPECT_EQ(device.payloads(), (std::vector<std::string>{"A,1#"}));
}

// In fast pacing a queued text ends the cycle's wait at once, and the worker does not pause while reports
// wait at the device or texts are queued; once both are taken the sleep sequence is the default one.
TEST_F(LinkPacing, FastPacingWakesOnAQueuedTextAndDrainsTheWaitingReports) {
  bringUp(true);
  EXPECT_EQ(platform::alertableWait(200), 0u) << "nothing queued: the wait runs out";
  ASSERT_TRUE(CLinkProbe::enterTextWait(*link, CLinkProbe::CWorkerWait::READ)) << "nothing queued: the worker may wait";
  const uint32_t before = clock.now();
  link->queueText("A,1#");
  EXPECT_EQ(platform::alertableWait(200), static_cast<DWORD>(WAIT_IO_COMPLETION)) << "the queued text ended it";
  EXPECT_EQ(clock.now(), before) << "no time passed in the wait";
  CLinkProbe::leaveTextWait(*link);

  feed(6);
  EXPECT_EQ(run(6, 30), (std::vector<uint32_t>{})) << "no pause while reports wait";
  EXPECT_TRUE(device.readSteps.empty());
  EXPECT_EQ(device.payloads(), (std::vector<std::string>{"A,1#"}));

  // Nothing waits any more: the plain pacing again (each pass now holds a 200 ms read wait).
  EXPECT_EQ(run(3, 30), (std::vector<uint32_t>{0}));

  link->queueText("B,1#");
  EXPECT_EQ(run(1, 30), (std::vector<uint32_t>{})) << "a queued text skips the pause";
  EXPECT_EQ(device.payloads().back(), "B,1#");
}

// A sender wakes the worker only when it waits: a text queued while it runs costs no wake-up, since the
// worker looks at the queue before it waits; of the texts queued while it waits, only the first wakes it.
TEST_F(LinkPacing, FastPacingWakesTheWorkerOnlyWhileItWaits) {
  bringUp(true);
  link->queueText("A,1#");
  EXPECT_EQ(platform::alertableWait(200), 0u) << "the worker was running: nothing woke it";
  EXPECT_FALSE(CLinkProbe::enterTextWait(*link, CLinkProbe::CWorkerWait::READ)) << "a text is queued: the worker does not wait";
  EXPECT_FALSE(CLinkProbe::enterTextWait(*link, CLinkProbe::CWorkerWait::PAUSE));
  link->poll();
  EXPECT_EQ(device.payloads(), (std::vector<std::string>{"A,1#"}));

  // Each wake-up waits in the worker's list until a wait runs it: one per text would pile up there for as
  // long as the worker is kept from its waits.
  ASSERT_TRUE(CLinkProbe::enterTextWait(*link, CLinkProbe::CWorkerWait::READ));
  for (int i = 0; i < 100; ++i) link->queueText("B,1#");
  CLinkProbe::leaveTextWait(*link);
  EXPECT_EQ(platform::alertableWait(200), static_cast<DWORD>(WAIT_IO_COMPLETION)) << "the first text woke it";
  EXPECT_EQ(platform::alertableWait(200), 0u) << "one wake-up for all the texts";
  link->poll();
  EXPECT_EQ(device.payloads().size(), 1u + 100 / 14 + 1) << "A,1#, then 14 of the 4-byte texts a report";
}

// After the device opens, fast pacing announces the link in the second cycle without waiting out either
// cycle's read; the default waits both reads out (200 ms each) when the CU sends nothing.
TEST_F(LinkPacing, FastPacingAnnouncesTheLinkWithoutWaitingOutTheReads) {
  struct CCase {
    bool fast;
    uint32_t waitedMs;
  };
  for (const CCase c : {CCase{false, 400}, CCase{true, 0}}) {
    SCOPED_TRACE(c.fast ? "fast" : "default");
    CManikinLink::supervisionStarted = false;
    link = std::make_unique<CManikinLink>();
    link->fastPacing = c.fast;
    link->attachWorker();
    link->open(testsupport::CScriptedDevice::SCHEME, "unit");
    device.linkUp = true;
    const uint32_t start = clock.now();
    link->poll();
    EXPECT_EQ(link->linkState, LINK_OPENING);
    link->poll();
    EXPECT_EQ(link->linkState, LINK_UP);
    EXPECT_EQ(clock.now() - start, c.waitedMs);
    int32_t value = -1;
    EXPECT_EQ(link->getEvent(value), EV_LINK_UP);
    link.reset();
  }
}

}  // namespace
