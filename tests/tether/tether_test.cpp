// CTether against real sockets: addressing and its error texts, the transport registry, reports both ways,
// owned buffers, the write queue, bad reports from the peer, a peer that goes away, and quiet repeats.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "platform/clock.h"
#include "platform/faults.h"
#include "platform/handle.h"
#include "support/support.h"
#include "tether/tether_fixture.h"
#include "tether/transport.h"

using namespace tethertest;

namespace {

class TetherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gSeen = Seen{};
    gTetherUnderTest = &tether;
  }
  void TearDown() override { gTetherUnderTest = nullptr; }

  bool openPeer() {
    if (!tether.init("pipe", peer.path().c_str())) return false;
    return peer.accept();
  }
  bool startRead() {
    bool pending = false;
    bool ok = tether.receiveReport(in, 61, readRoutine, &pending);
    return ok && pending;
  }
  bool send(const std::string& text) {
    auto r = reportOf(text);
    bool pending = false;
    return tether.sendReport(r.data(), 61, writeRoutine, &pending) && pending;
  }

  CRawPeer peer;
  CTether tether;
  uint8_t in[61] = {};
};

// ---- addressing ----

struct AddressCase {
  const char* vid;
  const char* pid;
  std::vector<std::string> mentions;
};

TEST_F(TetherTest, AddressesThatOpenNothingSayWhy) {
  const AddressCase cases[] = {
      {"bluetooth", "x", {"vid \"bluetooth\"", "pid \"x\"", "hexadecimal", "\"pipe\"", "\"sim\"", "korvan", "scenario"}},
      {"", "", {"vid \"\"", "pid \"\"", "\"pipe\" and a socket path"}},
      {"0x1FC9", "x12", {"vid \"0x1FC9\"", "pid \"x12\"", "hexadecimal"}},
      {"0x12345", "0x1", {"vid \"0x12345\"", "hexadecimal"}},
      {"pipe", "", {"\"pipe\" needs the socket path"}},
      {"sim", "", {"\"sim\" needs korvan, pelidor or the path of a scenario file"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.vid) + " / " + c.pid);
    EXPECT_FALSE(tether.init(c.vid, c.pid));
    EXPECT_FALSE(tether.checkLink());
    std::string err = takeError(tether);
    for (const auto& m : c.mentions) EXPECT_NE(err.find(m), std::string::npos) << err;
  }
  CTether fresh;
  EXPECT_FALSE(fresh.init(nullptr, nullptr));
  EXPECT_NE(takeError(fresh).find("vid \"\""), std::string::npos);
}

TEST_F(TetherTest, AbsentSocketIsNamedWithTheSystemsReasonOnceWhileNothingChanges) {
  std::string path = testsupport::pipeAddress(testsupport::tempDir());  // nobody listens there
  EXPECT_FALSE(tether.init("pipe", path.c_str()));
#if defined(_WIN32)
  EXPECT_EQ(takeError(tether), "no CU listening at " + path + " (connect: " + platform::systemText(ERROR_FILE_NOT_FOUND) + ")");
#else
  EXPECT_EQ(takeError(tether), "no CU listening at " + path + " (connect: No such file or directory)");
#endif
  // The link retries every cycle, and offers the closed device its texts; neither failure is raised again.
  auto r = reportOf("T#");
  bool pending = false;
  EXPECT_FALSE(tether.sendReport(r.data(), 61, writeRoutine, &pending));
  EXPECT_EQ(takeError(tether), "sendReport: no device is open");
  for (int i = 0; i < 5; ++i) {
    EXPECT_FALSE(tether.init("pipe", path.c_str()));
    tether.exit(false);
    EXPECT_FALSE(tether.sendReport(r.data(), 61, writeRoutine, &pending));
    ASSERT_TRUE(startRead());
    EXPECT_EQ(tether.getErrStrLen(), 0);
  }
  // A different failure is news, and so is the return to the earlier one.
  EXPECT_FALSE(tether.init("pipe", (path + "2").c_str()));
  EXPECT_NE(takeError(tether).find(path + "2"), std::string::npos);
  EXPECT_FALSE(tether.init("pipe", path.c_str()));
#if defined(_WIN32)
  EXPECT_EQ(takeError(tether), "no CU listening at " + path + " (connect: " + platform::systemText(ERROR_FILE_NOT_FOUND) + ")");
#else
  EXPECT_EQ(takeError(tether), "no CU listening at " + path + " (connect: No such file or directory)");
#endif
  // After a success the old failure is worth telling again.
  ASSERT_TRUE(openPeer());
  tether.exit(false);
  EXPECT_FALSE(tether.init("pipe", path.c_str()));
  EXPECT_NE(takeError(tether).find(path), std::string::npos);
}

