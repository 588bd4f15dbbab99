// End to end through the library's entry points, the pipe transport and the simulated CU: link up and
// the reset text, texts arriving whole and in order, link loss and the resend of the latest settings, the
// version request, clean shutdown over repeated init/exit, bad input from the device, and the trace of it all.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <stdlib.h>
#if defined(_WIN32)
#include <windows.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/running_system.h"
#include "api/worker.h"
#include "commands/registry.h"
#include "cuif/cuif.h"
#include "link/link.h"
#include "sim/sim_runner.h"
#include "support/support.h"
#include "platform/faults.h"
#include "platform/msgsock.h"

inline void PrintTo(const CEvent& e, std::ostream* os) { *os << "(" << e.code << ", " << e.value << ")"; }

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint32_t WAIT_MS = 20000;  // generous bound of every wait; the waits end as soon as they can

const int32_t CMD_CC = 10, CMD_V = 11, CMD_M = 12, CMD_TXT = 13;

std::string definitions(const std::string& target, const std::string& socketPath) {
  return "[TARGET]\nname=" + target + "\nvid=pipe\npid=" + socketPath +
         "\ncmd_cnt=4\n"
         "[COMMANDS]\n"
         "cmd_000_name=CC\ncmd_000_id=10\ncmd_000_fmt=CC,<arg0>\ncmd_000_arg0_type=int\n"
         "cmd_001_name=V\ncmd_001_id=11\ncmd_001_fmt=V,<arg0>,<arg1>\ncmd_001_arg0_type=int\n"
         "cmd_001_arg1_type=int\n"
         "cmd_002_name=M\ncmd_002_id=12\ncmd_002_fmt=M,<arg0>\ncmd_002_arg0_type=int\n"
         "cmd_003_name=TXT\ncmd_003_id=13\ncmd_003_fmt=TXT,<arg0>\ncmd_003_arg0_type=char_string\n";
}

int32_t send(int32_t id, int32_t a) { return cuif_sendToCU(id, &a, nullptr, nullptr, nullptr); }
int32_t send(int32_t id, int32_t a, int32_t b) { return cuif_sendToCU(id, &a, &b, nullptr, nullptr); }
int32_t sendText(const std::string& s) { return cuif_sendToCU(CMD_TXT, s.c_str(), nullptr, nullptr, nullptr); }

using testsupport::handleCount;
using testsupport::threadCount;

/// A wait of this suite's length.
bool waitFor(const std::function<bool()>& pred, uint32_t ms = WAIT_MS) { return testsupport::waitFor(pred, ms); }

class LinkEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    CCommandRegistry::getInstance().resetForTesting();
    dir = testsupport::tempDir();
    socketPath = testsupport::pipeAddress(dir);
  }

  void TearDown() override {
    cuif_exit();
    runner.reset();
    CCommandRegistry::getInstance().resetForTesting();
  }

  void startCU(uint32_t heartbeatMs, const std::string& model = "generic") {
    sim::CSimOptions options;
    if (model != "generic") {
      ASSERT_TRUE(sim::CSimOptions::forModel(model, options));
    }
    options.heartbeatMs = heartbeatMs;
    std::string err;
    runner = sim::CSimRunner::start(options, {}, err);
    ASSERT_TRUE(runner) << err;
    ASSERT_TRUE(runner->listen(socketPath, err)) << err;
  }

  std::string writeDefinitions(const std::string& target, const std::string& more = "") {
    return testsupport::writeFile(dir, "link.ini", definitions(target, socketPath) + more);
  }

  /// Starts the library against the CU and waits for link up.
  void startHost(const std::string& target) {
    ASSERT_EQ(cuif_init(writeDefinitions(target).c_str()), 1);
    ASSERT_TRUE(waitEvent(EV_LINK_UP));
  }

  /// Pops events until one with this code (and, for link up, the value 0) has come; all popped are kept.
  bool waitEvent(int32_t code, uint32_t ms = WAIT_MS) {
    return waitFor(
        [&] {
          int32_t value = 0;
          for (int32_t c = cuif_getEvent(value); c != EV_NO_EVENT && c != 0; c = cuif_getEvent(value)) {
            seen.push_back({c, value});
            if (c == code && (code != EV_LINK_UP || value == 0)) return true;
          }
          return false;
        },
        ms);
  }

  std::vector<std::string> textsFrom(size_t index) {
    std::vector<std::string> out;
    auto all = runner->texts();
    for (size_t i = index; i < all.size(); ++i) out.push_back(all[i].text);
    return out;
  }

  bool waitTexts(size_t index, size_t count) {
    return runner->waitUntil([&](const sim::CSimEngine& e) { return e.texts().size() >= index + count; }, WAIT_MS);
  }

  std::string errorLog() {
    CManikinLink* link = CRuntime::getInstance().link();
    if (!link) return {};
    platform::CLockHolder g(*link->getLock());
    return link->errorLog;
  }

  /// Runs fn on the link's event queue under its lock.
  template <typename F>
  auto withEvents(F fn) {
    CManikinLink* link = CRuntime::getInstance().link();
    platform::CLockHolder g(*link->getLock());
    return fn(link->eventQueue);
  }

  uint64_t reportsReadByCU() {
    uint64_t n = 0;
    runner->inspect([&](const sim::CSimEngine& e) { n = e.reportsRead(); });
    return n;
  }

  std::string dir, socketPath;
  std::unique_ptr<sim::CSimRunner> runner;
  std::vector<CEvent> seen;
};

