// The poll cycle's bounds against the scripted device: the event queue kept at its limit however the
// events come, link up and link lost never among what goes, every drop told; a cycle that takes only what
// was queued when it began; and a CU that stops reading, which must not hold the reads and the events back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "cuif/events.h"
#include "fixture.h"
#include "platform/alertable.h"

using testing::ElementsAre;
using testsupport::ScriptRead;

namespace {

constexpr int32_t EV_TEST = 2000;

/// Appends `perReport` events (EV_TEST, the number the report carries) for each report, under the lock
/// and without trimming, as the model decoders do.
class CNumberDecoder : public CReportDecoder {
 public:
  explicit CNumberDecoder(int perReport = 1) : perReport(perReport) {}
  bool processReport(const uint8_t* report, CEventQueue& queue, platform::CRecursiveLock* lock) override {
    const std::string text = testsupport::payloadOf(std::vector<uint8_t>(report, report + 61));
    const int32_t n = static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
    platform::CLockHolder hold(*lock);
    for (int i = 0; i < perReport; ++i) queue.push_back(CEvent{EV_TEST, n});
    return true;
  }
  bool versionDue() override { return false; }
  void setBloodPressure(int32_t, int32_t) override {}

  int perReport;
};

class BoundsTest : public LinkCycleTest {
 protected:
  /// Link up, its event left in the queue for the host, nothing written yet forgotten.
  void bringUpKeepingEvents() {
    device.linkUp = true;
    cycle(3);
    ASSERT_EQ(link->linkState, LINK_UP);
    device.reports.clear();
  }

  /// One cycle per report, each report carrying its number.
  void feedCycles(int from, int to) {
    for (int n = from; n <= to; ++n) {
      device.feed(ScriptRead::report(std::to_string(n)));
      cycle();
    }
  }

  /// The counts of the lines that told of dropped events, in the order logged.
  std::vector<size_t> eventDropCounts() {
    std::vector<size_t> out;
    const std::string head = "\r\nevent queue over 512 entries: the ";
    for (size_t at = link->errorLog.find(head); at != std::string::npos; at = link->errorLog.find(head, at + 1)) {
      out.push_back(std::stoul(link->errorLog.substr(at + head.size())));
    }
    return out;
  }

  size_t linesLogged() {
    size_t n = 0;
    for (size_t at = link->errorLog.find("\r\n"); at != std::string::npos; at = link->errorLog.find("\r\n", at + 1)) ++n;
    return n;
  }

