// The device library's inbound ring: reports are taken from the transport as they arrive, also while
// nobody reads, and handed out one per receiveReport in arrival order; a burst of 4096 at one report per
// millisecond loses nothing, also behind a device buffer of 64 that overwrites its oldest, and a ring that
// overflows drops its oldest and says how many, once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/faults.h"
#include "sim/sim_runner.h"
#include "support/support.h"
#include "tether/tether_fixture.h"
#include "tether/transport.h"

using namespace tethertest;

namespace {

/// The next device opened with goneAtWrite starts with its reader held in its first read.
std::atomic<bool> gStallReads{false};

/// A device whose own buffer holds `capacity` reports (0: any number) and overwrites its oldest when full,
/// as the kernel's HID ring does; its producer sends `count` reports "<seq>,BAT,1", one per `everyMs`
/// (0: all at once). With `hangsUp`, the peer ends the connection after its last report. With
/// `goneAtWrite`, all of them are already waiting and a write of ours has found the peer closed.
class CBufferedDevice : public CTransport {
 public:
  CBufferedDevice(size_t cap, int count, int everyMs, bool hangsUp = false, bool goneAtWrite = false)
      : capacity(cap), endsAfterLast(hangsUp || goneAtWrite) {
    if (goneAtWrite) {
      for (int i = 1; i <= count; ++i) buffer.push_back(std::to_string(i) + ",BAT,1");
      produced = true;
      ended = true;
      closedOnWrite = true;
      stallReads = gStallReads.load();
      return;
    }
    producer = std::thread([this, count, everyMs] {
      for (int i = 1; i <= count && !stopping; ++i) {
        {
          std::lock_guard<std::mutex> g(m);
          if (capacity && buffer.size() >= capacity) {
            buffer.pop_front();
            ++overwritten;
          }
          buffer.push_back(std::to_string(i) + ",BAT,1");
          wake.signal();
        }
        if (everyMs) std::this_thread::sleep_for(std::chrono::milliseconds(everyMs));  // the device's pacing
      }
      std::lock_guard<std::mutex> g(m);
      produced = true;
      wake.signal();  // so the reader asks once more and finds the end
    });
  }
  ~CBufferedDevice() override { close(); }

  bool startWrite(const uint8_t*, size_t, Done, std::string& err) override {
    err = "this device takes no reports";
    return false;
  }
  bool startRead(uint8_t*, size_t, Done, std::string& err) override {
    err = "read through readNow only";
    return false;
  }
  bool connected() override { return !ended; }
  bool peerClosedOnWrite() override { return closedOnWrite; }
  std::string failureText() override { return ended ? "buffered: the peer closed the connection" : ""; }
  void close() override {
    stopping = true;
    if (producer.joinable()) producer.join();
  }
  msgsock::Handle inputHandle() override { return wake.handle(); }
  bool canReadNow() const override { return true; }
  platform::Io readNow(uint8_t* buf, size_t cap, size_t& fullLen) override {
    // A reader the system has not let run for a while (a loaded machine): it stays in its read.
    while (stallReads) {
      stalled = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::lock_guard<std::mutex> g(m);
    if (buffer.empty()) {
      wake.drain();
      // Every report has been taken and handed on: the reader only asks again after it stored the last.
      if (produced) drained = true;
      if (produced && endsAfterLast) {
        ended = true;
        return platform::Io::Closed;
      }
      return platform::Io::WouldBlock;
    }
    std::vector<uint8_t> r = reportOf(buffer.front());
    buffer.pop_front();
    fullLen = r.size();
    std::copy_n(r.begin(), std::min(cap, r.size()), buf);
    return platform::Io::Done;
  }

  std::atomic<bool> drained{false};
  std::atomic<int> overwritten{0};
  std::atomic<bool> ended{false};
  std::atomic<bool> closedOnWrite{false};
  std::atomic<bool> stallReads{false};
  std::atomic<bool> stalled{false};

 private:
  size_t capacity;
  bool endsAfterLast;
  std::mutex m;
  std::deque<std::string> buffer;
  msgsock::CWakeup wake;
  std::thread producer;
  std::atomic<bool> stopping{false}, produced{false};
};

CBufferedDevice* gDevice = nullptr;
int gOpens = 0;

class InboundRing : public ::testing::Test {
 protected:
  void SetUp() override {
    gSeen = Seen{};
    gTetherUnderTest = &tether;
  }
  void TearDown() override {
    tether.exit(true);
    gTetherUnderTest = nullptr;
    unregisterTransport("buffered");
    gDevice = nullptr;
  }
  void openBuffered(size_t capacity, int count, int everyMs, bool hangsUp = false, bool goneAtWrite = false) {
    registerTransport("buffered", [=](const std::string&, const std::string&, std::string&) {
      auto d = std::make_unique<CBufferedDevice>(capacity, count, everyMs, hangsUp, goneAtWrite);
      gDevice = d.get();
      ++gOpens;
      return std::unique_ptr<CTransport>(std::move(d));
    });
    ASSERT_TRUE(tether.init("buffered", "x")) << takeError(tether);
  }