// A session of a decoded model over the real transport, traced to a file: the device's opening, each text
// queued (a command's with its id) before the report that carries it, each report read followed by the
// events it gave, the link's own events, and the closing at the end.
TEST_F(LinkEndToEnd, TraceFileHoldsTheSessionInOrder) {
  const std::string tracePath = dir + "/session.jsonl";
  ASSERT_EQ(testsupport::setVariable("CUIF_TRACE", tracePath.c_str()), 0);
  startCU(100);
  startHost("Korvan");
  ASSERT_EQ(testsupport::setVariable("CUIF_TRACE", nullptr), 0);  // read once, at the init
  ASSERT_EQ(send(CMD_M, 7), 1);
  ASSERT_EQ(cuif_sendText("BP,120,80#"), 1);
  ASSERT_TRUE(runner->waitForText("BP,120,80#", WAIT_MS));
  ASSERT_TRUE(waitEvent(EV_HEARTBEAT));
  cuif_exit();

  std::vector<std::string> lines;
  {
    const std::string text = testsupport::readFile(tracePath);
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
      lines.push_back(text.substr(at, end - at));
    }
  }
  ASSERT_GT(lines.size(), 5u);
  EXPECT_EQ(lines[0].rfind("{\"kind\":\"header\",\"format\":1,", 0), 0u) << lines[0];
  std::string escapedSocket;  // a named pipe's backslashes, as a JSON string holds them
  for (char c : socketPath) escapedSocket += c == '\\' ? std::string("\\\\") : std::string(1, c);
  EXPECT_NE(lines[0].find("\"model\":\"Korvan\",\"address\":\"pipe:" + escapedSocket + "\""), std::string::npos)
      << lines[0];
  const std::regex shape(R"re(\{"t":\d+\.\d{6},"kind":"([a-z]+)"(,"text":"((?:[^"\\]|\\.)*)")?.*\})re");
  auto kindOf = [&](size_t i, std::string* text = nullptr) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(lines[i], m, shape)) << lines[i];
    if (text) *text = m[3];
    return m[1].str();
  };
  auto firstFrom = [&](size_t from, const std::function<bool(size_t)>& pred) {
    for (size_t i = from; i < lines.size(); ++i) {
      if (pred(i)) return i;
    }
    return lines.size();
  };
  auto hasText = [&](const std::string& kind, const std::string& part) {
    return [&, kind, part](size_t i) {
      std::string text;
      return kindOf(i, &text) == kind && text.find(part) != std::string::npos;
    };
  };
  const size_t open = firstFrom(1, [&](size_t i) { return kindOf(i) == "open"; });
  ASSERT_LT(open, lines.size());
  EXPECT_EQ(firstFrom(1, [&](size_t i) { return kindOf(i) == "out" || kindOf(i) == "in"; }) > open, true)
      << "nothing crosses before the device opens";
  const size_t up = firstFrom(open, [&](size_t i) { return lines[i].find("\"name\":\"EV_LINK_UP\",\"value\":0") != std::string::npos; });
  EXPECT_LT(up, lines.size());
  const size_t command = firstFrom(up, [&](size_t i) { return lines[i].find("\"kind\":\"queued\",\"text\":\"M,7#\",\"id\":12}") != std::string::npos; });
  ASSERT_LT(command, lines.size());
  EXPECT_LT(firstFrom(command, hasText("out", "M,7#")), lines.size()) << "the command is written after it was queued";
  const size_t raw = firstFrom(command, [&](size_t i) { return lines[i].find("\"kind\":\"queued\",\"text\":\"BP,120,80#\"}") != std::string::npos; });
  ASSERT_LT(raw, lines.size()) << "the raw text queued, without an id";
  EXPECT_LT(firstFrom(raw, hasText("out", "BP,120,80#")), lines.size());
  // A heartbeat read, then its events, before anything else is read.
  const size_t beat = firstFrom(open, hasText("in", ",*"));
  ASSERT_LT(beat + 1, lines.size());
  EXPECT_NE(lines[beat + 1].find("\"kind\":\"event\""), std::string::npos) << lines[beat + 1];
  EXPECT_LT(firstFrom(beat, [&](size_t i) { return lines[i].find("\"name\":\"EV_HEARTBEAT\"") != std::string::npos; }),
            firstFrom(beat + 1, [&](size_t i) { return kindOf(i) == "in"; }));
  EXPECT_EQ(kindOf(lines.size() - 1), "closed") << "the device closes with the link";
}