TEST_F(TetherTest, ErrorTextIsCopiedByLengthAndCleared) {
  EXPECT_FALSE(tether.init("nope", "x"));
  int n = tether.getErrStrLen();
  ASSERT_GT(n, 10);
  char buf[8] = {};
  EXPECT_TRUE(tether.getErrStr(buf, 7));
  EXPECT_EQ(std::string(buf, 7), "no devi");
  std::vector<char> big(static_cast<size_t>(n) + 5);
  EXPECT_FALSE(tether.getErrStr(big.data(), n + 1));  // longer than the text
  EXPECT_FALSE(tether.getErrStr(nullptr, 1));
  tether.clearErrorStr();
  EXPECT_EQ(tether.getErrStrLen(), 0);
}

// ---- registry ----

class CNullTransport : public CTransport {
 public:
  explicit CNullTransport(std::atomic<int>* closes) : closes(closes) {}
  bool startWrite(const uint8_t*, size_t, Done done, std::string&) override {
    done(0, 61);  // an immediate completion, from inside the call
    return true;
  }
  bool startRead(uint8_t*, size_t, Done, std::string&) override { return true; }
  bool connected() override { return true; }
  void close() override { ++*closes; }

 private:
  std::atomic<int>* closes;
};

TEST_F(TetherTest, RegisteredSchemeIsUsedAndForgotten) {
  std::atomic<int> closes{0};
  std::string seenPid;
  registerTransport("scripted-x", [&](const std::string&, const std::string& pid, std::string&) {
    seenPid = pid;
    return std::make_unique<CNullTransport>(&closes);
  });
  ASSERT_TRUE(tether.init("scripted-x", "unit 7"));
  EXPECT_EQ(seenPid, "unit 7");
  EXPECT_TRUE(tether.checkLink());
  // An immediate completion still waits for the caller's alertable wait.
  ASSERT_TRUE(send("A#"));
  EXPECT_EQ(gSeen.writes, 0);
  EXPECT_EQ(platform::alertableWait(1000), WAIT_IO_COMPLETION);
  EXPECT_EQ(gSeen.writes, 1);
  EXPECT_TRUE(tether.exit(false));
  EXPECT_FALSE(tether.checkLink());
  EXPECT_EQ(closes.load(), 1);

  unregisterTransport("scripted-x");
  EXPECT_FALSE(tether.init("scripted-x", "unit 7"));
  EXPECT_NE(takeError(tether).find("vid \"scripted-x\""), std::string::npos);
}

// Ends every operation at once with an error code while staying connected, and gives no reason of its own.
class CSilentFailureTransport : public CTransport {
 public:
  explicit CSilentFailureTransport(DWORD error) : error(error) {}
  bool startWrite(const uint8_t*, size_t, Done done, std::string&) override {
    done(error, 0);
    return true;
  }
  bool startRead(uint8_t*, size_t, Done done, std::string&) override {
    done(error, 0);
    return true;
  }
  bool connected() override { return true; }
  void close() override {}

 private:
  DWORD error;
};