  /// The payload of the next report, through receiveReport and the alertable wait.
  std::string readOne() {
    bool pending = false;
    if (!tether.receiveReport(in, 61, readRoutine, &pending)) return "(refused)";
    const int before = gSeen.reads;
    if (!pumpUntil([&] { return gSeen.reads > before; })) return "(none)";
    std::string text;
    for (int k = 1; k < 61 && in[k]; ++k) text += static_cast<char>(in[k]);
    return text;
  }
  /// The sequence numbers of the next n reports.
  std::vector<long> readSequences(int n) {
    std::vector<long> out;
    for (int i = 0; i < n; ++i) out.push_back(std::strtol(readOne().c_str(), nullptr, 10));
    return out;
  }
  static std::vector<long> consecutive(long from, int n) {
    std::vector<long> v;
    for (int i = 0; i < n; ++i) v.push_back(from + i);
    return v;
  }

  CTether tether;
  uint8_t in[61] = {};
};

TEST_F(InboundRing, BurstBehindASixtyFourReportDeviceBufferArrivesWholeAndInOrder) {
  openBuffered(64, 4096, 1);
  // Nobody reads while the burst runs: the device library drains the device by itself.
  ASSERT_TRUE(pumpUntil([] { return gDevice->drained.load(); }, 60000));
  EXPECT_EQ(gDevice->overwritten.load(), 0) << "the device's own buffer overflowed";
  EXPECT_EQ(readSequences(4096), consecutive(1, 4096));
  EXPECT_EQ(takeError(tether).find("lost"), std::string::npos);
  EXPECT_FALSE(tether.reportsWaiting());
}

TEST_F(InboundRing, FullRingDropsTheOldestAndSaysHowManyOnce) {
  openBuffered(0, 4096 + 100, 0);
  ASSERT_TRUE(pumpUntil([] { return gDevice->drained.load(); }, 60000));
  EXPECT_EQ(readSequences(1), (std::vector<long>{101}));
  const std::string told = takeError(tether);
  EXPECT_NE(told.find("the ring of 4096 reports was full; the 100 oldest were lost"), std::string::npos) << told;
  EXPECT_EQ(readSequences(4095), consecutive(102, 4095));
  EXPECT_EQ(takeError(tether), "") << "told once";
}

TEST_F(InboundRing, ConnectionThatEndsHandsOverEveryReportBeforeItsLossIsSeen) {
  openBuffered(0, 50, 0, true);
  ASSERT_TRUE(pumpUntil([] { return gDevice->ended.load(); }));
  EXPECT_TRUE(tether.connectionEnded());
  for (int i = 1; i <= 50; ++i) {
    ASSERT_TRUE(tether.checkLink()) << "the loss is seen with report " << i << " still to be read";
    ASSERT_EQ(readSequences(1), (std::vector<long>{i}));
  }
  EXPECT_FALSE(tether.checkLink());
  EXPECT_TRUE(tether.connectionEnded());
  EXPECT_NE(takeError(tether).find("buffered: the peer closed the connection"), std::string::npos);
  // Reopening the same address now makes a new connection rather than keeping the ended one.
  const int opens = gOpens;
  ASSERT_TRUE(tether.init("buffered", "x"));
  EXPECT_EQ(gOpens, opens + 1);
}

TEST_F(InboundRing, ConnectionThatFailsOnOurSideStopsTakingReports) {
  openBuffered(0, 100000, 0);  // a CU that goes on sending, faster than anyone reads
  ASSERT_TRUE(pumpUntil([&] { return tether.reportsWaiting(); }));
  gDevice->ended = true;  // a write failed, say: the connection is over although reports still come
  // What the ring holds is read, and nothing more.
  size_t read = 0;
  while (tether.checkLink() && read <= 4096 + 1) {
    readOne();
    ++read;
  }
  EXPECT_FALSE(tether.checkLink()) << "the loss is never seen while the peer goes on sending";
}

// A write that found the peer closed ends the connection before the reader has taken anything: what the
// peer sent before it closed is still taken, every report of it, and only then is the loss seen.
TEST_F(InboundRing, AWriteThatFoundThePeerClosedStillHandsOverWhatItSentBefore) {
  openBuffered(0, 50, 0, false, true);
  ASSERT_TRUE(pumpUntil([] { return gDevice->drained.load(); })) << "the reader took nothing";
  EXPECT_TRUE(tether.connectionEnded());
  for (int i = 1; i <= 50; ++i) {
    ASSERT_TRUE(tether.checkLink()) << "the loss is seen with report " << i << " still to be read";
    ASSERT_EQ(readSequences(1), (std::vector<long>{i}));
  }
  EXPECT_FALSE(tether.checkLink());
}

// The same, with the reader lagging behind (held in its read) when the write finds the peer gone: the
// ring is empty, but the loss waits until the reader has reached the end, and nothing is lost.
TEST_F(InboundRing, AReaderThatLagsBehindAWriteThatFoundThePeerClosedStillHandsOverEverything) {
  gStallReads = true;
  openBuffered(0, 50, 0, false, true);
  gStallReads = false;
  ASSERT_TRUE(pumpUntil([] { return gDevice->stalled.load(); }));
  EXPECT_TRUE(tether.connectionEnded());
  EXPECT_FALSE(tether.reportsWaiting());
  EXPECT_TRUE(tether.checkLink()) << "the loss is seen while the reader has not reached the end";
  gDevice->stallReads = false;
  std::vector<long> got;
  while (tether.checkLink() && got.size() <= 50) got.push_back(std::strtol(readOne().c_str(), nullptr, 10));
  EXPECT_EQ(got, consecutive(1, 50));
  EXPECT_FALSE(tether.checkLink());
  EXPECT_EQ(takeError(tether).find("dropped"), std::string::npos);
}

// A connection that fails on our side while the reader waits for input with nothing to take: the reader
// is told to look again, so the loss is seen at once rather than at the peer's next report.
TEST_F(InboundRing, ConnectionThatFailsOnOurSideWhileTheReaderWaitsIsSeenLost) {
  openBuffered(0, 0, 0);
  ASSERT_TRUE(pumpUntil([] { return gDevice->drained.load(); }));
  gDevice->ended = true;
  EXPECT_TRUE(pumpUntil([&] { return !tether.checkLink(); }, 5000));
}

TEST_F(InboundRing, CloseTellsWhatTheRingDroppedAndWhatNobodyRead) {
  openBuffered(0, 4096 + 100, 0);
  ASSERT_TRUE(pumpUntil([] { return gDevice->drained.load(); }, 60000));
  tether.exit(false);
  const std::string told = takeError(tether);
  EXPECT_NE(told.find("the ring of 4096 reports was full; the 100 oldest were lost"), std::string::npos) << told;
  EXPECT_NE(told.find("closed with 4096 reports not yet read; they were dropped"), std::string::npos) << told;
}

TEST_F(InboundRing, HeldReadsWaitUntilReleased) {
  tether.holdReadsUntilReleased(true);
  openBuffered(0, 3, 0);
  ASSERT_TRUE(pumpUntil([] { return gDevice->drained.load(); }));
  bool pending = false;
  ASSERT_TRUE(tether.receiveReport(in, 61, readRoutine, &pending));
  EXPECT_FALSE(pumpUntil([] { return gSeen.reads > 0; }, 300)) << "a held read completed";
  EXPECT_TRUE(tether.reportsWaiting());
  tether.releaseReads();
  ASSERT_TRUE(pumpUntil([] { return gSeen.reads > 0; }));
  EXPECT_EQ(std::strtol(reinterpret_cast<const char*>(in) + 1, nullptr, 10), 1);
  EXPECT_EQ(readSequences(2), (std::vector<long>{2, 3}));
}

/// What a device with a reader that can be held inside its read saw; owned by the test, so that it is
/// still there to look at after the device library has closed and freed the device.
struct CHeldReaderState {
  std::atomic<bool> hold{false};
  std::atomic<bool> reading{false};
  std::atomic<int> reads{0};
  std::atomic<bool> closed{false};
  std::atomic<bool> closedWhileReading{false};
  std::atomic<bool> readAfterClose{false};
};

/// A device that never has a report: its reader waits on a handle nobody signals.
class CHeldReader : public CTransport {
 public:
  explicit CHeldReader(CHeldReaderState& s) : state(s) {}
  bool startWrite(const uint8_t*, size_t, Done, std::string& err) override {
    err = "this device takes no reports";
    return false;
  }
  bool startRead(uint8_t*, size_t, Done, std::string& err) override {
    err = "read through readNow only";
    return false;
  }
  bool connected() override { return true; }
  void close() override {
    if (state.reading) state.closedWhileReading = true;
    state.closed = true;
  }
  msgsock::Handle inputHandle() override { return input.handle(); }
  bool canReadNow() const override { return true; }
  platform::Io readNow(uint8_t*, size_t, size_t&) override {
    if (state.closed) state.readAfterClose = true;
    state.reading = true;
    ++state.reads;
    while (state.hold) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    state.reading = false;
    return platform::Io::WouldBlock;
  }