TEST_F(LinkEndToEnd, LinkUpSendsTheResetFirstAndReportsLinkUp) {
  startCU(0);
  startHost("Generic");
  ASSERT_TRUE(runner->waitForText("SMD,7#", WAIT_MS));
  EXPECT_EQ(runner->texts().front().text, "SMD,7#");
  EXPECT_THAT(seen, testing::Contains(CEvent{EV_LINK_UP, 0}));
}

TEST_F(LinkEndToEnd, TextsArriveWholeAndInOrder) {
  startCU(0);
  startHost("Generic");
  ASSERT_TRUE(runner->waitForText("SMD,7#", WAIT_MS));
  size_t from = runner->texts().size();
  std::vector<std::string> sent;
  for (int i = 0; i < 300; ++i) {
    std::string arg = std::to_string(i) + std::string(static_cast<size_t>(i % 50), 'x');  // 6 to 58 bytes
    ASSERT_EQ(sendText(arg), 1);
    sent.push_back("TXT," + arg + "#");
  }
  ASSERT_TRUE(waitTexts(from, sent.size()));
  EXPECT_EQ(textsFrom(from), sent);
}

TEST_F(LinkEndToEnd, DropGivesLinkLostAndReconnectionResendsTheLatestSettings) {
  startCU(0);
  startHost("Generic");
  ASSERT_EQ(send(CMD_V, 3, 60), 1);
  ASSERT_EQ(send(CMD_CC, 4), 1);
  ASSERT_EQ(send(CMD_V, 3, 70), 1);
  ASSERT_EQ(send(CMD_M, 7), 1);
  ASSERT_EQ(sendText("last"), 1);
  ASSERT_TRUE(runner->waitForText("TXT,last#", WAIT_MS));
  size_t from = runner->texts().size();

  runner->dropFor(300);
  ASSERT_TRUE(waitEvent(EV_LINK_LOST));
  ASSERT_TRUE(waitEvent(EV_LINK_UP));
  ASSERT_TRUE(waitTexts(from, 5));
  EXPECT_EQ(textsFrom(from), (std::vector<std::string>{"SMD,7#", "CC,4#", "M,7#", "TXT,last#", "V,3,70#"}));
}

TEST_F(LinkEndToEnd, VersionRequestGoesOutWhenDue) {
  startCU(0, "korvan");
  startHost("Korvan");
  // The first request goes out at once; the CU's answer is a sign of life, so the next one is due more
  // than 4000 ms after it.
  ASSERT_TRUE(runner->waitForText("VER?#", WAIT_MS));
  size_t first = 0;
  auto texts = runner->texts();
  while (texts[first].text != "VER?#") ++first;
  ASSERT_TRUE(runner->waitForText("VER?#", WAIT_MS, first + 1));
  texts = runner->texts();
  size_t second = first + 1;
  while (texts[second].text != "VER?#") ++second;
  EXPECT_GT(texts[second].atMs - texts[first].atMs, 4000u);
}

TEST_F(LinkEndToEnd, NoVersionRequestWhileHeartbeatsArrive) {
  startCU(500, "korvan");
  startHost("Korvan");
  ASSERT_TRUE(runner->waitForText("VER?#", WAIT_MS));  // the first, before any sign of life
  uint32_t firstAt = 0;
  for (auto& t : runner->texts()) {
    if (t.text == "VER?#") firstAt = t.atMs;
  }
  // Watch the CU's own clock for 6000 ms: a request would be due after 4000 ms without heartbeats.
  auto requests = [](const sim::CSimEngine& e) {
    return std::count_if(e.texts().begin(), e.texts().end(), [](auto& t) { return t.text == "VER?#"; });
  };
  bool quiet = runner->waitUntil([&](const sim::CSimEngine&) { return runner->nowMs() - firstAt > 6000; }, WAIT_MS);
  ASSERT_TRUE(quiet);
  size_t count = 0;
  runner->inspect([&](const sim::CSimEngine& e) { count = static_cast<size_t>(requests(e)); });
  EXPECT_EQ(count, 1u);
}