TEST_F(TetherTest, OperationEndingWithAnErrorLeavesATextWhenTheTransportGivesNone) {
  const DWORD GEN_FAILURE = 31;
  registerTransport("silent", [&](const std::string&, const std::string&, std::string&) {
    return std::make_unique<CSilentFailureTransport>(GEN_FAILURE);
  });
  ASSERT_TRUE(tether.init("silent", "unit 2"));
  EXPECT_EQ(takeError(tether), "");

  ASSERT_TRUE(send("A#"));
  ASSERT_TRUE(pumpUntil([] { return gSeen.writes == 1; }));
  EXPECT_EQ(gSeen.writeErrors[0], GEN_FAILURE);
  std::string err = takeError(tether);
  for (const char* part : {"sendReport", "vid \"silent\"", "pid \"unit 2\"", "error 31"}) {
    EXPECT_NE(err.find(part), std::string::npos) << err;
  }

  ASSERT_TRUE(startRead());
  ASSERT_TRUE(pumpUntil([] { return gSeen.reads == 1; }));
  EXPECT_EQ(gSeen.readErrors[0], GEN_FAILURE);
  err = takeError(tether);
  for (const char* part : {"receiveReport", "vid \"silent\"", "error 31"}) {
    EXPECT_NE(err.find(part), std::string::npos) << err;
  }

  // The same failure again is not news.
  ASSERT_TRUE(send("B#"));
  ASSERT_TRUE(pumpUntil([] { return gSeen.writes == 2; }));
  EXPECT_EQ(tether.getErrStrLen(), 0);
  EXPECT_TRUE(tether.checkLink());
  unregisterTransport("silent");
}

TEST_F(TetherTest, FactoryFailureWithoutATextStillLeavesOne) {
  registerTransport("mute", [](const std::string&, const std::string&, std::string&) { return nullptr; });
  EXPECT_FALSE(tether.init("mute", "1"));
  EXPECT_NE(takeError(tether).find("vid \"mute\""), std::string::npos);
  unregisterTransport("mute");
}

TEST_F(TetherTest, RegistryIsSafeAcrossThreads) {
  std::atomic<int> closes{0};
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    for (int i = 0; i < 2000; ++i) {
      registerTransport("churn", [&](const std::string&, const std::string&, std::string&) {
        return std::make_unique<CNullTransport>(&closes);
      });
      unregisterTransport("churn");
    }
    stop = true;
  });
  int opened = 0;
  while (!stop) {
    if (tether.init("churn", "1")) {
      ++opened;
      tether.exit(false);
    }
  }
  churn.join();
  EXPECT_EQ(closes.load(), opened);
}

// ---- reports ----

TEST_F(TetherTest, ReportsTravelWholeBothWaysAndTheWriteBufferIsFreeAtOnce) {
  ASSERT_TRUE(openPeer());
  EXPECT_TRUE(tether.checkLink());
  EXPECT_TRUE(tether.initLinkPoll());

  auto out = reportOf("SMD,7#");
  bool pending = false;
  ASSERT_TRUE(tether.sendReport(out.data(), 61, writeRoutine, &pending));
  EXPECT_TRUE(pending);
  std::fill(out.begin(), out.end(), 0xAA);  // reused at once, as the link does after its wait
  std::vector<uint8_t> got;
  ASSERT_TRUE(peer.receive(got));
  EXPECT_EQ(got, reportOf("SMD,7#"));
  ASSERT_TRUE(pumpUntil([] { return gSeen.writes == 1; }));
  EXPECT_EQ(gSeen.writeErrors[0], 0u);
  EXPECT_EQ(gSeen.writeResults[0], 0u);

  ASSERT_TRUE(startRead());
  ASSERT_TRUE(peer.sendText("1,VER,K2.1"));
  ASSERT_TRUE(pumpUntil([] { return gSeen.reads == 1; }));
  EXPECT_EQ(std::vector<uint8_t>(in, in + 61), reportOf("1,VER,K2.1"));
  EXPECT_EQ(gSeen.readErrors[0], 0u);
  EXPECT_EQ(gSeen.readResults[0], 0u);
}

