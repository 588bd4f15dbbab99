// The simulated CU's logic, stepped by hand: recording, the version answer, sequence numbers, heartbeats,
// pacing, drops, stalls, the special reports and the scenario's timers and triggers.
#include <gtest/gtest.h>

#include "sim/sim_engine.h"

namespace {

using sim::CSimEngine;
using sim::CSimOptions;

std::vector<uint8_t> report(const std::string& text, uint8_t id = 0) {
  std::vector<uint8_t> r(61, 0);
  r[0] = id;
  for (size_t i = 0; i < text.size() && i < 60; ++i) r[i + 1] = static_cast<uint8_t>(text[i]);
  return r;
}

std::string textOf(const std::vector<uint8_t>& frame) {
  std::string t;
  for (size_t i = 1; i < frame.size() && frame[i]; ++i) t += static_cast<char>(frame[i]);
  return t;
}

// Every message that may go out by `now`, stepping a millisecond at a time from `from`.
std::vector<std::string> drain(CSimEngine& e, uint32_t from, uint32_t now) {
  std::vector<std::string> out;
  std::vector<uint8_t> f;
  for (uint32_t t = from; t <= now; ++t) {
    e.advance(t);
    while (e.nextFrame(t, f)) out.push_back(textOf(f));
  }
  return out;
}

CSimOptions quiet() {
  CSimOptions o;
  o.heartbeatMs = 0;
  return o;
}

TEST(SimEngine, SplitsReportsIntoCommandTextsAndRecordsEachWithItsTime) {
  CSimEngine e(quiet());
  e.onConnect(0);
  auto r = report("SMD,7#BPSET,120,80#");
  e.onReport(r.data(), r.size(), 5);
  std::string sixty(60, 'A');  // a cut text: 60 characters, no "#", no zero byte
  r = report(sixty);
  e.onReport(r.data(), r.size(), 9);
  r = report("X#", 3);  // a wrong report id is counted, the text still recorded
  r.push_back('Y');     // bytes after the first zero are not text
  e.onReport(r.data(), r.size(), 12);
  e.onReport(nullptr, 0, 13);  // an empty message records nothing

  ASSERT_EQ(e.texts().size(), 4u);
  EXPECT_EQ(e.texts()[0].text, "SMD,7#");
  EXPECT_EQ(e.texts()[0].atMs, 5u);
  EXPECT_EQ(e.texts()[1].text, "BPSET,120,80#");
  EXPECT_EQ(e.texts()[2].text, sixty);
  EXPECT_EQ(e.texts()[2].atMs, 9u);
  EXPECT_EQ(e.texts()[3].text, "X#");
  EXPECT_EQ(e.badReportIds(), 1u);
  EXPECT_EQ(e.reportsRead(), 4u);
}

TEST(SimEngine, AnswersTheVersionRequestWithTheModelsVersionAndNumbersEveryMessage) {
  struct Case {
    const char* model;
    const char* reply;
  };
  for (auto c : {Case{"korvan", "VER,K2.1"}, Case{"Pelidor", "VER,P1.4"}}) {
    SCOPED_TRACE(c.model);
    CSimOptions o;
    ASSERT_TRUE(CSimOptions::forModel(c.model, o));
    o.heartbeatMs = 0;
    CSimEngine e(o);
    e.onConnect(0);
    e.inject("C,120");
    auto r = report("VER?#VER?x#");  // only the exact text asks
    e.onReport(r.data(), r.size(), 0);
    auto out = drain(e, 0, 10);
    EXPECT_EQ(out, (std::vector<std::string>{"1,C,120", std::string("2,") + c.reply}));
    EXPECT_EQ(e.nextSequence(), 3u);
  }
  CSimOptions o;
  EXPECT_FALSE(CSimOptions::forModel("zorbax", o));
}

TEST(SimEngine, HeartbeatsComeEveryPeriodWhileConnectedAndNotAsABurstAfterAGap) {
  CSimOptions o;
  o.heartbeatMs = 1000;
  CSimEngine e(o);
  e.advance(5000);
  std::vector<uint8_t> f;
  EXPECT_FALSE(e.nextFrame(5000, f));  // nobody connected, nothing queued
  e.onConnect(10000);
  EXPECT_TRUE(drain(e, 10000, 10999).empty());
  EXPECT_EQ(drain(e, 11000, 11000), std::vector<std::string>{"1,*"});
  EXPECT_EQ(drain(e, 11001, 12000), std::vector<std::string>{"2,*"});
  // A late step gives one heartbeat, then the rhythm goes on from there.
  e.advance(20500);
  EXPECT_TRUE(e.nextFrame(20500, f));
  EXPECT_EQ(textOf(f), "3,*");
  EXPECT_FALSE(e.nextFrame(20501, f));
  EXPECT_EQ(drain(e, 20501, 21500), std::vector<std::string>{"4,*"});
  e.setHeartbeat(0, 21500);
  EXPECT_TRUE(drain(e, 21501, 30000).empty());
}

TEST(SimEngine, PacesOneReportPerIntervalEachWay) {
  CSimEngine e(quiet());
  e.onConnect(0);
  e.burst("E", 3);
  std::vector<uint8_t> f;
  EXPECT_TRUE(e.nextFrame(0, f));
  EXPECT_FALSE(e.nextFrame(0, f));
  EXPECT_TRUE(e.nextFrame(1, f));
  EXPECT_TRUE(e.nextFrame(2, f));
  EXPECT_EQ(textOf(f), "3,E");

  auto r = report("A#");
  EXPECT_TRUE(e.mayRead(10));
  e.onReport(r.data(), r.size(), 10);
  EXPECT_FALSE(e.mayRead(10));
  EXPECT_TRUE(e.mayRead(11));
  uint32_t at = 0;
  ASSERT_TRUE(e.nextWake(10, at));
  EXPECT_EQ(at, 11u);

  e.setReportInterval(5);
  e.onReport(r.data(), r.size(), 20);
  EXPECT_FALSE(e.mayRead(24));
  EXPECT_TRUE(e.mayRead(25));
  e.setReportInterval(0);  // unpaced
  e.burst("E", 2);
  EXPECT_TRUE(e.nextFrame(30, f));
  EXPECT_TRUE(e.nextFrame(30, f));
}

TEST(SimEngine, DropClosesAtOnceLosesWhatWaitsAndRefusesConnectionsForItsTime) {
  CSimEngine e(quiet());
  e.onConnect(0);
  e.burst("E", 5);
  e.dropFor(300, 100);
  EXPECT_TRUE(e.dropPending());
  EXPECT_FALSE(e.mayWrite(100));
  EXPECT_FALSE(e.mayRead(100));
  e.onDisconnect(100);
  EXPECT_EQ(e.framesLost(), 5u);
  EXPECT_FALSE(e.dropPending());
  EXPECT_FALSE(e.acceptAllowed(399));
  uint32_t at = 0;
  ASSERT_TRUE(e.nextWake(150, at));
  EXPECT_EQ(at, 400u);
  e.advance(400);
  EXPECT_TRUE(e.acceptAllowed(400));
  e.onConnect(400);
  EXPECT_EQ(e.connections(), 2u);
  e.inject("E");
  EXPECT_EQ(drain(e, 400, 400), std::vector<std::string>{"1,E"});  // numbers given only to what was sent
}

TEST(SimEngine, StallStopsReadingButNotSending) {
  CSimEngine e(quiet());
  e.onConnect(0);
  e.stallFor(50, 10);
  EXPECT_FALSE(e.mayRead(10));
  EXPECT_FALSE(e.mayRead(59));
  e.inject("E");
  EXPECT_TRUE(e.mayWrite(20));
  EXPECT_TRUE(e.mayRead(60));
}

TEST(SimEngine, SpecialReportsHaveTheirExactShapes) {
  CSimEngine e(quiet());
  e.onConnect(0);
  e.sendMalformed();
  e.sendEmpty();
  e.sendOversized(100);
  e.sendRaw({0, 'h', 'i'});
  std::vector<uint8_t> f;
  ASSERT_TRUE(e.nextFrame(0, f));
  ASSERT_EQ(f.size(), 61u);
  EXPECT_EQ(f[0], 0);
  for (size_t i = 1; i < 61; ++i) EXPECT_NE(f[i], 0) << i;
  EXPECT_EQ(textOf(f).substr(0, 12), "1,MALFORMED,");
  ASSERT_TRUE(e.nextFrame(1, f));
  EXPECT_TRUE(f.empty());
  ASSERT_TRUE(e.nextFrame(2, f));
  ASSERT_EQ(f.size(), 100u);
  EXPECT_EQ(textOf(f).substr(0, 6), "2,BIG,");
  EXPECT_EQ(textOf(f).size(), 99u);
  ASSERT_TRUE(e.nextFrame(3, f));
  EXPECT_EQ(f, (std::vector<uint8_t>{0, 'h', 'i'}));
  // An injected text too long for a report is cut to 60 characters.
  e.inject(std::string(80, 'L'));
  ASSERT_TRUE(e.nextFrame(4, f));
  EXPECT_EQ(f.size(), 61u);
  EXPECT_EQ(textOf(f).size(), 60u);
}

// Taking the texts empties the record, so recording goes on past the limit of one record.
TEST(SimEngine, TakingTheTextsRecordsAfresh) {
  CSimEngine e(quiet());
  e.onConnect(0);
  auto r = report("A#B#");
  e.onReport(r.data(), r.size(), 1);
  auto taken = e.takeTexts();
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[1].text, "B#");
  EXPECT_TRUE(e.texts().empty());
  r = report("C#");
  e.onReport(r.data(), r.size(), 2);
  ASSERT_EQ(e.texts().size(), 1u);
  EXPECT_EQ(e.texts()[0].text, "C#");
  EXPECT_EQ(e.textsNotRecorded(), 0u);
}