TEST_F(LinkEndToEnd, ExitEndsTheWorkerAndLeavesNothingBehindOverRepeatedCycles) {
  startCU(0);
  const std::string ini = writeDefinitions("Generic");
  auto cycleOnce = [&] {
    ASSERT_EQ(cuif_init(ini.c_str()), 1);
    ASSERT_TRUE(waitEvent(EV_LINK_UP));
    ASSERT_EQ(send(CMD_CC, 1), 1);
    cuif_exit();
    EXPECT_EQ(CRuntime::getInstance().link(), nullptr);
    // The CU notices the closed connection, so its descriptor goes too.
    ASSERT_TRUE(runner->waitUntil([](const sim::CSimEngine& e) { return !e.connected(); }, WAIT_MS));
  };
  cycleOnce();  // first use sets up what lives for the process (definitions, per-thread wait state)
  const size_t threads = threadCount();
  const size_t fds = handleCount();
  const std::string fdKinds = testsupport::describeHandles();
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && !defined(_WIN32)
  const size_t heap = mallinfo2().uordblks;
#endif
  for (int i = 0; i < 10; ++i) {
    cycleOnce();
    EXPECT_TRUE(waitFor([&] { return threadCount() == threads; }))
        << "cycle " << i << ": " << threads << " threads before, " << threadCount() << " now";
    EXPECT_TRUE(waitFor([&] { return testsupport::handlesBackTo(fds); }))
        << "cycle " << i << ": " << fds << " handles before (" << fdKinds << "), " << handleCount() << " now ("
        << testsupport::describeHandles() << ")";
  }
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && !defined(_WIN32)
  // Ten cycles may leave allocator slack, not a link's worth of memory per cycle.
  EXPECT_LT(mallinfo2().uordblks, heap + 64 * 1024);
#endif
}

TEST_F(LinkEndToEnd, ExitWithoutADeviceEndsTheWorkerPromptly) {
  // Nothing listens at the path: the device stays absent and the worker keeps trying to open it.
  ASSERT_EQ(cuif_init(writeDefinitions("Generic").c_str()), 1);
  const size_t threads = threadCount();
  ASSERT_TRUE(waitEvent(EV_ERROR_LOGGED));  // the failed opens are logged: the worker is cycling
  const auto before = Clock::now();
  cuif_exit();
  EXPECT_LT(Clock::now() - before, 5s);
  EXPECT_TRUE(waitFor([&] { return threadCount() == threads - 1; }));
}

// ---- A host that does not keep up, a CU that stops reading ----

// 600 readings that the host leaves unread, then an oversized report whose line comes with a 1147: the
// host still finds link up first, then the newest readings without a gap, and the count of what went.
TEST_F(LinkEndToEnd, EventsLeftUnreadStayWithinTheLimitKeepLinkUpAndAreCounted) {
  startCU(0, "korvan");
  ASSERT_EQ(cuif_init(writeDefinitions("Korvan", "[LINK]\npacing=fast\n").c_str()), 1);
  ASSERT_TRUE(runner->waitForText("SMD,7#", WAIT_MS)) << "the link came up; its event waits unread";
  // Rising readings above the systolic limit give one event each, and never a cycle event.
  constexpr int READINGS = 600;  // more than the queue holds; Wine's pipes take some 30 a second
  for (int i = 1; i <= READINGS; ++i) runner->inject("C," + std::to_string(100 + i));
  size_t largest = 0;
  ASSERT_TRUE(waitFor([&] {
    return withEvents([&](const CEventQueue& q) {
      largest = std::max(largest, q.size());
      return std::find(q.begin(), q.end(), CEvent{EV_PRESSURE_READING, 100 + READINGS}) != q.end();
    });
  }, 3 * WAIT_MS));
  runner->sendOversized(100);
  ASSERT_TRUE(waitFor([&] { return errorLog().find("Read buffer too small") != std::string::npos; }));
  largest = std::max(largest, withEvents([](const CEventQueue& q) { return q.size(); }));
  EXPECT_LE(largest, QUEUE_LIMIT);

  waitEvent(EV_NO_EVENT, 0);  // everything queued by now
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), (CEvent{EV_LINK_UP, 0}));
  std::vector<int32_t> readings;
  for (const CEvent& e : seen) {
    if (e.code == EV_PRESSURE_READING) readings.push_back(e.value);
  }
  ASSERT_FALSE(readings.empty());
  EXPECT_EQ(readings.back(), 100 + READINGS);
  for (size_t i = 1; i < readings.size(); ++i) ASSERT_EQ(readings[i], readings[i - 1] + 1) << "a gap at " << i;
  EXPECT_THAT(seen, testing::Contains(CEvent{EV_ERROR_LOGGED, 0}));

  // The lines' counts cover every reading that went (the last line comes once the host has read the one
  // before it).
  const std::string head = "\r\nevent queue over 512 entries: the ";
  size_t told = 0;
  EXPECT_TRUE(waitFor([&] {
    told = 0;
    const std::string log = errorLog();
    for (size_t at = log.find(head); at != std::string::npos; at = log.find(head, at + 1)) {
      told += std::stoul(log.substr(at + head.size()));
    }
    return told >= READINGS - readings.size();
  })) << told << " told, " << READINGS - readings.size() << " readings went: " << errorLog();
}