// The routines find their caller's object in the record they get, each tether's own, so a caller needs no
// process-wide pointer to find itself.
TEST_F(TetherTest, RoutinesFindTheContextTheirCallerSetInTheirRecord) {
  ASSERT_TRUE(openPeer());
  ASSERT_TRUE(send("A#"));
  ASSERT_TRUE(pumpUntil([] { return gSeen.writes == 1; }));
  int caller = 0;
  tether.setRoutineContext(&caller);
  ASSERT_TRUE(send("B#"));
  ASSERT_TRUE(send("C#"));  // queued behind B: its routine gets the same record
  ASSERT_TRUE(startRead());
  ASSERT_TRUE(peer.sendText("1,*"));
  ASSERT_TRUE(pumpUntil([] { return gSeen.writes == 3 && gSeen.reads == 1; }));
  EXPECT_EQ(gSeen.writeContexts, (std::vector<void*>{nullptr, &caller, &caller}));
  EXPECT_EQ(gSeen.readContexts, (std::vector<void*>{&caller}));

  CTether other;
  int otherCaller = 0;
  other.setRoutineContext(&otherCaller);
  ASSERT_TRUE(other.init("pipe", peer.path().c_str()));
  bool pending = false;
  uint8_t otherIn[61] = {};
  ASSERT_TRUE(other.receiveReport(otherIn, 61, readRoutine, &pending));
  peer.closeConnection();  // the first tether's
  ASSERT_TRUE(peer.accept());
  ASSERT_TRUE(peer.sendText("2,*"));
  ASSERT_TRUE(pumpUntil([] { return gSeen.reads == 2; }));
  EXPECT_EQ(gSeen.readContexts.back(), &otherCaller);
  EXPECT_EQ(CTether::routineContext(nullptr), nullptr);
}

struct ReadCase {
  const char* name;
  std::vector<uint8_t> message;
  DWORD result;
  std::vector<uint8_t> report;
};

std::vector<uint8_t> repeated(size_t n, uint8_t first) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i % 50);
  return v;
}

TEST_F(TetherTest, MessagesOfEveryLengthBecomeOneReport) {
  std::vector<uint8_t> shortOne = {0, 'x', ',', '*'};
  std::vector<uint8_t> shortPadded(61, 0);
  std::copy(shortOne.begin(), shortOne.end(), shortPadded.begin());
  std::vector<uint8_t> big = repeated(100, 1);
  std::vector<uint8_t> full = repeated(61, 1);
  const ReadCase cases[] = {
      {"short, zero padded", shortOne, 0, shortPadded},
      {"empty, an empty report", {}, 0, std::vector<uint8_t>(61, 0)},
      {"exactly a report", full, 0, full},
      {"oversized, first 61 bytes and 234", big, ERROR_MORE_DATA, std::vector<uint8_t>(big.begin(), big.begin() + 61)},
      {"far oversized", repeated(5000, 7), ERROR_MORE_DATA, std::vector<uint8_t>(repeated(61, 7))},
  };
  ASSERT_TRUE(openPeer());
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::fill(in, in + 61, 0xEE);
    ASSERT_TRUE(startRead());
    ASSERT_TRUE(peer.send(c.message));
    ++n;
    ASSERT_TRUE(pumpUntil([&] { return gSeen.reads == n; }));
    EXPECT_EQ(gSeen.readErrors.back(), 0u);  // the routine sees success; the result tells the truth
    EXPECT_EQ(gSeen.readResults.back(), c.result);
    EXPECT_EQ(std::vector<uint8_t>(in, in + 61), c.report);
    EXPECT_TRUE(tether.checkLink());
  }
}