 private:
  CHeldReaderState& state;
  msgsock::CWakeup input;
};

// The reader thread is stopped before its device closes, whatever the stop meets: a wait for it that runs
// out while it is still inside a read (a loaded machine), or a wake-up that cannot be signalled. The
// device is never closed under a read nor read after its close, and no thread is left behind.
TEST(InboundReaderStop, TheDeviceClosesOnlyAfterTheReaderHasEnded) {
  struct Row {
    const char* what;
    platform::Sys kind;
    uint64_t times;  // 0: until healed
    bool heldInRead;
  } rows[] = {
      {"the wait for the reader runs out while it reads", platform::Sys::ThreadWait, 1, true},
      {"its wake-up cannot be signalled", platform::Sys::Write, 0, false},
  };
  // What lives for the process once a thread has started (a sanitizer's own thread) is there before counting.
  std::thread([] {}).join();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const size_t threads = testsupport::threadCount();
    CHeldReaderState state;
    registerTransport("held", [&state](const std::string&, const std::string&, std::string&) {
      return std::unique_ptr<CTransport>(std::make_unique<CHeldReader>(state));
    });
    {
      CTether tether;
      state.hold = r.heldInRead;
      ASSERT_TRUE(tether.init("held", "x")) << takeError(tether);
      ASSERT_TRUE(testsupport::waitFor([&] { return state.reads.load() > 0 && state.reading == r.heldInRead; }));
      platform::CScopedFaultTable faults;
      faults.failNext(r.kind, EAGAIN, r.times);
      std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        state.hold = false;
      });
      tether.exit(true);
      release.join();
      faults.healAll();
      EXPECT_GE(faults.failures(r.kind), 1u);
    }
    EXPECT_TRUE(state.closed);
    EXPECT_FALSE(state.closedWhileReading) << "closed while its reader was still inside a read";
    EXPECT_FALSE(state.readAfterClose) << "read after its close";
    EXPECT_TRUE(testsupport::waitFor([&] { return testsupport::threadCount() == threads; }, 5000))
        << threads << " threads before, " << testsupport::threadCount() << " after";
    unregisterTransport("held");
  }
}