// A CU that stops reading while the host has more texts for it than the connection holds: the readings it
// sends meanwhile reach the host while it is still not reading, the stalled write is said once, and every
// text arrives in order once the CU reads again.
TEST_F(LinkEndToEnd, CuThatStopsReadingHoldsNoEventBackAndLosesNoText) {
  startCU(0, "korvan");
  startHost("Korvan");
  ASSERT_TRUE(runner->waitForText("SMD,7#", WAIT_MS));
  ASSERT_TRUE(runner->waitForText("VER?#", WAIT_MS));
  const size_t from = runner->texts().size();
  runner->stallFor(5000);
  const uint64_t readBefore = reportsReadByCU();
  std::vector<std::string> sent;
  for (int i = 0; i < 480; ++i) sent.push_back("TXT," + std::to_string(i) + std::string(40, 's') + "#");
  std::vector<std::string> got;
  bool arrived = false, allSent = true, allArrived = false;
  uint64_t readSince = 0;
  // Standard output is the library's; the checks come once it is given back.
  testing::internal::CaptureStdout();
  for (const std::string& t : sent) allSent = sendText(t.substr(4, t.size() - 5)) == 1 && allSent;
  // Readings while the host's writes wait for the CU; each must come through without it reading.
  for (int i = 0; i < 10; ++i) {
    runner->inject("C," + std::to_string(150 + i));
    std::this_thread::sleep_for(100ms);
  }
  arrived = waitFor([&] {
    waitEvent(EV_NO_EVENT, 0);
    return std::find(seen.begin(), seen.end(), CEvent{EV_PRESSURE_READING, 159}) != seen.end();
  });
  readSince = reportsReadByCU() - readBefore;
  allArrived = waitFor([&] {
    got.clear();
    for (const std::string& t : textsFrom(from)) {
      if (t != "VER?#") got.push_back(t);
    }
    return got.size() >= sent.size();
  });
  const std::string out = testing::internal::GetCapturedStdout();

  EXPECT_TRUE(allSent);
  EXPECT_TRUE(arrived);
  EXPECT_EQ(readSince, 0u) << "the readings waited for the CU to read again";
  EXPECT_TRUE(allArrived);
  EXPECT_EQ(got, sent);
  size_t lines = 0;
  for (size_t at = out.find("error while"); at != std::string::npos; at = out.find("error while", at + 1)) ++lines;
  EXPECT_LE(lines, 1u) << out.substr(0, 2000);
  EXPECT_EQ(out.find("error while sending"), std::string::npos);
}

// ---- Bad input from the device ----

class BadInputEndToEnd : public LinkEndToEnd {
 protected:
  void SetUp() override {
    LinkEndToEnd::SetUp();
    startCU(0, "korvan");
    startHost("Korvan");
  }
  // "Q" gives (1143, 0): the link still decodes what comes after the bad report.
  void expectStillDecoding() {
    runner->inject("Q");
    EXPECT_TRUE(waitEvent(1143));
  }
};

TEST_F(BadInputEndToEnd, OversizedReportIsLoggedAndTheLinkGoesOn) {
  runner->sendOversized(100);
  ASSERT_TRUE(waitEvent(EV_ERROR_LOGGED));
  EXPECT_THAT(errorLog(), testing::HasSubstr("\r\nrecvCB: Read buffer too small (ERROR_MORE_DATA)"));
  expectStillDecoding();
  EXPECT_THAT(seen, testing::Not(testing::Contains(CEvent{EV_LINK_LOST, 0})));
}

TEST_F(BadInputEndToEnd, EmptyReportGivesNothing) {
  runner->sendEmpty();
  expectStillDecoding();
  EXPECT_THAT(seen, testing::Not(testing::Contains(CEvent{EV_ERROR_LOGGED, 0})));
  EXPECT_THAT(seen, testing::Not(testing::Contains(CEvent{EV_LINK_LOST, 0})));
}

TEST_F(BadInputEndToEnd, SixtyCharactersWithoutAZeroByteAreReadNoFurther) {
  runner->sendMalformed();
  expectStillDecoding();
  EXPECT_THAT(seen, testing::Not(testing::Contains(CEvent{EV_LINK_LOST, 0})));
}

