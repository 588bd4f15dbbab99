// The link object's host side: process-wide pointers, the action and event queues and their limits,
// the error log, and the decoder slot.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cuif/events.h"
#include "decoders/decoder.h"
#include "link/link.h"
#include "support/link_probe.h"

inline void PrintTo(const CEvent& e, std::ostream* os) { *os << "(" << e.code << ", " << e.value << ")"; }

namespace {

struct Popped {
  int code;
  std::string text;
  bool operator==(const Popped&) const = default;
};

std::vector<Popped> drainActions(CManikinLink& link) {
  std::vector<Popped> out;
  std::string text;
  while (int code = link.popAction(text)) out.push_back({code, text});
  return out;
}

// Appends a burst of events the way a model decoder does: under the lock, without trimming.
class CBurstDecoder : public CReportDecoder {
 public:
  explicit CBurstDecoder(int count) : count(count) {}
  bool processReport(const uint8_t*, CEventQueue& queue, platform::CRecursiveLock* lock) override {
    platform::CLockHolder hold(*lock);
    for (int i = 0; i < count; ++i) queue.push_back(CEvent{2000, i});
    return true;
  }
  bool versionDue() override { return false; }
  void setBloodPressure(int32_t, int32_t) override {}

 private:
  int count;
};

TEST(LinkObject, ProcessPointerFollowsTheNewestLinkAndClearsOnlyForItself) {
  auto first = std::make_unique<CManikinLink>();
  EXPECT_EQ(gTether, &first->tether);
  EXPECT_EQ(first->getLock(), &first->lock);
  EXPECT_EQ(first->isOpen(), 0);
  EXPECT_EQ(first->linkState, LINK_CLOSED);

  auto second = std::make_unique<CManikinLink>();
  first.reset();  // an older link going away must not blank the pointer of the live one
  EXPECT_EQ(gTether, &second->tether);
  second.reset();
  EXPECT_EQ(gTether, nullptr);
}

TEST(LinkObject, OpenThenCloseLeavesDisconnectInFrontOfConnect) {
  CManikinLink link;
  link.queueText("A,1#");
  EXPECT_TRUE(link.open("0x1FC9", "0x0003"));
  link.close();
  EXPECT_EQ(link.vid, "0x1FC9");
  EXPECT_EQ(link.pid, "0x0003");
  const std::vector<Popped> expected = {{ACT_DISCONNECT, ""}, {ACT_CONNECT, ""}, {ACT_SEND, "A,1#"}};
  EXPECT_EQ(drainActions(link), expected);
  std::string untouched = "keep";
  EXPECT_EQ(link.popAction(untouched), 0);
  EXPECT_EQ(untouched, "keep");
}

TEST(LinkObject, OpenTakesNullTextsAsEmpty) {
  CManikinLink link;
  EXPECT_TRUE(link.open(nullptr, nullptr));
  EXPECT_EQ(link.vid, "");
  EXPECT_EQ(link.pid, "");
}

TEST(ActionQueue, KeepsTheNewest512WhateverTheirCode) {
  CManikinLink link;
  link.open("v", "p");  // the connect action at the front is the first to go
  for (int i = 0; i < 512; ++i) link.queueText("T," + std::to_string(i) + "#");
  ASSERT_EQ(link.actionQueue.size(), QUEUE_LIMIT);
  EXPECT_EQ(link.actionQueue.front().code, ACT_SEND);
  EXPECT_EQ(link.actionQueue.front().text, "T,0#");

  link.queueText("T,512#");  // the 513th text pushes the first one out
  const std::vector<Popped> got = drainActions(link);
  ASSERT_EQ(got.size(), QUEUE_LIMIT);
  EXPECT_EQ(got.front(), (Popped{ACT_SEND, "T,1#"}));
  EXPECT_EQ(got.back(), (Popped{ACT_SEND, "T,512#"}));
}

// open, close and flush put their entries in front without trimming; the next queued text trims, and the
// entries at the front are the first to go.
TEST(ActionQueue, OnlyQueuedTextsTrimAndFrontEntriesGoFirst) {
  CManikinLink link;
  for (int i = 0; i < 512; ++i) link.queueText("T," + std::to_string(i) + "#");
  link.open("v", "p");
  link.close();
  link.flush();
  ASSERT_EQ(link.actionQueue.size(), QUEUE_LIMIT + 3);
  EXPECT_EQ(link.actionQueue[0].text, "SMD,7#");
  EXPECT_EQ(link.actionQueue[1].code, ACT_DISCONNECT);
  EXPECT_EQ(link.actionQueue[2].code, ACT_CONNECT);

  link.queueText("T,512#");
  ASSERT_EQ(link.actionQueue.size(), QUEUE_LIMIT);
  EXPECT_EQ(link.actionQueue.front().text, "T,1#");
  EXPECT_EQ(link.actionQueue.back().text, "T,512#");
}

TEST(EventQueue, EmptyQueueAnswersNoEventAndLeavesTheValue) {
  CManikinLink link;
  int32_t value = 77;
  EXPECT_EQ(link.getEvent(value), EV_NO_EVENT);
  EXPECT_EQ(value, 77);
  link.pushEvent(5, -3);
  link.pushEvent(6, 0);
  EXPECT_EQ(link.getEvent(value), 5);
  EXPECT_EQ(value, -3);
  EXPECT_EQ(link.getEvent(value), 6);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(link.getEvent(value), EV_NO_EVENT);
  EXPECT_EQ(value, 0);
}

TEST(EventQueue, DecoderBurstIsKeptUntilTheLinkPushesThenTrimmedToTheNewest512) {
  CManikinLink link;
  CBurstDecoder burst(600);
  uint8_t report[61] = {};
  burst.processReport(report, link.eventQueue, link.getLock());
  EXPECT_EQ(link.eventQueue.size(), 600u);

  link.pushEvent(EV_LINK_UP, 0);
  ASSERT_EQ(link.eventQueue.size(), QUEUE_LIMIT);
  int32_t value = -1;
  EXPECT_EQ(link.getEvent(value), 2000);
  EXPECT_EQ(value, 89);  // 601 events, the oldest 89 dropped
  EXPECT_EQ(link.eventQueue.back(), (CEvent{EV_LINK_UP, 0}));
}

// What a trim takes: the oldest events, but never link up (1145 with the value 0) or link lost (1058),
// which keep their order; Korvan's "INFO" event shares the code 1145 with a value that is not 0 and goes.
struct TrimCase {
  const char* name;
  std::vector<CEvent> queue;
  size_t limit;
  std::vector<CEvent> left;
};

std::vector<TrimCase> trimCases() {
  const CEvent up{EV_LINK_UP, 0}, lost{EV_LINK_LOST, 0}, info{EV_LINK_UP, 7};
  const CEvent a{2000, 1}, b{2000, 2}, c{2000, 3}, d{2000, 4};
  return {
      {"WithinTheLimitNothingGoes", {a, b}, 2, {a, b}},
      {"OldestGoFirst", {a, b, c, d}, 2, {c, d}},
      {"LinkChangesAmongTheOldestStayInOrder", {a, up, b, lost, c, d}, 4, {up, lost, c, d}},
      {"InfoEventIsNoLinkChange", {info, a, b}, 2, {a, b}},
      {"OnlyLinkChangesLeftTheOldestGoToo", {up, lost, up, a}, 2, {lost, up}},
  };
}

void PrintTo(const TrimCase& c, std::ostream* os) { *os << c.name; }

class EventTrimTest : public testing::TestWithParam<TrimCase> {};

TEST_P(EventTrimTest, KeepsTheLinkChangesAndCountsWhatGoes) {
  const TrimCase& c = GetParam();
  CManikinLink link;
  link.eventQueue.assign(c.queue.begin(), c.queue.end());
  link.trimEvents(c.limit);
  EXPECT_EQ(std::vector<CEvent>(link.eventQueue.begin(), link.eventQueue.end()), c.left);
  EXPECT_EQ(CLinkProbe::droppedEvents(link), c.queue.size() - c.left.size());
}

INSTANTIATE_TEST_SUITE_P(EventQueue, EventTrimTest, testing::ValuesIn(trimCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A host calling flush over and over before a cycle takes anything: one reset stands for all of them.
TEST(ActionQueue, FlushesInARowLeaveOneResetInFront) {
  CManikinLink link;
  link.queueText("A,1#");
  for (int i = 0; i < 10000; ++i) link.flush();
  link.close();
  link.flush();
  const std::vector<Popped> expected = {
      {ACT_SEND, "SMD,7#"}, {ACT_DISCONNECT, ""}, {ACT_SEND, "SMD,7#"}, {ACT_SEND, "A,1#"}};
  EXPECT_EQ(drainActions(link), expected);
}

TEST(Decoder, FirstOneStaysAttached) {
  CManikinLink link;
  CBurstDecoder first(1), second(2);
  link.setDecoder(nullptr);  // attaching nothing leaves the slot free
  EXPECT_EQ(link.decoder, nullptr);
  link.setDecoder(&first);
  link.setDecoder(&second);
  EXPECT_EQ(link.decoder, &first);
}

TEST(ErrorLog, EachLineIsPrecededByALineBreakAndAnnounced) {
  CManikinLink link;
  link.appendError("first");
  link.appendError("second");
  link.appendError(nullptr);
  EXPECT_EQ(link.errorLog, "\r\nfirst\r\nsecond\r\n");
  int32_t value = -1;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(link.getEvent(value), EV_ERROR_LOGGED);
    EXPECT_EQ(value, 0);
  }
  EXPECT_EQ(link.getEvent(value), EV_NO_EVENT);
}

TEST(ErrorLog, ReplacedOnlyOnceItHasGrownPastTheLimit) {
  CManikinLink link;
  const std::string atLimit(ERROR_LOG_LIMIT, 'x');
  link.errorLog = atLimit;
  link.appendError("kept");
  EXPECT_EQ(link.errorLog, atLimit + "\r\nkept");

  link.errorLog = std::string(ERROR_LOG_LIMIT + 1, 'x');
  link.appendError("new");
  EXPECT_EQ(link.errorLog, "Err cleared (growth management)\r\nnew");
  EXPECT_EQ(link.eventQueue.size(), 2u);
}

TEST(ErrorLog, GrowthFromRepeatedLinesStaysBounded) {
  CManikinLink link;
  const std::string line(100, 'e');
  size_t longest = 0;
  for (int i = 0; i < 200; ++i) {
    link.appendError(line.c_str());
    longest = std::max(longest, link.errorLog.size());
  }
  EXPECT_LE(longest, ERROR_LOG_LIMIT + 2 + line.size());
  EXPECT_EQ(link.errorLog.rfind("\r\n" + line), link.errorLog.size() - line.size() - 2);
  EXPECT_EQ(link.eventQueue.size(), 200u);
}

}  // namespace