  std::vector<std::string> sentTexts() {
    std::vector<std::string> out;
    for (const std::string& p : device.payloads()) {
      for (size_t from = 0, hash; (hash = p.find('#', from)) != std::string::npos; from = hash + 1) {
        out.push_back(p.substr(from, hash + 1 - from));
      }
    }
    return out;
  }
};

// 2000 readings that the host leaves unread, then an oversized report: the host finds link up first, the newest
// readings without a gap, and lines whose counts account for every event that went.
TEST_F(BoundsTest, UnreadEventsAreDroppedOldestFirstAndEveryOneIsCounted) {
  CNumberDecoder decoder;
  link->setDecoder(&decoder);
  bringUpKeepingEvents();
  link->errorLog.clear();
  feedCycles(1, 2000);
  // Then one oversized report: its first 61 bytes are reading 2001, and its line comes with a 1147.
  std::vector<uint8_t> oversized(80, 'z');
  oversized[0] = 0;
  std::copy_n("2001", 4, oversized.begin() + 1);
  device.feed(ScriptRead::raw(oversized, ERROR_MORE_DATA));
  cycle();
  EXPECT_LE(link->eventQueue.size(), QUEUE_LIMIT);
  // One line at a time while the host reads nothing, not one per cycle (which would be some 1500).
  EXPECT_LT(eventDropCounts().size(), 10u) << link->errorLog;

  std::vector<CEvent> read = drainEvents();
  cycle();  // the host has read the last line's 1147: what went since is told now
  for (const CEvent& e : drainEvents()) read.push_back(e);

  ASSERT_FALSE(read.empty());
  EXPECT_EQ(read.front(), (CEvent{EV_LINK_UP, 0}));
  std::vector<int32_t> readings;
  for (const CEvent& e : read) {
    if (e.code == EV_TEST) readings.push_back(e.value);
  }
  ASSERT_FALSE(readings.empty());
  EXPECT_EQ(readings.back(), 2001);
  for (size_t i = 1; i < readings.size(); ++i) ASSERT_EQ(readings[i], readings[i - 1] + 1) << "a gap at " << i;

  // Queued: link up, the readings and one 1147 per line. Read or counted as dropped: all of them.
  const std::vector<size_t> counts = eventDropCounts();
  ASSERT_FALSE(counts.empty());
  size_t dropped = 0;
  for (size_t n : counts) dropped += n;
  EXPECT_EQ(read.size() + dropped, 1 + 2001 + linesLogged()) << link->errorLog;
  EXPECT_THAT(read, testing::Contains(CEvent{EV_ERROR_LOGGED, 0}));
}

// Many events from each report while nobody reads: the queue never holds more than its limit, and the
// link's own changes stay among the newest whatever came between them.
TEST_F(BoundsTest, FloodOfEventsKeepsTheQueueAtItsLimitAndEveryLinkChange) {
  CNumberDecoder decoder(60);
  link->setDecoder(&decoder);
  bringUpKeepingEvents();
  size_t largest = 0;
  for (int n = 1; n <= 100; ++n) {
    device.feed(ScriptRead::report(std::to_string(n)));
    cycle();
    largest = std::max(largest, link->eventQueue.size());
  }
  device.linkUp = false;  // lost, then up again, then another flood
  cycle(3);
  device.linkUp = true;
  cycle(3);
  ASSERT_EQ(link->linkState, LINK_UP);
  feedCycles(101, 200);
  largest = std::max(largest, link->eventQueue.size());
  EXPECT_EQ(largest, QUEUE_LIMIT);

  std::vector<CEvent> links;
  std::vector<CEvent> read = drainEvents();
  for (const CEvent& e : read) {
    if (e.code == EV_LINK_UP || e.code == EV_LINK_LOST) links.push_back(e);
  }
  EXPECT_THAT(links, ElementsAre(CEvent{EV_LINK_UP, 0}, CEvent{EV_LINK_LOST, 0}, CEvent{EV_LINK_UP, 0}));
  auto last = std::find_if(read.rbegin(), read.rend(), [](const CEvent& e) { return e.code == EV_TEST; });
  ASSERT_NE(last, read.rend());
  EXPECT_EQ(last->value, 200);
}

// A report whose events alone are more than the limit: after its cycle the queue holds the newest of them.
TEST_F(BoundsTest, OneReportGivingMoreThanTheLimitLeavesTheNewest) {
  CNumberDecoder decoder(600);
  link->setDecoder(&decoder);
  bringUp();
  link->errorLog.clear();
  device.feed(ScriptRead::report("7"));
  cycle();
  ASSERT_EQ(link->eventQueue.size(), QUEUE_LIMIT);
  EXPECT_EQ(eventDropCounts(), std::vector<size_t>{600 - QUEUE_LIMIT + 1}) << "one more made room for the line's 1147";
  EXPECT_EQ(link->eventQueue.back(), (CEvent{EV_ERROR_LOGGED, 0}));
}

// Senders queueing as fast as they can on other threads: a cycle takes what was queued when it began,
// so it ends, and writes no more than the queue can hold.
TEST_F(BoundsTest, SendersAtFullSpeedCannotHoldACycleInItsActions) {
  bringUp();
  std::atomic<bool> stop{false};
  std::atomic<int> queued{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&, t] {
      // A bound of their own, so that a cycle that never ends still lets the test end.
      for (int i = 0; i < 100000 && !stop.load(); ++i) {
        link->queueText("T" + std::to_string(t) + "," + std::to_string(i) + "#");
        queued.fetch_add(1);
      }
    });
  }
  while (queued.load() < static_cast<int>(QUEUE_LIMIT)) std::this_thread::yield();
  cycle();
  const int queuedByThen = queued.load();
  stop.store(true);
  for (auto& s : senders) s.join();
  const size_t written = sentTexts().size();
  EXPECT_GT(written, 0u);
  EXPECT_LE(written, QUEUE_LIMIT) << "of " << queuedByThen << " queued while the cycle ran";
}