// A peer of our own that takes one report and then hangs up while the host still has reports to write.
TEST_F(LinkEndToEnd, PeerClosingInTheMiddleOfWritesGivesLinkLost) {
  std::string err;
  msgsock::Handle listener = msgsock::listenAt(socketPath, err);
  ASSERT_NE(listener, msgsock::NO_HANDLE) << err;
  ASSERT_EQ(cuif_init(writeDefinitions("Generic").c_str()), 1);
  msgsock::Handle conn = msgsock::NO_HANDLE;
  ASSERT_TRUE(waitFor([&] { return (conn = msgsock::acceptFrom(listener, err)) != msgsock::NO_HANDLE; }));
  ASSERT_TRUE(waitEvent(EV_LINK_UP));
  for (int i = 0; i < 100; ++i) ASSERT_EQ(sendText(std::to_string(i) + std::string(50, 'y')), 1);
  uint8_t buf[61];
  size_t len = 0;
  ASSERT_TRUE(waitFor([&] { return msgsock::receiveMessage(conn, buf, sizeof buf, len, err) == msgsock::Io::Done; }));
  msgsock::closeHandle(conn);
  msgsock::closeHandle(listener);  // and nobody accepts a reconnection
  msgsock::removeSocketFile(socketPath);
  EXPECT_TRUE(waitEvent(EV_LINK_LOST));
  const auto before = Clock::now();
  cuif_exit();
  EXPECT_LT(Clock::now() - before, 5s);
}

// ---- Texts the CU must never see ----

// A value that would end the command or leave printable ASCII, and a text longer than one report, are
// refused by cuif_sendToCU with (1150, 0) and a logged reason; none of them reaches the CU, whole or in part.
TEST_F(LinkEndToEnd, RefusedTextsNeverReachTheCU) {
  startCU(0);
  const std::string ini = testsupport::writeFile(
      dir, "format.ini",
      "[TARGET]\nname=Generic\nvid=pipe\npid=" + socketPath +
          "\ncmd_cnt=1\n[COMMANDS]\n"
          "cmd_000_name=AIR\ncmd_000_id=7\ncmd_000_fmt=AIR<arg0>,<arg1>\ncmd_000_arg0_type=char_string\n"
          "cmd_000_arg1_type=char_string\n");
  ASSERT_EQ(cuif_init(ini.c_str()), 1);
  ASSERT_TRUE(waitEvent(EV_LINK_UP));
  ASSERT_TRUE(runner->waitForText("SMD,7#", WAIT_MS));
  const size_t from = runner->texts().size();
  auto air = [](const std::string& a, const std::string& b) { return cuif_sendToCU(7, a.c_str(), b.c_str(), nullptr, nullptr); };

  EXPECT_EQ(air("1", "2#BP,300,200"), 0);
  EXPECT_EQ(air("<arg1>", "Q"), 1);  // the value is sent as written, not read as a placeholder
  EXPECT_EQ(air(std::string(55, 'a'), std::string(55, 'b')), 0);
  EXPECT_EQ(air("bell\a", "x"), 0);
  EXPECT_EQ(air("end", "x"), 1);
  ASSERT_TRUE(runner->waitForText("AIRend,x#", WAIT_MS));
  EXPECT_EQ(textsFrom(from), (std::vector<std::string>{"AIR<arg1>,Q#", "AIRend,x#"}));

  seen.clear();
  int32_t value = 0;
  for (int32_t c = cuif_getEvent(value); c != EV_NO_EVENT && c != 0; c = cuif_getEvent(value)) seen.push_back({c, value});
  EXPECT_EQ(std::count(seen.begin(), seen.end(), CEvent{EV_FORMAT_FAILED, 0}), 3);
  const std::string log = errorLog();
  EXPECT_THAT(log, testing::HasSubstr("argument 1 of AIR (id 7) holds '#', which would end the command: not sent"));
  EXPECT_THAT(log, testing::HasSubstr("the text of AIR (id 7) would be 115 bytes; a report carries 60: not sent"));
  EXPECT_THAT(log, testing::HasSubstr("argument 0 of AIR (id 7) holds a byte 0x07 outside printable ASCII: not sent"));
}

// ---- A CU of our own at the other end of the pipe ----

/// The Korvan "INFO" report that carries seq (up to 65535) in its value, and the seq a value carries.
std::string infoReport(int seq) { return std::to_string(seq) + ",INFO,1,0," + std::to_string(seq / 256) + "," +
                                         std::to_string(seq % 256); }
bool isInfo(const CEvent& e) { return e.code == EV_INFO && e.value != 0; }
int seqOf(const CEvent& e) { return e.value & 0xFFFF; }

/// Sends one report, waiting while the connection's buffer is full; false once the peer is gone.
bool sendWhole(msgsock::Handle conn, const std::string& text) {
  uint8_t report[61] = {};
  std::memcpy(report + 1, text.data(), std::min<size_t>(text.size(), 60));
  std::string err;
  for (;;) {
    const msgsock::Io r = msgsock::sendMessage(conn, report, sizeof report, err);
    if (r == msgsock::Io::Done) return true;
    if (r != msgsock::Io::WouldBlock) return false;
    msgsock::WaitItem item;
    item.h = conn;
    item.write = true;
    msgsock::waitAny(&item, 1, 100);
  }
}