TEST(SimEngine, OutboxIsBoundedAndCountsWhatItLoses) {
  CSimEngine e(quiet());
  e.onConnect(0);
  EXPECT_EQ(e.burst("E", CSimEngine::OUTBOX_LIMIT + 10), CSimEngine::OUTBOX_LIMIT);
  EXPECT_EQ(e.framesLost(), 10u);
  // A burst into a full outbox queues nothing and counts all of it, however large.
  EXPECT_EQ(e.burst("E", 999999999u), 0u);
  EXPECT_EQ(e.framesLost(), 10u + 999999999u);
}

TEST(SimEngine, ScenarioTimersCountFromTheFirstConnectionAndTriggersAnswerCommands) {
  sim::CScenario sc;
  std::string err;
  ASSERT_TRUE(sim::CScenario::parse("heartbeat 0\n"
                                    "at 500 send C,120\n"
                                    "every 300 from 100 repeat 3 send CMP,1\n"
                                    "on BPSET send C,99\n",
                                    "t", sc, err))
      << err;
  CSimEngine e(CSimOptions{}, sc);
  EXPECT_EQ(e.config().heartbeatMs, 0u);
  e.advance(50);  // before any connection nothing runs
  e.onConnect(1000);
  std::vector<std::string> out;
  std::vector<uint8_t> f;
  for (uint32_t t = 1000; t <= 3000; ++t) {
    e.advance(t);
    if (t == 1200) {
      auto r = report("BPSET,120,80#BPSETX#");  // only the name BPSET triggers
      e.onReport(r.data(), r.size(), t);
    }
    while (e.nextFrame(t, f)) out.push_back(std::to_string(t) + " " + textOf(f));
  }
  EXPECT_EQ(out, (std::vector<std::string>{"1100 1,CMP,1", "1200 2,C,99", "1400 3,CMP,1", "1500 4,C,120",
                                           "1700 5,CMP,1"}));
}