TEST_F(TetherTest, SecondReadWhilePendingStartsNothingAndFillsTheNewestBuffer) {
  ASSERT_TRUE(openPeer());
  uint8_t first[61], second[61];
  std::fill(first, first + 61, 0xEE);
  std::fill(second, second + 61, 0xEE);
  bool p1 = false, p2 = false;
  ASSERT_TRUE(tether.receiveReport(first, 61, readRoutine, &p1));
  EXPECT_EQ(platform::alertableWait(0), 0u);  // nothing arrived: no routine
  ASSERT_TRUE(tether.receiveReport(second, 61, readRoutine, &p2));
  EXPECT_TRUE(p1 && p2);
  ASSERT_TRUE(peer.sendText("7,C,120"));
  ASSERT_TRUE(peer.sendText("8,C,121"));
  ASSERT_TRUE(pumpUntil([] { return gSeen.reads == 1; }));
  EXPECT_EQ(std::vector<uint8_t>(second, second + 61), reportOf("7,C,120"));
  EXPECT_EQ(std::vector<uint8_t>(first, first + 61), std::vector<uint8_t>(61, 0));  // handed over, then cleared
  // One read was started, so the second message waits for the next read.
  EXPECT_EQ(platform::alertableWait(0), 0u);
  EXPECT_EQ(gSeen.reads, 1);
  ASSERT_TRUE(startRead());
  ASSERT_TRUE(pumpUntil([] { return gSeen.reads == 2; }));
  EXPECT_EQ(std::vector<uint8_t>(in, in + 61), reportOf("8,C,121"));
}

TEST_F(TetherTest, WritesThatWouldBlockWaitInOrderAndTheQueueIsBounded) {
  ASSERT_TRUE(openPeer());
  // The peer reads nothing, so the socket fills and a write stays pending.
  int sent = 0;
  while (sent < 5000) {
    ASSERT_TRUE(send("T" + std::to_string(sent) + "#"));
    ++sent;
    platform::alertableWait(0);
    if (gSeen.writes < sent) break;
  }
  ASSERT_LT(gSeen.writes, sent) << "the socket never filled";
  int completedBefore = gSeen.writes;
  // Up to 64 more wait behind the pending one; each caller buffer is free at once.
  int queued = 0;
  while (send("Q" + std::to_string(queued) + "#")) ++queued;
  EXPECT_EQ(queued, 64);
  EXPECT_NE(takeError(tether).find("64 reports already wait"), std::string::npos);
  EXPECT_EQ(gSeen.writes, completedBefore);

  // The peer catches up: everything arrives once, in order.
  std::vector<std::string> got;
  ASSERT_TRUE(pumpUntil([&] {
    std::vector<uint8_t> m;
    while (peer.receive(m, 0)) {
      std::string t;
      for (size_t i = 1; i < m.size() && m[i]; ++i) t += static_cast<char>(m[i]);
      got.push_back(t);
    }
    return gSeen.writes == sent + queued;
  }));
  ASSERT_EQ(got.size(), static_cast<size_t>(sent + queued));
  for (int i = 0; i < sent; ++i) EXPECT_EQ(got[static_cast<size_t>(i)], "T" + std::to_string(i) + "#");
  for (int i = 0; i < queued; ++i) EXPECT_EQ(got[static_cast<size_t>(sent + i)], "Q" + std::to_string(i) + "#");
  for (DWORD e : gSeen.writeErrors) EXPECT_EQ(e, 0u);
}