// The CU stops reading: the write that does not complete is said once on standard output, the cycle
// goes on to its read, and the texts behind it wait in order for the CU to read again.
TEST_F(BoundsTest, CuThatStopsReadingHoldsNoReadBackAndLosesNoText) {
  CRecordingDecoder decoder;
  link->setDecoder(&decoder);
  bringUp();
  decoder.reports.clear();
  device.writeDefault.completes = false;
  std::vector<std::string> texts;
  for (int i = 0; i < 100; ++i) {
    texts.push_back(std::to_string(1000 + i) + std::string(35, 'w') + "#");  // 40 bytes: one per report
    link->queueText(texts.back());
  }
  device.feed(ScriptRead::report("1,Q"));
  testing::internal::CaptureStdout();
  uint32_t before = clock.now();
  cycle();
  EXPECT_EQ(clock.now() - before, 250u) << "one write wait; the report was there for the read";
  EXPECT_THAT(decoder.reports, ElementsAre("1,Q"));
  EXPECT_EQ(device.reports.size(), 1u);
  EXPECT_EQ(queuedTexts(), std::vector<std::string>(texts.begin() + 1, texts.end()));

  // While the CU reads nothing, the cycles write nothing: each report read is handed on in its own cycle.
  for (int i = 2; i <= 10; ++i) {
    device.feed(ScriptRead::report(std::to_string(i) + ",Q"));
    before = clock.now();
    cycle();
    EXPECT_EQ(clock.now() - before, 0u);
    EXPECT_EQ(decoder.reports.back(), std::to_string(i) + ",Q");
  }
  EXPECT_EQ(device.reports.size(), 1u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "error while doing SleepEx\n");

  // The CU reads again: its completion ends the stall, and the rest follow in order.
  device.writeDefault.completes = true;
  ASSERT_TRUE(device.completeWrite());
  cycle(3);
  EXPECT_EQ(sentTexts(), texts);
  EXPECT_TRUE(link->actionQueue.empty());
}

void CALLBACK doNothing(DWORD, DWORD, LPOVERLAPPED) {}

// A wait ended early by another routine (a read's, a wake-up's) is not the write's completion: the wait
// goes on, and a write that never completes is still found out within its 250 ms.
TEST_F(BoundsTest, WriteWaitEndedByAnotherRoutineGoesOnForItsOwnWrite) {
  bringUp();
  device.writeDefault.completes = false;
  for (int i = 0; i < 3; ++i) link->queueText(std::to_string(i) + std::string(38, 'v') + "#");
  platform::queueCompletion(doNothing, 0, 0, nullptr);
  testing::internal::CaptureStdout();
  const uint32_t before = clock.now();
  cycle();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "error while doing SleepEx\n");
  EXPECT_EQ(clock.now() - before, 250u + 200u);
  EXPECT_EQ(link->actionQueue.size(), 2u) << "the two behind it wait in the queue";
}

// Texts kept back by a stall go in front of those queued since, within the queue's limit; what that limit
// takes is told as the queue's own trim is.
TEST_F(BoundsTest, TextsKeptBackByAStallStayWithinTheLimitAndAreCounted) {
  bringUp();
  link->errorLog.clear();
  device.writeDefault.completes = false;
  for (int i = 0; i < 300; ++i) link->queueText("A," + std::to_string(i) + std::string(40, 'a') + "#");
  bool queuedMore = false;
  clock.onSleep = [&](uint32_t ms) {
    if (ms != 250 || queuedMore) return;
    queuedMore = true;  // a host thread queues more while the write waits
    for (int i = 0; i < 400; ++i) link->queueText("B," + std::to_string(i) + "#");
  };
  testing::internal::CaptureStdout();
  cycle();
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(link->actionQueue.size(), QUEUE_LIMIT);
  EXPECT_EQ(link->actionQueue.front().text, "A,188" + std::string(40, 'a') + "#") << "299 kept back, 187 of them dropped";
  EXPECT_EQ(link->actionQueue.back().text, "B,399#");
  cycle();
  EXPECT_THAT(link->errorLog, testing::HasSubstr("\r\naction queue over 512 entries: the 187 oldest were dropped"));
}

}  // namespace
