// Link supervision against the scripted device: every row of the state table with its 12000 ms boundaries,
// the start-up sequence, link loss and recovery, the requeue on link up, flush and the disconnect action.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixture.h"

using testing::ElementsAre;

namespace {

struct StepCase {
  const char* name;
  int state;
  bool deviceOpen;  // the device is open when the step runs (so the link check can answer up)
  bool up;          // what the link check answers while open
  bool initFails;
  uint32_t sinceTimestamp;  // ms between the timestamp and the step
  int nextState;
  std::vector<CEvent> events;
  int opensAdded;
  int closesAdded;
  bool timestampIsNow;  // the step set the timestamp to the current tick count
};

std::vector<StepCase> stepCases() {
  const CEvent up{1145, 0}, lost{1058, 0};
  return {
      {"ClosedInitSucceeds", LINK_CLOSED, false, true, false, 0, LINK_OPENING, {}, 1, 0, true},
      {"ClosedInitFails", LINK_CLOSED, false, true, true, 0, LINK_CLOSED, {}, 0, 0, false},
      {"OpeningUp", LINK_OPENING, true, true, false, 0, LINK_UP, {up}, 0, 0, false},
      {"OpeningUpLate", LINK_OPENING, true, true, false, 50000, LINK_UP, {up}, 0, 0, false},
      {"OpeningDownAt12000Stays", LINK_OPENING, true, false, false, 12000, LINK_OPENING, {}, 0, 0, false},
      {"OpeningDownAt12001Closes", LINK_OPENING, true, false, false, 12001, LINK_CLOSED, {}, 0, 1, false},
      {"UpUp", LINK_UP, true, true, false, 50000, LINK_UP, {}, 0, 0, false},
      {"UpDown", LINK_UP, true, false, false, 0, LINK_LOST, {lost}, 0, 1, true},
      {"LostDown", LINK_LOST, false, false, false, 0, LINK_CLOSED, {}, 0, 0, false},
      {"LostUpAt12000Stays", LINK_LOST, true, true, false, 12000, LINK_LOST, {}, 0, 0, false},
      {"LostUpAt12001Closes", LINK_LOST, true, true, false, 12001, LINK_CLOSED, {}, 0, 0, false},
  };
}

void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

class SupervisionStepTest : public LinkCycleTest, public testing::WithParamInterface<StepCase> {
 protected:
  // Puts the link in the case's state without running a step, the timestamp sinceTimestamp ms before now.
  void arrange(const StepCase& c) {
    if (c.deviceOpen) {
      ASSERT_TRUE(link->tether.init(testsupport::CScriptedDevice::SCHEME, "unit"));
    }
    link->actionQueue.clear();
    link->linkState = c.state;
    CManikinLink::supervisionStarted = true;
    CManikinLink::supervisionTick = clock.now() - c.sinceTimestamp;
    device.linkUp = c.up;
    if (c.initFails) device.openError = "no such device";
  }
};

TEST_P(SupervisionStepTest, OneStepFollowsTheTable) {
  const StepCase& c = GetParam();
  for (uint32_t start : {START_TICK, 3000u}) {  // 3000: the timestamp lies before the tick counter's wrap
    SCOPED_TRACE(start);
    clock.set(start);
    link.reset();
    link = std::make_unique<CManikinLink>();
    link->open(testsupport::CScriptedDevice::SCHEME, "unit");
    device.openError.clear();
    arrange(c);
    int opens = device.opens, closes = device.closes;
    uint32_t before = CManikinLink::supervisionTick;
    link->superviseLink();
    EXPECT_EQ(link->linkState, c.nextState);
    EXPECT_EQ(drainEvents(), c.events);
    EXPECT_EQ(device.opens - opens, c.opensAdded);
    EXPECT_EQ(device.closes - closes, c.closesAdded);
    EXPECT_EQ(CManikinLink::supervisionTick, c.timestampIsNow ? clock.now() : before);
    link.reset();
  }
}

INSTANTIATE_TEST_SUITE_P(Supervision, SupervisionStepTest, testing::ValuesIn(stepCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkCycleTest, FirstStepOfTheProcessSetsTheTimestamp) {
  link->linkState = LINK_UP;
  device.linkUp = true;
  ASSERT_TRUE(link->tether.init(testsupport::CScriptedDevice::SCHEME, "unit"));
  link->superviseLink();
  EXPECT_TRUE(CManikinLink::supervisionStarted);
  EXPECT_EQ(CManikinLink::supervisionTick, START_TICK);
  clock.advance(100);
  link->superviseLink();
  EXPECT_EQ(CManikinLink::supervisionTick, START_TICK);
}

TEST_F(LinkCycleTest, LinkUpComesNoEarlierThanTheSecondCycle) {
  device.linkUp = true;
  cycle();
  EXPECT_EQ(link->linkState, LINK_OPENING);
  EXPECT_TRUE(drainEvents().empty());
  EXPECT_EQ(link->deviceOpen, 1);
  EXPECT_TRUE(link->linkPollActive);
  cycle();
  EXPECT_EQ(link->linkState, LINK_UP);
  EXPECT_THAT(drainEvents(), ElementsAre(CEvent{1145, 0}));
  cycle();
  EXPECT_THAT(device.payloads(), ElementsAre("SMD,7#"));
}

TEST_F(LinkCycleTest, OpeningThatNeverComesUpIsReopenedAfterMoreThan12000Ms) {
  device.linkUp = false;
  cycle();  // opened
  ASSERT_EQ(link->linkState, LINK_OPENING);
  uint32_t opened = CManikinLink::supervisionTick;
  int closes = device.closes;
  // Each cycle lasts 200 ms (the read wait); stop right before the step that crosses 12000 ms.
  while (clock.now() + 200 - opened <= 12000) cycle();
  EXPECT_EQ(link->linkState, LINK_OPENING);
  cycle();
  EXPECT_EQ(link->linkState, LINK_CLOSED);
  EXPECT_EQ(device.closes, closes + 1);
  int opens = device.opens;
  cycle();
  EXPECT_EQ(link->linkState, LINK_OPENING);
  EXPECT_EQ(device.opens, opens + 1);
}

TEST_F(LinkCycleTest, ConnectionThatEndsWhileOpeningIsReopenedAtOnce) {
  device.linkUp = false;  // not up yet: the opening waits
  cycle();
  ASSERT_EQ(link->linkState, LINK_OPENING);
  cycle(3);
  EXPECT_EQ(link->linkState, LINK_OPENING);
  const int closes = device.closes, opens = device.opens;
  device.peerClosed = true;  // the peer hangs up before the link came up: it never will
  cycle();
  EXPECT_EQ(link->linkState, LINK_CLOSED);
  EXPECT_EQ(device.closes, closes + 1);
  device.peerClosed = false;
  device.linkUp = true;
  cycle();
  EXPECT_EQ(device.opens, opens + 1);
  cycle();
  EXPECT_EQ(link->linkState, LINK_UP);
  EXPECT_THAT(drainEvents(), testing::Contains(CEvent{1145, 0}));
  EXPECT_LT(clock.now() - START_TICK, 2000u) << "no opening timeout was waited out";
}

// What the CU says on a new connection reaches the decoder after that connection's link up, at every
// reopening: at start and after a loss.
TEST_F(LinkCycleTest, ReportsOfANewConnectionComeAfterItsLinkUp) {
  std::vector<std::vector<CEvent>> queuedAtDecode;
  auto decoder = std::make_unique<CRecordingDecoder>();
  decoder->onReport = [&] {
    queuedAtDecode.push_back(std::vector<CEvent>(link->eventQueue.begin(), link->eventQueue.end()));
  };
  link->setDecoder(decoder.get());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    device.linkUp = true;
    device.readSteps.push_back(testsupport::ScriptRead::report(std::to_string(round) + ",Q"));
    queuedAtDecode.clear();
    cycle();  // opens the device
    const uint32_t opened = clock.now();
    cycle(2);
    ASSERT_EQ(link->linkState, LINK_UP);
    EXPECT_LT(clock.now() - opened, 200u) << "a read wait was waited out with a report there";
    ASSERT_EQ(decoder->reports.size(), static_cast<size_t>(round + 1));
    EXPECT_EQ(decoder->reports.back(), std::to_string(round) + ",Q");
    ASSERT_EQ(queuedAtDecode.size(), 1u);
    EXPECT_THAT(queuedAtDecode[0], testing::Contains(CEvent{1145, 0})) << "decoded ahead of its link up";
    drainEvents();
    device.linkUp = false;
    cycle(2);
    ASSERT_EQ(link->linkState, LINK_CLOSED);
    EXPECT_THAT(drainEvents(), testing::Contains(CEvent{1058, 0}));
  }
  link->setDecoder(nullptr);
}

TEST_F(LinkCycleTest, LossThenRecoveryResendsTheLatestSettings) {
  bringUp();
  link->queueText("V,3,60#");
  link->queueText("CC,4#");
  link->queueText("V,3,70#");
  cycle();
  device.reports.clear();

  device.linkUp = false;
  cycle();
  EXPECT_EQ(link->linkState, LINK_LOST);
  EXPECT_THAT(drainEvents(), ElementsAre(CEvent{1058, 0}));
  cycle();
  EXPECT_EQ(link->linkState, LINK_CLOSED);

  device.openError = "unplugged";
  link->queueText("M,7#");  // offered to the closed device and lost, but remembered
  testing::internal::CaptureStdout();
  cycle(3);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(link->linkState, LINK_CLOSED);

  device.openError.clear();
  device.linkUp = true;
  cycle();
  EXPECT_EQ(link->linkState, LINK_OPENING);
  cycle();
  EXPECT_EQ(link->linkState, LINK_UP);
  EXPECT_THAT(drainEvents(), testing::Contains(CEvent{1145, 0}));
  device.reports.clear();
  cycle();
  EXPECT_THAT(device.payloads(), ElementsAre("SMD,7#CC,4#M,7#V,3,70#"));
}

TEST_F(LinkCycleTest, LinkUpReplacesTheQueueWithResetAndRememberedTextsInKeyOrder) {
  device.linkUp = true;
  cycle();  // opening
  for (const char* t : {"V,3,60#", "S,2,1#", "VER?#", "M,7#", "CC,4#", "S,2,0#", ",x#"}) link->queueText(t);
  link->actionQueue.push_back({ACT_CONNECT, ""});  // whatever the queue holds is replaced
  link->superviseLink();
  ASSERT_EQ(link->linkState, LINK_UP);
  EXPECT_EQ(queuedTexts(), (std::vector<std::string>{"SMD,7#", "CC,4#", "M,7#", "S,2,1#", "V,3,60#"}));
}

TEST_F(LinkCycleTest, RequeueOnLinkUpIsNotTrimmed) {
  for (int i = 0; i < 600; ++i) link->resendCache.remember("K" + std::to_string(i) + ",1#");
  link->requeueOnLinkUp();
  EXPECT_EQ(link->actionQueue.size(), 601u);
  EXPECT_EQ(link->actionQueue.front().text, "SMD,7#");
}

TEST_F(LinkCycleTest, FlushForgetsTheSettingsAndPutsTheResetInFront) {
  bringUp();
  link->queueText("CC,4#");
  link->queueText("V,3,60#");
  cycle();
  link->queueText("A,1#");
  link->flush();
  EXPECT_TRUE(link->resendCache.items().empty());
  EXPECT_EQ(queuedTexts(), (std::vector<std::string>{"SMD,7#", "A,1#"}));
  cycle();
  link->queueText("M,7#");
  cycle();

  device.linkUp = false;
  cycle(2);
  device.linkUp = true;
  cycle(2);
  ASSERT_EQ(link->linkState, LINK_UP);
  EXPECT_EQ(queuedTexts(), (std::vector<std::string>{"SMD,7#", "M,7#"})) << "A,1# was remembered before the flush";
}

TEST_F(LinkCycleTest, DisconnectClosesTheDeviceAndEmptiesBothQueues) {
  bringUp();
  link->pushEvent(1000, 1);
  link->queueText("A,1#");
  link->close();
  link->actionQueue.push_back({ACT_SEND, "B,1#"});
  int closes = device.closes;
  link->doDisconnect();
  EXPECT_EQ(device.closes, closes + 1);
  EXPECT_EQ(link->deviceOpen, 0);
  EXPECT_TRUE(link->actionQueue.empty());
  EXPECT_TRUE(link->eventQueue.empty());
  EXPECT_EQ(link->linkState, LINK_UP) << "the disconnect leaves the supervision state alone";
  EXPECT_TRUE(link->linkPollActive);

  // Supervision goes on: the closed device reports the link down, so it is lost, closed and reopened.
  cycle();
  EXPECT_EQ(link->linkState, LINK_LOST);
  cycle();
  EXPECT_EQ(link->linkState, LINK_CLOSED);
  cycle();
  EXPECT_EQ(link->linkState, LINK_OPENING);
}

TEST_F(LinkCycleTest, ConnectRecordsWhetherTheDeviceOpened) {
  device.openError = "absent";
  link->doConnect();
  EXPECT_EQ(link->deviceOpen, 0);
  EXPECT_EQ(link->linkState, LINK_CLOSED);
  device.openError.clear();
  link->doConnect();
  EXPECT_EQ(link->deviceOpen, 1);
  EXPECT_EQ(link->linkState, LINK_CLOSED);
}

}  // namespace
