// The simulated CU in real time behind a socket path: a raw client talks to it, drops and reconnections,
// stalls, pacing, and the readiness waits the other tests lean on.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "sim/sim_runner.h"
#include "support/support.h"
#include "platform/msgsock.h"

namespace {

using sim::CSimRunner;

class SimRunner : public ::testing::Test {
 protected:
  void start(sim::CSimOptions o = quiet(), sim::CScenario sc = {}) {
    std::string err;
    runner = CSimRunner::start(o, sc, err);
    ASSERT_TRUE(runner) << err;
    path = testsupport::pipeAddress(testsupport::tempDir());
    ASSERT_TRUE(runner->listen(path, err)) << err;
  }
  static sim::CSimOptions quiet() {
    sim::CSimOptions o;
    o.heartbeatMs = 0;
    return o;
  }
  msgsock::Handle connect() {
    std::string err;
    msgsock::Handle h = msgsock::connectTo(path, err);
    EXPECT_NE(h, msgsock::NO_HANDLE) << err;
    return h;
  }
  static bool sendText(msgsock::Handle h, const std::string& text) {
    std::vector<uint8_t> r(61, 0);
    std::copy(text.begin(), text.end(), r.begin() + 1);
    std::string err;
    return msgsock::sendMessage(h, r.data(), r.size(), err) == msgsock::Io::Done;
  }
  // One message from the CU within ms; "<closed>" when the connection ended, "<none>" on timeout.
  static std::string receive(msgsock::Handle h, uint32_t ms = 10000, size_t* size = nullptr) {
    msgsock::WaitItem w;
    w.h = h;
    w.read = true;
    msgsock::waitAny(&w, 1, static_cast<int>(ms));
    std::vector<uint8_t> buf(4096);
    size_t full = 0;
    std::string err;
    auto r = msgsock::receiveMessage(h, buf.data(), buf.size(), full, err);
    if (r == msgsock::Io::WouldBlock) return "<none>";
    if (r != msgsock::Io::Done) return "<closed>";
    if (size) *size = full;
    std::string t;
    for (size_t i = 1; i < full && buf[i]; ++i) t += static_cast<char>(buf[i]);
    return t;
  }
  bool waitConnections(uint32_t n) {
    return runner->waitUntil([n](const sim::CSimEngine& e) { return e.connections() >= n && e.connected(); }, 10000);
  }

  std::unique_ptr<CSimRunner> runner;
  std::string path;
};

TEST_F(SimRunner, RecordsCommandsAndAnswersTheVersionRequest) {
  sim::CSimOptions o = quiet();
  o.version = "9.9";
  start(o);
  msgsock::Handle c = connect();
  ASSERT_TRUE(sendText(c, "SMD,7#VER?#"));
  EXPECT_EQ(receive(c), "1,VER,9.9");
  ASSERT_TRUE(runner->waitForText("VER?#", 10000));
  auto t = runner->texts();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].text, "SMD,7#");
  EXPECT_LE(t[0].atMs, runner->nowMs());
  EXPECT_FALSE(runner->waitForText("VER?#", 0, 2));  // nothing at or after position 2
  msgsock::closeHandle(c);
}

TEST_F(SimRunner, SendsNumberedHeartbeatsAndInjectedMessages) {
  sim::CSimOptions o = quiet();
  o.heartbeatMs = 20;
  start(o);
  msgsock::Handle c = connect();
  EXPECT_EQ(receive(c), "1,*");
  EXPECT_EQ(receive(c), "2,*");
  runner->setHeartbeat(0);
  runner->inject("C,120");
  // A heartbeat may have been on its way; the injected message follows with the next number.
  std::string m = receive(c);
  if (m == "3,*") m = receive(c);
  EXPECT_EQ(m.substr(m.find(',')), ",C,120");
  msgsock::closeHandle(c);
}

TEST_F(SimRunner, BurstIsPacedOneReportPerMillisecond) {
  start();
  msgsock::Handle c = connect();
  ASSERT_TRUE(waitConnections(1));
  auto t0 = std::chrono::steady_clock::now();
  runner->burst("E", 30);
  for (int i = 1; i <= 30; ++i) ASSERT_EQ(receive(c), std::to_string(i) + ",E");
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(ms, 29);  // never faster than the endpoint's pacing
  msgsock::closeHandle(c);
}

TEST_F(SimRunner, SpecialReportsArriveAsTheyAre) {
  start();
  msgsock::Handle c = connect();
  size_t size = 0;
  runner->sendOversized(100);
  EXPECT_EQ(receive(c, 10000, &size).substr(0, 6), "1,BIG,");
  EXPECT_EQ(size, 100u);
  runner->sendEmpty();
  EXPECT_EQ(receive(c, 10000, &size), "");
  EXPECT_EQ(size, 0u);
  runner->sendMalformed();
  EXPECT_EQ(receive(c, 10000, &size).size(), 60u);
  EXPECT_EQ(size, 61u);
  msgsock::closeHandle(c);
}