/// Takes every report the host has sent so far, so that closing afterwards is an orderly end: a socket
/// closed over unread messages resets the connection, and the kernel then drops what the host has not read.
void readAllFrom(msgsock::Handle conn) {
  uint8_t buf[61];
  size_t len = 0;
  std::string err;
  while (msgsock::receiveMessage(conn, buf, sizeof buf, len, err) == msgsock::Io::Done) {
  }
}

/// Waits until the host has written text to conn (taking everything before it).
bool waitForTextFrom(msgsock::Handle conn, const std::string& text) {
  return waitFor([&] {
    uint8_t buf[61];
    size_t len = 0;
    std::string err;
    while (msgsock::receiveMessage(conn, buf, sizeof buf, len, err) == msgsock::Io::Done) {
      if (std::string(reinterpret_cast<char*>(buf) + 1).find(text) != std::string::npos) return true;
    }
    return false;
  });
}

/// The CU sends K reports and closes the connection: every one of them reaches the host, in order, and
/// only then the link loss.
class ReportsBeforeClose : public LinkEndToEnd, public testing::WithParamInterface<int> {
 protected:
  /// HostWrites: a host thread sends a command every few milliseconds throughout, so the host also writes
  /// to the pipe after the CU has closed it, while the CU's last reports still wait there. ReaderLags: the
  /// host's reads find nothing until the CU has closed, with a command of the host still unread: every
  /// report the CU sent still waits in the socket when the host first looks (a loaded machine).
  enum Mode { Quiet, HostWrites, ReaderLags };
  void run(Mode mode) {
    const int k = GetParam();
    const bool hostWrites = mode == HostWrites;
#if defined(_WIN32)
    if (mode == ReaderLags) GTEST_SKIP() << "the held reads are those of the POSIX socket";
#endif
    platform::CScopedFaultTable faults;
    std::atomic<int> cycles{0};
    setWorkerPollForTesting([&](CManikinLink& link) {
      link.poll();
      ++cycles;
    });
    std::atomic<bool> stop{false};
    std::thread sender;
    struct Unhook {
      std::atomic<bool>& stop;
      std::thread& sender;
      ~Unhook() {
        stop = true;
        if (sender.joinable()) sender.join();
        setWorkerPollForTesting(nullptr);
      }
    } unhook{stop, sender};
    std::string err;
    msgsock::Handle listener = msgsock::listenAt(socketPath, err);
    ASSERT_NE(listener, msgsock::NO_HANDLE) << err;
    ASSERT_EQ(cuif_init(writeDefinitions("Korvan").c_str()), 1);
    msgsock::Handle conn = msgsock::NO_HANDLE;
    ASSERT_TRUE(waitFor([&] { return (conn = msgsock::acceptFrom(listener, err)) != msgsock::NO_HANDLE; }));
    ASSERT_TRUE(waitEvent(EV_LINK_UP));
    ASSERT_TRUE(waitForTextFrom(conn, "VER?#"));  // what the host writes at link up has come
    if (hostWrites) {
      sender = std::thread([&stop] {
        for (int32_t i = 0; !stop; ++i) {
          send(CMD_CC, i);
          std::this_thread::sleep_for(2ms);
        }
      });
      ASSERT_TRUE(waitForTextFrom(conn, "CC,"));
    }
    if (mode == ReaderLags) faults.failNext(platform::Sys::Recv, EAGAIN, 0);  // also the CU's own reads here
    // A heartbeat now and then is a sign of life, so the host writes no version request meanwhile: without
    // the sender, this is a CU that talks and then hangs up, not a host writing to a closed pipe.
    for (int i = 1; i <= k; ++i) {
      ASSERT_TRUE(sendWhole(conn, infoReport(i))) << i;
      if (i % 10 == 0) {
        ASSERT_TRUE(sendWhole(conn, "0,*"));
      }
    }
    if (mode == ReaderLags) {
      // A command the CU never reads: its close then leaves the host a reset ahead of the reports.
      ASSERT_EQ(send(CMD_CC, 1), 1);
      msgsock::WaitItem item;
      item.h = conn;
      item.read = true;
      msgsock::waitAny(&item, 1, static_cast<int>(WAIT_MS));
      ASSERT_TRUE(item.readable) << "the command did not come";
    } else {
      readAllFrom(conn);
    }
    msgsock::closeHandle(conn);
    msgsock::closeHandle(listener);  // and nobody accepts a reconnection
    msgsock::removeSocketFile(socketPath);
    faults.heal(platform::Sys::Recv);
    seen.clear();
    const int closedAt = cycles.load();
    ASSERT_TRUE(waitEvent(EV_LINK_LOST));
    // The reports of the ended connection are decoded together, not one per cycle, so a host that lags
    // behind a chatty CU learns of the loss, and reconnects, at once. (The Windows pipe has no reader
    // thread: until a write finds the peer gone, its reports stay in the pipe and are read one per cycle.)
#if defined(_WIN32)
    const bool together = hostWrites;
#else
    const bool together = true;
#endif
    if (together) {
      EXPECT_LT(cycles.load() - closedAt, 20) << "cycles from the close to the link loss";
    }
    std::vector<int> got;
    for (const CEvent& e : seen) {
      if (isInfo(e)) got.push_back(seqOf(e));
    }
    std::vector<int> all(static_cast<size_t>(k));
    for (int i = 0; i < k; ++i) all[static_cast<size_t>(i)] = i + 1;
    EXPECT_EQ(got, all) << got.size() << " of " << k << " arrived; the log: " << errorLog();
    EXPECT_THAT(errorLog(), testing::Not(testing::HasSubstr("dropped")));
  }
};