/// The simulated CU with its back-pressure off loses any report the host's side cannot take at once.
class InboundRingSim : public InboundRing, public ::testing::WithParamInterface<const char*> {};

TEST_P(InboundRingSim, BurstFromACUWithoutBackPressureLosesNothing) {
  std::unique_ptr<sim::CSimRunner> ownCU;
  sim::CSimRunner* cu = nullptr;
  if (std::string(GetParam()) == "sim") {
    ASSERT_TRUE(tether.init("sim", "korvan")) << takeError(tether);
    cu = tether.simulatedCU();
  } else {
    sim::CSimOptions options;
    sim::CSimOptions::forModel("korvan", options);
    std::string err;
    ownCU = sim::CSimRunner::start(options, {}, err);
    ASSERT_NE(ownCU, nullptr) << err;
    const std::string path = testsupport::pipeAddress(testsupport::tempDir());
    ASSERT_TRUE(ownCU->listen(path, err)) << err;
    ASSERT_TRUE(tether.init("pipe", path.c_str())) << takeError(tether);
    cu = ownCU.get();
  }
  ASSERT_NE(cu, nullptr);
  ASSERT_TRUE(cu->waitUntil([](const sim::CSimEngine& e) { return e.connected(); }, 10000));
  cu->setHeartbeat(0);
  cu->setHoldBack(false);
  uint64_t sentBefore = 0;
  cu->inspect([&](const sim::CSimEngine& e) { sentBefore = e.framesSent(); });
  // Whatever the CU sent before the burst is read first.
  for (uint64_t i = 0; i < sentBefore; ++i) readOne();

  cu->burst("BAT,1", 4096);
  ASSERT_TRUE(cu->waitUntil(
      [&](const sim::CSimEngine& e) { return e.framesSent() + e.framesLost() >= sentBefore + 4096; }, 60000));
  uint64_t lost = 0;
  cu->inspect([&](const sim::CSimEngine& e) { lost = e.framesLost(); });
  EXPECT_EQ(lost, 0u) << "the CU could not hand over every report";

  std::vector<long> seqs = readSequences(4096);
  EXPECT_EQ(seqs, consecutive(seqs.front(), 4096));
  EXPECT_EQ(takeError(tether).find("lost"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Transports, InboundRingSim, ::testing::Values("sim", "pipe"));

}  // namespace