TEST_F(TetherTest, PeerClosingEndsTheLinkWithATextAndFailsThePendingRead) {
  ASSERT_TRUE(openPeer());
  ASSERT_TRUE(startRead());
  peer.closeConnection();
  ASSERT_TRUE(pumpUntil([] { return gSeen.reads == 1; }));
  EXPECT_EQ(gSeen.readErrors[0], ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_FALSE(tether.checkLink());
  std::string err = takeError(tether);
  EXPECT_NE(err.find(peer.path()), std::string::npos) << err;
  EXPECT_NE(err.find("closed"), std::string::npos) << err;
  // Reads on the dead link stay pending (the caller's wait paces it); nothing new is raised.
  ASSERT_TRUE(startRead());
  EXPECT_EQ(platform::alertableWait(0), 0u);
  EXPECT_FALSE(tether.checkLink());
  EXPECT_EQ(tether.getErrStrLen(), 0);
  // A write is refused, with a text.
  auto r = reportOf("X#");
  bool pending = false;
  EXPECT_FALSE(tether.sendReport(r.data(), 61, writeRoutine, &pending));
  EXPECT_FALSE(pending);
  EXPECT_NE(takeError(tether).find("not connected"), std::string::npos);
}

TEST_F(TetherTest, PeerClosingInTheMiddleOfAWriteFailsItWithoutASignal) {
  ASSERT_TRUE(openPeer());
  int sent = 0;
  while (sent < 5000) {
    ASSERT_TRUE(send("T#"));
    ++sent;
    platform::alertableWait(0);
    if (gSeen.writes < sent) break;
  }
  ASSERT_LT(gSeen.writes, sent);
  ASSERT_TRUE(send("behind#"));  // queued behind the blocked one
  peer.closeConnection();        // would raise SIGPIPE on a plain write
  ASSERT_TRUE(pumpUntil([&] { return gSeen.writes == sent + 1; }));
  EXPECT_EQ(gSeen.writeErrors[static_cast<size_t>(sent - 1)], ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(gSeen.writeErrors.back(), ERROR_DEVICE_NOT_CONNECTED);
  // The loss is seen once the device library's reader has reached the end of what the peer sent.
  EXPECT_TRUE(pumpUntil([&] { return !tether.checkLink(); }));
  // The device library's reader may see the peer go before the write does; either names the peer.
  std::string err = takeError(tether);
  EXPECT_TRUE(err.find("pipe " + peer.path() + ": write") != std::string::npos ||
              err.find("pipe " + peer.path() + ": read") != std::string::npos)
      << err;
}

// A connection that fails on our side (a read or a write of ours fails, the peer still there) stops the
// reader where it failed: what the ring holds is still handed over, and every report left in the socket,
// which the close discards, is counted and told. Every report the peer sent is one or the other.
TEST_F(TetherTest, ConnectionThatFailsOnOurSideTellsWhatItDropped) {
  struct Row {
    const char* what;
    platform::Sys kind;
    int before;  // reports taken into the ring before the failure
    int after;   // reports the peer sends once the failure is armed
  } rows[] = {
      {"a read fails, the ring empty", platform::Sys::Recv, 0, 5},
      {"a read fails behind reports in the ring", platform::Sys::Recv, 4, 6},
      {"a write fails", platform::Sys::Send, 3, 7},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    gSeen = Seen{};
    CRawPeer peer;
    ASSERT_TRUE(tether.init("pipe", peer.path().c_str()));
    ASSERT_TRUE(peer.accept());
    platform::CScopedFaultTable faults;
    int seq = 0;
    for (int i = 0; i < r.before; ++i) ASSERT_TRUE(peer.sendText(std::to_string(++seq) + ",BAT,1"));
    // The reader has read at least as often as there are reports (some reads may have found nothing yet).
    ASSERT_TRUE(pumpUntil([&] { return faults.calls(platform::Sys::Recv) >= static_cast<uint64_t>(r.before); }));
    if (r.kind == platform::Sys::Send) {
      faults.failNext(platform::Sys::Send, EIO);
      ASSERT_TRUE(send("A#"));
      ASSERT_TRUE(pumpUntil([] { return gSeen.writes == 1; }));
      EXPECT_EQ(gSeen.writeErrors[0], ERROR_DEVICE_NOT_CONNECTED);
    } else {
      // Every read from the next on, until healed: a read the reader starts while this is being armed
      // may go ahead, and the one after it fails instead.
      faults.failNext(platform::Sys::Recv, EIO, 0);
    }
    for (int i = 0; i < r.after; ++i) ASSERT_TRUE(peer.sendText(std::to_string(++seq) + ",BAT,1"));
    if (r.kind == platform::Sys::Recv) {
      ASSERT_TRUE(pumpUntil([&] { return faults.failures(platform::Sys::Recv) >= 1; }));
    }
    // As the link takes them once the connection has ended: at once, in order, until the loss is seen.
    std::vector<long> handed;
    ASSERT_TRUE(pumpUntil([&] {
      uint8_t buf[61];
      DWORD result = 0;
      while (tether.takeReportAfterEnd(buf, 61, result)) handed.push_back(std::strtol(reinterpret_cast<char*>(buf) + 1, nullptr, 10));
      return !tether.checkLink();
    }));
    faults.healAll();
    const std::string failure = takeError(tether);
    EXPECT_NE(failure.find("pipe " + peer.path() + ": "), std::string::npos) << failure;
    EXPECT_EQ(failure.find("dropped"), std::string::npos) << failure;
    tether.exit(false);
    const std::string told = takeError(tether);
    const size_t at = told.find("closed with ");
    const long dropped = at == std::string::npos ? 0 : std::strtol(told.c_str() + at + 12, nullptr, 10);
    // The reader may have looked in vain between the reports before (a read that would block counts as a
    // call), so not all of them need be in the ring when the failure is armed: those left in the socket
    // are told with the rest. At least one is in the ring, and it is handed over.
    if (r.before > 0) {
      EXPECT_GE(handed.size(), 1u);
    }
    for (size_t i = 0; i < handed.size(); ++i) EXPECT_EQ(handed[i], static_cast<long>(i + 1)) << "out of order";
    EXPECT_EQ(static_cast<long>(handed.size()) + dropped, seq) << "handed over " << handed.size() << "; told: " << told;
    EXPECT_GT(dropped, 0) << told;
    EXPECT_NE(told.find("not yet read; they were dropped"), std::string::npos) << told;
  }
}

TEST_F(TetherTest, ExitCancelsEverythingInFlight) {
  ASSERT_TRUE(openPeer());
  ASSERT_TRUE(startRead());
  ASSERT_TRUE(send("A#"));  // completes at once, its routine is queued
  ASSERT_TRUE(peer.sendText("1,*"));
  std::vector<uint8_t> m;
  ASSERT_TRUE(peer.receive(m));
  EXPECT_TRUE(tether.exit(true));
  EXPECT_FALSE(tether.checkLink());
  platform::FakeClock fake;
  platform::ScopedClock scoped(fake);
  EXPECT_EQ(platform::alertableWait(300), 0u);
  EXPECT_EQ(gSeen.writes, 0);
  EXPECT_EQ(gSeen.reads, 0);
}

TEST_F(TetherTest, ReadAskedForWithNoDeviceWaitsAndStartsWhenTheDeviceOpens) {
  // No device: the read is pending with no completion, so the caller's 200 ms wait paces the cycle.
  ASSERT_TRUE(startRead());
  {
    platform::FakeClock fake;
    platform::ScopedClock scoped(fake);
    EXPECT_EQ(platform::alertableWait(200), 0u);
    EXPECT_EQ(fake.now(), 200u);
  }
  ASSERT_TRUE(startRead());  // asked again by the next cycle: still the one read
  ASSERT_TRUE(openPeer());
  ASSERT_TRUE(peer.sendText("3,*"));
  ASSERT_TRUE(pumpUntil([] { return gSeen.reads == 1; }));
  EXPECT_EQ(std::vector<uint8_t>(in, in + 61), reportOf("3,*"));
}

TEST_F(TetherTest, OpeningTheSameHealthyAddressAgainKeepsTheConnection) {
  ASSERT_TRUE(openPeer());
  ASSERT_TRUE(tether.init("pipe", peer.path().c_str()));  // the link opens twice at start
  ASSERT_TRUE(send("same#"));
  std::vector<uint8_t> m;
  ASSERT_TRUE(peer.receive(m));
  EXPECT_EQ(m, reportOf("same#"));
}

TEST_F(TetherTest, BadBuffersAreRefusedWithAText) {
  ASSERT_TRUE(openPeer());
  bool pending = false;
  EXPECT_FALSE(tether.sendReport(nullptr, 61, writeRoutine, &pending));
  EXPECT_FALSE(tether.receiveReport(in, 0, readRoutine, &pending));
  EXPECT_FALSE(pending);
  EXPECT_NE(takeError(tether).find("bad report buffer"), std::string::npos);
}

}  // namespace
