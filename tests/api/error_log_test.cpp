// The error log seen from outside the library: cuif_getErrorLog while the worker logs, and the copy that
// CUIF_LOG asks for, both holding exactly the lines of the log.
#include <gtest/gtest.h>
#include <stdlib.h>
#if defined(_WIN32)
#include <windows.h>
#endif

#include <atomic>
#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "api/lifecycle.h"
#include "api/worker.h"
#include "commands/registry.h"
#include "cuif/cuif.h"
#include "link/link.h"
#include "support/support.h"

namespace {

constexpr int LINE_COUNT = 2000;

/// Sets a variable of the environment the library reads (the process's own on Windows, which the C
/// runtime's copy does not reach); nullptr removes it. 0 on success.
int setVariable(const char* name, const char* value) {
#if defined(_WIN32)
  return ::SetEnvironmentVariableA(name, value) ? 0 : -1;
#else
  return value ? setenv(name, value, 1) : unsetenv(name);
#endif
}

/// Lines of many lengths, so reads end both exactly at a buffer's end and short of it.
std::string lineNumber(int n) { return "line " + std::to_string(n) + " " + std::string(static_cast<size_t>(n % 53), '.'); }

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "a line without its end";
  return lines;
}

class ErrorLogApi : public ::testing::Test {
 protected:
  void SetUp() override { forget(); }
  void TearDown() override {
    forget();
    setVariable("CUIF_LOG", nullptr);
  }
  void forget() {
    cuif_exit();
    setWorkerPollForTesting(nullptr);
    CCommandRegistry::getInstance().resetForTesting();
    CCommandRegistry::getInstance().running = false;
  }
  std::string definitions() {
    return testsupport::writeFile(dir, "defs.ini",
                                  "[TARGET]\nname=Other\nvid=none\npid=none\ncmd_cnt=1\n[COMMANDS]\n"
                                  "cmd_000_name=RESET\ncmd_000_id=12\ncmd_000_fmt=RST\n");
  }
  std::string dir = testsupport::tempDir();
};

TEST_F(ErrorLogApi, LinesReadWhileTheWorkerLogsAreTheLogsLinesInOrderAndTheCopyHasThemToo) {
  const std::string copyPath = dir + "/errors.log";
  ASSERT_EQ(setVariable("CUIF_LOG", copyPath.c_str()), 0);
  // Each pass of the worker logs until the log holds half its limit, so it never reaches the limit while
  // the reader takes lines out.
  std::atomic<int> logged{0};
  setWorkerPollForTesting([&](CManikinLink& link) {
    while (logged.load() < LINE_COUNT) {
      {
        platform::CLockHolder hold(link.lock);
        if (link.errorLog.size() > ERROR_LOG_LIMIT / 2) return;
      }
      link.appendError(lineNumber(logged.load()).c_str());
      logged.fetch_add(1);
    }
  });
  ASSERT_EQ(cuif_init(definitions().c_str()), 1);

  const int32_t sizes[] = {2, 16, 40, 64, 97, 300, 1000};
  std::string read;
  std::vector<char> buffer(1000);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (size_t call = 0;; ++call) {
    const bool allLogged = logged.load() == LINE_COUNT;
    const int32_t size = sizes[call % std::size(sizes)];
    const int32_t got = cuif_getErrorLog(buffer.data(), size);
    ASSERT_GE(got, 0);
    ASSERT_LT(got, size);
    ASSERT_EQ(buffer[static_cast<size_t>(got)], '\0');
    read.append(buffer.data(), static_cast<size_t>(got));
    // The last line is at most 64 characters: once everything was logged, the big buffer empties the log.
    if (allLogged && got == 0 && size == 1000) break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
  }
  cuif_exit();

  std::vector<std::string> expected;
  for (int n = 0; n < LINE_COUNT; ++n) expected.push_back(lineNumber(n));
  EXPECT_EQ(splitLines(read), expected);

  std::ifstream copy(copyPath);
  std::vector<std::string> copied;
  const std::regex stamped(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (.*))");
  for (std::string line; std::getline(copy, line);) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, stamped)) << line;
    copied.push_back(m[1]);
  }
  EXPECT_EQ(copied, expected);
}

TEST_F(ErrorLogApi, BufferTooSmallForTheNextLineGetsNothingAndLosesNothing) {
  char buffer[80] = "untouched";
  EXPECT_EQ(cuif_getErrorLog(buffer, sizeof buffer), 0) << "no link";

  setWorkerPollForTesting([](CManikinLink&) {});
  ASSERT_EQ(cuif_init(definitions().c_str()), 1);
  EXPECT_EQ(cuif_getErrorLog(buffer, sizeof buffer), 0) << "nothing logged";
  CManikinLink* link = CCommandRegistry::getInstance().link;
  link->appendError("no CU listening at cu.sock (connect: No such file or directory)");
  link->appendError("second");

  EXPECT_EQ(cuif_getErrorLog(nullptr, 64), 0);
  EXPECT_EQ(cuif_getErrorLog(buffer, -1), 0);
  EXPECT_EQ(cuif_getErrorLog(buffer, 0), 0);
  // The line has 63 characters: with its end and the NUL it needs 65.
  EXPECT_EQ(cuif_getErrorLog(buffer, 64), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(cuif_getErrorLog(buffer, 65), 64);
  EXPECT_STREQ(buffer, "no CU listening at cu.sock (connect: No such file or directory)\n");
  EXPECT_EQ(cuif_getErrorLog(buffer, sizeof buffer), 7);
  EXPECT_STREQ(buffer, "second\n");
  EXPECT_EQ(cuif_getErrorLog(buffer, sizeof buffer), 0);
}

TEST_F(ErrorLogApi, CopyToStandardErrorAndAFileThatCannotBeOpened) {
  setWorkerPollForTesting([](CManikinLink&) {});
  ASSERT_EQ(setVariable("CUIF_LOG", "stderr"), 0);
  ASSERT_EQ(cuif_init(definitions().c_str()), 1);
  ::testing::internal::CaptureStderr();
  CCommandRegistry::getInstance().link->appendError("to the terminal");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_match(err, std::regex(R"(\d{4}-\d\d-\d\dT[0-9:.]{12}Z to the terminal\n)"))) << err;
  cuif_exit();

  // Read once, at the init: the new value takes effect with the next link.
  const std::string bad = dir + "/no such dir/errors.log";
  ASSERT_EQ(setVariable("CUIF_LOG", bad.c_str()), 0);
  ASSERT_EQ(cuif_init(definitions().c_str()), 1);
  char buffer[200];
  ASSERT_GT(cuif_getErrorLog(buffer, sizeof buffer), 0);
  EXPECT_EQ(std::string(buffer), "CUIF_LOG: cannot open " + bad + " (No such file or directory)\n");
}

TEST_F(ErrorLogApi, UnsetChangesNothing) {
  setVariable("CUIF_LOG", nullptr);
  setWorkerPollForTesting([](CManikinLink&) {});
  ASSERT_EQ(cuif_init(definitions().c_str()), 1);
  EXPECT_EQ(CCommandRegistry::getInstance().link->errorCopy, nullptr);
  EXPECT_EQ(CCommandRegistry::getInstance().link->errorLog, "");
}

}  // namespace
