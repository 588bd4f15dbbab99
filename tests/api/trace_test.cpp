// The trace of the link seen from outside the library: the file CUIF_TRACE names and the copy that
// cuif_getTrace empties, their lines (header, kinds, escapes, order), and what happens when either has
// no room or the file cannot be written.
#include <gtest/gtest.h>
#include <stdlib.h>
#if defined(_WIN32)
#include <windows.h>
#endif

#include <cerrno>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "api/running_system.h"
#include "api/trace.h"
#include "api/worker.h"
#include "commands/registry.h"
#include "cuif/cuif.h"
#include "link/link.h"
#include "platform/faults.h"
#include "platform/handle.h"
#include "support/support.h"

namespace {

/// A text as a JSON string's content holds it (only what these tests' texts need).
std::string jsonEscaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

/// The part of a line after its "t", and the "t" itself in microseconds; false for a line without one.
bool splitTime(const std::string& line, int64_t& micros, std::string& rest) {
  static const std::regex timed(R"(\{"t":(\d+)\.(\d{6}),(.*))");
  std::smatch m;
  if (!std::regex_match(line, m, timed)) return false;
  micros = std::stoll(m[1]) * 1000000 + std::stoll(m[2]);
  rest = "{" + m[3].str();
  return true;
}

/// Every line after the header without its "t", checking that "t" never goes back.
std::vector<std::string> untimed(const std::vector<std::string>& lines, size_t from = 1) {
  std::vector<std::string> out;
  int64_t last = 0;
  for (size_t i = from; i < lines.size(); ++i) {
    int64_t t = 0;
    std::string rest;
    EXPECT_TRUE(splitTime(lines[i], t, rest)) << lines[i];
    EXPECT_GE(t, last) << lines[i];
    last = t;
    out.push_back(rest);
  }
  return out;
}

class TraceApi : public ::testing::Test {
 protected:
  void SetUp() override { forgetAll(); }
  void TearDown() override {
    forgetAll();
    testsupport::setVariable(TRACE_VARIABLE, nullptr);
    cuif_enableTrace(0);
  }
  void forgetAll() {
    cuif_exit();
    setWorkerPollForTesting(nullptr);
    CCommandRegistry::getInstance().resetForTesting();
    CRuntime::getInstance().running = false;
  }
  /// A running link whose worker does nothing: the lines are only those the test makes.
  CManikinLink& start(const std::string& more = "") {
    setWorkerPollForTesting([](CManikinLink&) {});
    ini = testsupport::writeFile(dir, "defs.ini",
                                 "[TARGET]\nname=Other\nvid=none\npid=none\ncmd_cnt=1\n[COMMANDS]\n"
                                 "cmd_000_name=RESET\ncmd_000_id=12\ncmd_000_fmt=RST\n" + more);
    EXPECT_EQ(cuif_init(ini.c_str()), 1);
    return *CRuntime::getInstance().link();
  }
  std::string takeAll() {
    std::string all;
    std::vector<char> buffer(1 << 20);
    for (int32_t n; (n = cuif_getTrace(buffer.data(), static_cast<int32_t>(buffer.size()))) > 0;) all.append(buffer.data(), n);
    return all;
  }
  std::string dir = testsupport::tempDir();
  std::string ini;
};

TEST_F(TraceApi, FileStartsWithTheHeaderAndHoldsEachKindOfLineInOrder) {
  const std::string path = dir + "/trace.jsonl";
  ASSERT_EQ(testsupport::setVariable(TRACE_VARIABLE, path.c_str()), 0);
  CManikinLink& link = start("[LINK]\npacing=fast\n");
  ASSERT_NE(link.trace(), nullptr);
  link.appendError("a \"quoted\"\tline");
  link.pushEvent(EV_CONTACT, -5);
  link.queueText("VER?#");
  EXPECT_EQ(cuif_sendText("BP,120,80#"), 1);
  EXPECT_EQ(cuif_sendToCU(12, nullptr, nullptr, nullptr, nullptr), 1);
  cuif_flush();
  cuif_exit();  // the writer writes what is queued before the link is gone

  const std::vector<std::string> lines = testsupport::splitLines(testsupport::readFile(path));
  ASSERT_FALSE(lines.empty());
#if defined(_WIN32)
  const std::string os = "windows";
#else
  const std::string os = "linux";
#endif
  const std::regex header("\\{\"kind\":\"header\",\"format\":1,\"library\":\"[0-9][^\"]*\",\"os\":\"" + os +
                          "\",\"definitions\":\"(.*)\",\"model\":\"Other\",\"address\":\"none:none\",\"pacing\":\"fast\","
                          "\"start\":\"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}Z\"\\}");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, header)) << lines[0];
  EXPECT_EQ(m[1].str(), jsonEscaped(ini));
  const std::vector<std::string> expected = {
      R"({"kind":"log","text":"a \"quoted\"\u0009line"})",
      R"({"kind":"event","code":1147,"name":"EV_ERROR_LOGGED","value":0})",
      R"({"kind":"event","code":1036,"name":"EV_CONTACT","value":-5})",
      R"({"kind":"queued","text":"VER?#"})",
      R"({"kind":"queued","text":"BP,120,80#"})",
      R"({"kind":"queued","text":"RST#","id":12})",
      R"({"kind":"queued","text":"SMD,7#"})",
  };
  EXPECT_EQ(untimed(lines), expected);
}