TEST(SimEngine, DelayedRepliesComeTheirTimeAfterEachCommandInTimeOrder) {
  sim::CScenario sc;
  std::string err;
  ASSERT_TRUE(sim::CScenario::parse("heartbeat 0\n"
                                    "on BP after 300 send C,100\n"
                                    "on BP send C,180\n"
                                    "on BP after 100 send C,140\n",
                                    "t", sc, err))
      << err;
  CSimEngine e(CSimOptions{}, sc);
  e.onConnect(0);
  std::vector<std::string> out;
  std::vector<uint8_t> f;
  for (uint32_t t = 0; t <= 1000; ++t) {
    e.advance(t);
    if (t == 10 || t == 50) {
      auto r = report("BP,120,80#");
      e.onReport(r.data(), r.size(), t);
    }
    while (e.nextFrame(t, f)) out.push_back(std::to_string(t) + " " + textOf(f));
  }
  // Each command starts its own deflation; the two overlap in time order.
  EXPECT_EQ(out, (std::vector<std::string>{"10 1,C,180", "50 2,C,180", "110 3,C,140", "150 4,C,140", "310 5,C,100",
                                           "350 6,C,100"}));
  uint32_t wake = 0;
  EXPECT_FALSE(e.nextWake(1000, wake));  // nothing left to wait for

  // A reply that falls due while no host is connected is lost, like the timed messages.
  auto r = report("BP,1,1#");
  e.onReport(r.data(), r.size(), 1000);
  EXPECT_EQ(drain(e, 1000, 1000), std::vector<std::string>{"7,C,180"});
  ASSERT_TRUE(e.nextWake(1001, wake));
  EXPECT_EQ(wake, 1100u);
  e.onDisconnect(1001);
  const uint64_t lostBefore = e.framesLost();
  e.advance(1400);
  EXPECT_EQ(e.framesLost(), lostBefore + 2);
}

TEST(SimEngine, TimedScenarioMessagesDueWhileDisconnectedAreLost) {
  sim::CScenario sc;
  std::string err;
  ASSERT_TRUE(sim::CScenario::parse("heartbeat 0\nat 100 send A\nat 300 send B\n", "t", sc, err)) << err;
  CSimEngine e(CSimOptions{}, sc);
  e.onConnect(0);
  EXPECT_EQ(drain(e, 0, 150), std::vector<std::string>{"1,A"});
  e.onDisconnect(150);
  e.advance(400);
  EXPECT_EQ(e.framesLost(), 1u);
  e.onConnect(500);
  EXPECT_TRUE(drain(e, 500, 1000).empty());
}

}  // namespace