TEST_P(ReportsBeforeClose, AllArriveBeforeLinkLost) { run(Quiet); }

// The host's write to the closed pipe fails before its reads have taken the CU's last reports: they are
// read all the same, and the link loss still comes once they have been.
TEST_P(ReportsBeforeClose, AllArriveBeforeLinkLostWhileTheHostWrites) { run(HostWrites); }

// The host's reader had not taken any of the CU's reports when the CU closed with a command unread: the
// system's reset comes first, and the reports are all read after it.
TEST_P(ReportsBeforeClose, AllArriveBeforeLinkLostWhenTheReaderLaggedBehindTheClose) { run(ReaderLags); }

INSTANTIATE_TEST_SUITE_P(Counts, ReportsBeforeClose, testing::Values(5, 20, 200));

/// A CU that takes each connection, sends two reports and closes it at once, over and over: the host
/// reconnects every time without waiting out the opening timeout, announces each connection that carried
/// reports, and decodes nothing of a connection before its link up.
TEST_F(LinkEndToEnd, ChurningCUGetsLinkUpBeforeEveryReading) {
  std::string err;
  msgsock::Handle listener = msgsock::listenAt(socketPath, err);
  ASSERT_NE(listener, msgsock::NO_HANDLE) << err;
  constexpr int CONNECTIONS = 12;
  std::atomic<int> accepted{0};
  std::atomic<bool> stop{false};
  std::thread cu([&] {
    std::string e;
    int seq = 0;
    while (!stop.load() && accepted.load() < CONNECTIONS) {
      msgsock::Handle c = msgsock::acceptFrom(listener, e);
      if (c == msgsock::NO_HANDLE) {
        msgsock::WaitItem item;
        item.h = listener;
        item.read = true;
        msgsock::waitAny(&item, 1, 20);
        continue;
      }
      ++accepted;
      sendWhole(c, infoReport(++seq));
      sendWhole(c, infoReport(++seq));
      std::this_thread::sleep_for(2ms);
      readAllFrom(c);
      msgsock::closeHandle(c);
    }
  });
  ASSERT_EQ(cuif_init(writeDefinitions("Korvan").c_str()), 1);
  const bool allServed = waitFor([&] {
    waitEvent(EV_LINK_LOST, 10);
    return accepted.load() >= CONNECTIONS &&
           std::count(seen.begin(), seen.end(), CEvent{EV_LINK_LOST, 0}) >= CONNECTIONS;
  });
  stop = true;
  cu.join();
  msgsock::closeHandle(listener);
  msgsock::removeSocketFile(socketPath);
  EXPECT_TRUE(allServed) << accepted.load() << " connections in " << WAIT_MS << " ms; "
                         << testing::PrintToString(seen);
  // Every reading comes while the link is announced up, and each connection's readings follow its own link up.
  bool linkUp = false;
  int ups = 0, lastSeq = 0;
  for (const CEvent& e : seen) {
    if (e == CEvent{EV_LINK_UP, 0}) {
      EXPECT_FALSE(linkUp) << "link up twice without a loss between";
      linkUp = true;
      ++ups;
    } else if (e == CEvent{EV_LINK_LOST, 0}) {
      linkUp = false;
    } else if (isInfo(e)) {
      EXPECT_TRUE(linkUp) << "reading " << seqOf(e) << " outside a link up: " << testing::PrintToString(seen);
      EXPECT_GT(seqOf(e), lastSeq);
      lastSeq = seqOf(e);
    }
  }
  EXPECT_GE(ups, CONNECTIONS);
  EXPECT_EQ(lastSeq, 2 * CONNECTIONS) << "every reading arrived";
}

}  // namespace