TEST_F(TraceApi, ReportsKeepEveryByteInTheirHexAndEscapeTheirText) {
  ASSERT_EQ(cuif_enableTrace(65536), 1);
  CManikinLink& link = start();
  uint8_t report[61] = {0, 'A', '"', '\\', 0x01, 0xff, 'B', 0, 'C'};
  link.decodeReport(report);  // no decoder for this model: the report is still traced
  uint8_t out[61] = {0, 'V', 'E', 'R', '?', '#'};
  link.trace()->report(true, out, sizeof out);
  link.appendError("caf\xc3\xa9 \xff end");
  link.trace()->opened("pipe:/tmp/cu.sock");
  link.trace()->closed();

  const std::vector<std::string> lines = testsupport::splitLines(takeAll());
  ASSERT_GE(lines.size(), 6u);
  const std::string zeros(2 * 52, '0');
  const std::vector<std::string> expected = {
      R"({"kind":"in","text":"A\"\\\u0001\u00ffB\u0000C","hex":"0041225c01ff42004)" + std::string("3") + zeros + "\"}",
      R"({"kind":"out","text":"VER?#","hex":"005645523f23)" + std::string(2 * 55, '0') + "\"}",
      "{\"kind\":\"log\",\"text\":\"caf\xc3\xa9 \\u00ff end\"}",
      R"({"kind":"event","code":1147,"name":"EV_ERROR_LOGGED","value":0})",
      R"({"kind":"open","device":"pipe:/tmp/cu.sock"})",
      R"({"kind":"closed"})",
  };
  EXPECT_EQ(untimed(lines), expected);
}

TEST_F(TraceApi, UnwritablePathIsOneLoggedLineAndTheLinkRunsOnWithoutTheFile) {
  const std::string bad = dir + "/no such dir/trace.jsonl";
  ASSERT_EQ(testsupport::setVariable(TRACE_VARIABLE, bad.c_str()), 0);
  CManikinLink& link = start();
  EXPECT_EQ(link.trace(), nullptr) << "no file and no copy: nothing to trace to";
  char buffer[300];
  ASSERT_GT(cuif_getErrorLog(buffer, sizeof buffer), 0);
  const std::string reason = testsupport::absentFolderText();
  EXPECT_EQ(std::string(buffer), "CUIF_TRACE: cannot open " + bad + " (" + reason + ")\n");
  int32_t value = 1;
  EXPECT_EQ(cuif_getEvent(value), EV_ERROR_LOGGED);
  EXPECT_EQ(cuif_getEvent(value), EV_NO_EVENT) << "one line, one event";
  EXPECT_EQ(cuif_sendText("VER?#"), 1) << "the link runs on";
}

TEST_F(TraceApi, UnsetLeavesTheLinkWithoutATrace) {
  testsupport::setVariable(TRACE_VARIABLE, nullptr);
  CManikinLink& link = start();
  EXPECT_EQ(link.trace(), nullptr);
  EXPECT_EQ(link.errorLog, "");
}