TEST_F(SimRunner, DropClosesTheConnectionAndNobodyListensForItsTime) {
  start();
  msgsock::Handle c = connect();
  ASSERT_TRUE(waitConnections(1));
  uint32_t dropAt = runner->nowMs();
  // Long enough that a loaded machine still tries a connect inside it.
  runner->dropFor(1000);
  EXPECT_EQ(receive(c), "<closed>");
  msgsock::closeHandle(c);
  // Like a CU switched off: a connect is refused until the time is up, then one is taken again.
  std::string err;
  msgsock::Handle c2 = msgsock::NO_HANDLE;
  uint32_t refusedUntil = 0;
  for (int tries = 0; c2 == msgsock::NO_HANDLE && tries < 2000; ++tries) {
    c2 = msgsock::connectTo(path, err);
    if (c2 != msgsock::NO_HANDLE) break;
    EXPECT_EQ(err, testsupport::refusedConnectText());
    refusedUntil = runner->nowMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_NE(c2, msgsock::NO_HANDLE) << err;
  EXPECT_GT(refusedUntil, dropAt) << "no connect was refused during the drop";
  EXPECT_GE(runner->nowMs() - dropAt, 1000u);
  ASSERT_TRUE(sendText(c2, "SMD,7#"));
  ASSERT_TRUE(runner->waitForText("SMD,7#", 10000));
  uint32_t n = 0;
  runner->inspect([&](const sim::CSimEngine& e) { n = e.connections(); });
  EXPECT_EQ(n, 2u);
  msgsock::closeHandle(c2);
}

TEST_F(SimRunner, AConnectionThatEndsIsReplacedByTheNext) {
  start();
  msgsock::Handle c = connect();
  ASSERT_TRUE(waitConnections(1));
  msgsock::closeHandle(c);
  ASSERT_TRUE(runner->waitUntil([](const sim::CSimEngine& e) { return !e.connected(); }, 10000));
  msgsock::Handle c2 = connect();
  ASSERT_TRUE(waitConnections(2));
  ASSERT_TRUE(sendText(c2, "VER?#"));
  EXPECT_EQ(receive(c2), "1,VER,1.0");
  msgsock::closeHandle(c2);
}

TEST_F(SimRunner, StallHoldsReportsBackUntilItEnds) {
  start();
  msgsock::Handle c = connect();
  ASSERT_TRUE(waitConnections(1));
  uint32_t at = runner->nowMs();
  runner->stallFor(100);
  ASSERT_TRUE(sendText(c, "A#"));
  ASSERT_TRUE(runner->waitForText("A#", 10000));
  EXPECT_GE(runner->texts()[0].atMs - at, 100u);
  msgsock::closeHandle(c);
}

TEST_F(SimRunner, ScenarioRunsFromTheFirstConnection) {
  sim::CScenario sc;
  std::string err;
  ASSERT_TRUE(sim::CScenario::parse("heartbeat 0\nat 30 send C,1\non BPSET send C,2\n", "t", sc, err)) << err;
  start(quiet(), sc);
  msgsock::Handle c = connect();
  EXPECT_EQ(receive(c), "1,C,1");
  ASSERT_TRUE(sendText(c, "BPSET,120,80#"));
  EXPECT_EQ(receive(c), "2,C,2");
  msgsock::closeHandle(c);
}

TEST_F(SimRunner, ListeningWhereAnotherListensOrOnAFileFails) {
  start();
  std::string err;
  std::string other;
  {
    std::string e2;
    auto second = CSimRunner::start(quiet(), {}, e2);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->listen(path, err));
    EXPECT_NE(err.find("another process is listening"), std::string::npos) << err;
    std::string file = testsupport::writeFile(testsupport::tempDir(), "plain", "x");
    EXPECT_FALSE(second->listen(file, err));
#if defined(_WIN32)
    EXPECT_NE(err.find("not a pipe name"), std::string::npos) << err;
#else
    EXPECT_NE(err.find("not a socket"), std::string::npos) << err;
#endif
  }
  // The first runner still serves.
  msgsock::Handle c = connect();
  ASSERT_TRUE(sendText(c, "VER?#"));
  EXPECT_EQ(receive(c), "1,VER,1.0");
  msgsock::closeHandle(c);
}

TEST(SimRunnerStart, ModelNamesAndScenarioFiles) {
  std::string err;
  EXPECT_TRUE(CSimRunner::startFor("KORVAN", err)) << err;
  EXPECT_FALSE(CSimRunner::startFor("", err));
  EXPECT_NE(err.find("korvan, pelidor"), std::string::npos);
  std::string bad = testsupport::writeFile(testsupport::tempDir(), "bad.sim", "at 5 send x\nat x send y\n");
  EXPECT_FALSE(CSimRunner::startFor(bad, err));
  EXPECT_EQ(err.rfind("scenario " + bad + " line 2: ", 0), 0u) << err;
}

}  // namespace