// The file's writer stalls: the worker's lines fill its queue and are dropped, counted; once it writes
// again, a "dropped" line with the count stands where they were, and every line is either there or counted.
TEST_F(TraceApi, FullQueueDropsLinesAndADroppedLineCountsThem) {
  const std::string path = dir + "/stalled.jsonl";
  ASSERT_EQ(testsupport::setVariable(TRACE_VARIABLE, path.c_str()), 0);
  platform::CScopedFaultTable faults;
  faults.failNext(platform::Sys::LogWrite, EAGAIN, 0);  // takes nothing until healed
  CManikinLink& link = start();
  constexpr int STALLED = 30000;  // about 2 MB of lines, twice the queue
  auto lineText = [](int n) { return "line " + std::to_string(n) + " " + std::string(40, '.'); };
  for (int n = 0; n < STALLED; ++n) link.trace()->logLine(lineText(n).c_str());
  faults.heal(platform::Sys::LogWrite);
  // Once the writer has made room, the next line brings the count ahead of it.
  int logged = STALLED;
  ASSERT_TRUE(testsupport::waitFor([&] {
    link.trace()->logLine(lineText(logged++).c_str());
    return testsupport::readFile(path).find("\"kind\":\"dropped\"") != std::string::npos;
  }));
  cuif_exit();

  const std::vector<std::string> lines = untimed(testsupport::splitLines(testsupport::readFile(path)));
  const std::regex droppedLine(R"(\{"kind":"dropped","count":(\d+)\})");
  int next = 0;
  int notices = 0;
  for (const std::string& line : lines) {
    std::smatch m;
    if (std::regex_match(line, m, droppedLine)) {
      ++notices;
      next += std::stoi(m[1]);
      continue;
    }
    ASSERT_EQ(line, "{\"kind\":\"log\",\"text\":\"" + lineText(next) + "\"}");
    ++next;
  }
  EXPECT_EQ(next, logged) << "every line is in the file or counted";
  EXPECT_GE(notices, 1);
  EXPECT_EQ(lines.back(), "{\"kind\":\"log\",\"text\":\"" + lineText(logged - 1) + "\"}");
}

// Lines dropped just before the end are told at the end, once the writer has written the rest.
TEST_F(TraceApi, LinesDroppedAtTheEndAreCountedInTheLastLine) {
  const std::string path = dir + "/stalled.jsonl";
  ASSERT_EQ(testsupport::setVariable(TRACE_VARIABLE, path.c_str()), 0);
  platform::CScopedFaultTable faults;
  faults.failNext(platform::Sys::LogWrite, EAGAIN, 0);
  CManikinLink& link = start();
  constexpr int STALLED = 30000;
  for (int n = 0; n < STALLED; ++n) link.trace()->logLine(("line " + std::to_string(n) + std::string(40, '.')).c_str());
  faults.heal(platform::Sys::LogWrite);
  cuif_exit();
  const std::vector<std::string> lines = untimed(testsupport::splitLines(testsupport::readFile(path)));
  std::smatch m;
  ASSERT_FALSE(lines.empty());
  ASSERT_TRUE(std::regex_match(lines.back(), m, std::regex(R"(\{"kind":"dropped","count":(\d+)\})"))) << lines.back();
  EXPECT_EQ(static_cast<int>(lines.size()) - 1 + std::stoi(m[1]), STALLED);
}

TEST_F(TraceApi, CapacityOutsideItsBoundsIsRefused) {
  const struct {
    int32_t capacity;
    int32_t result;
  } cases[] = {{-1, 0}, {1, 0}, {TRACE_CAPACITY_MIN - 1, 0}, {TRACE_CAPACITY_MAX + 1, 0}, {INT32_MIN, 0},
               {TRACE_CAPACITY_MIN, 1}, {1 << 20, 1}, {0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.capacity);
    EXPECT_EQ(cuif_enableTrace(c.capacity), c.result);
  }
  char buffer[64];
  EXPECT_EQ(cuif_getTrace(buffer, sizeof buffer), 0) << "off";
}

TEST_F(TraceApi, CopyTurnedOnBeforeInitKeepsEachLinksHeaderAcrossInits) {
  ASSERT_EQ(cuif_enableTrace(65536), 1);
  start();
  cuif_exit();
  EXPECT_EQ(cuif_init(ini.c_str()), 1);
  EXPECT_EQ(cuif_sendText("VER?#"), 1);
  cuif_exit();
  const std::vector<std::string> lines = testsupport::splitLines(takeAll());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("{\"kind\":\"header\",", 0), 0u);
  EXPECT_EQ(lines[1].rfind("{\"kind\":\"header\",", 0), 0u);
  EXPECT_EQ(untimed(lines, 2), std::vector<std::string>{R"({"kind":"queued","text":"VER?#"})"});
}

TEST_F(TraceApi, CopyTurnedOnWhileALinkRunsStartsWithItsHeader) {
  CManikinLink& link = start();
  EXPECT_EQ(link.trace(), nullptr);
  ASSERT_EQ(cuif_enableTrace(65536), 1);
  ASSERT_NE(link.trace(), nullptr);
  EXPECT_EQ(cuif_sendText("VER?#"), 1);
  const std::vector<std::string> lines = testsupport::splitLines(takeAll());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("{\"kind\":\"header\",\"format\":1,", 0), 0u) << lines[0];
  EXPECT_EQ(untimed(lines), std::vector<std::string>{R"({"kind":"queued","text":"VER?#"})"});
}

TEST_F(TraceApi, BufferTooSmallForTheNextLineGetsNothingAndLosesNothing) {
  ASSERT_EQ(cuif_enableTrace(65536), 1);
  start();
  takeAll();  // the header
  EXPECT_EQ(cuif_sendText("VER?#"), 1);
  std::vector<char> buffer(200, 'x');
  EXPECT_EQ(cuif_getTrace(nullptr, 200), 0);
  EXPECT_EQ(cuif_getTrace(buffer.data(), 0), 0);
  EXPECT_EQ(cuif_getTrace(buffer.data(), -1), 0);
  // Every size short of the line, its end and a NUL gets nothing and leaves the line; that size takes it.
  int32_t size = 1;
  for (; cuif_getTrace(buffer.data(), size) == 0; ++size) {
    EXPECT_STREQ(buffer.data(), "");
    ASSERT_LT(size, 200);
  }
  const std::string line(buffer.data());
  EXPECT_EQ(static_cast<int32_t>(line.size()) + 1, size);
  EXPECT_EQ(untimed(testsupport::splitLines(line), 0), std::vector<std::string>{R"({"kind":"queued","text":"VER?#"})"});
  EXPECT_EQ(cuif_getTrace(buffer.data(), 200), 0) << "nothing left";
}

// A host that does not read: the copy keeps the oldest lines it has room for, drops the rest counted, and
// a reader that empties it learns the count without waiting for a new line.
TEST_F(TraceApi, FullCopyDropsLinesAndTellsTheirCountOnceRead) {
  ASSERT_EQ(cuif_enableTrace(TRACE_CAPACITY_MIN), 1);
  CManikinLink& link = start();
  constexpr int LINES = 1000;
  for (int n = 0; n < LINES; ++n) link.trace()->logLine(("line " + std::to_string(n)).c_str());
  const std::vector<std::string> lines = untimed(testsupport::splitLines(takeAll()));
  ASSERT_GE(lines.size(), 2u);
  const std::regex droppedLine(R"(\{"kind":"dropped","count":(\d+)\})");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines.back(), m, droppedLine)) << lines.back();
  const int kept = static_cast<int>(lines.size()) - 1;
  for (int n = 0; n < kept; ++n) EXPECT_EQ(lines[static_cast<size_t>(n)], "{\"kind\":\"log\",\"text\":\"line " + std::to_string(n) + "\"}");
  EXPECT_EQ(kept + std::stoi(m[1]), LINES);
  link.trace()->logLine("after");
  EXPECT_EQ(untimed(testsupport::splitLines(takeAll()), 0), std::vector<std::string>{R"({"kind":"log","text":"after"})"});
}

TEST(TraceEventNames, EveryDeliveredEventHasItsConstantsName) {
  size_t count = 0;
  const cuif_event_info* table = cuif_event_table(&count);
  for (size_t i = 0; i < count; ++i) {
    const int32_t value = table[i].code == EV_LINK_UP && std::strcmp(table[i].name, "info") == 0 ? 1 : 0;
    EXPECT_STRNE(traceEventName(table[i].code, value), "EV_UNKNOWN") << table[i].name;
  }
  EXPECT_STREQ(traceEventName(EV_LINK_UP, 0), "EV_LINK_UP");
  EXPECT_STREQ(traceEventName(EV_INFO, 0x01020304), "EV_INFO");
  EXPECT_STREQ(traceEventName(EV_PRESSURE_READING, 80), "EV_PRESSURE_READING");
  EXPECT_STREQ(traceEventName(EV_Q_RECEIVED, 0), "EV_Q_RECEIVED");
  EXPECT_STREQ(traceEventName(4242, 0), "EV_UNKNOWN");
}

}  // namespace
