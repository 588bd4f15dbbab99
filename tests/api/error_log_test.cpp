// The error log seen from outside the library: cuif_getErrorLog while the worker logs, and the copy that
// CUIF_LOG asks for, both holding exactly the lines of the log.
#include <gtest/gtest.h>
#include <stdlib.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "api/running_system.h"
#include "api/lifecycle.h"
#include "api/worker.h"
#include "commands/registry.h"
#include "cuif/cuif.h"
#include "link/link.h"
#include "platform/faults.h"
#include "platform/handle.h"
#include "support/support.h"

namespace {

using testsupport::setVariable;
using testsupport::splitLines;

constexpr int LINE_COUNT = 2000;

/// Lines of many lengths, so reads end both exactly at a buffer's end and short of it.
std::string lineNumber(int n) { return "line " + std::to_string(n) + " " + std::string(static_cast<size_t>(n % 53), '.'); }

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
    CRuntime::getInstance().running = false;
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
  CManikinLink* link = CRuntime::getInstance().link();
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
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(cuif_init(definitions().c_str()), 1);
  CRuntime::getInstance().link()->appendError("to the terminal");
  cuif_exit();  // the copy's writer writes what is queued before it ends
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_match(err, std::regex(R"(\d{4}-\d\d-\d\dT[0-9:.]{12}Z to the terminal\n)"))) << err;

  // Read once, at the init: the new value takes effect with the next link.
  const std::string bad = dir + "/no such dir/errors.log";
  ASSERT_EQ(setVariable("CUIF_LOG", bad.c_str()), 0);
  ASSERT_EQ(cuif_init(definitions().c_str()), 1);
  char buffer[200];
  ASSERT_GT(cuif_getErrorLog(buffer, sizeof buffer), 0);
  const std::string reason = testsupport::absentFolderText();
  EXPECT_EQ(std::string(buffer), "CUIF_LOG: cannot open " + bad + " (" + reason + ")\n");
}

TEST_F(ErrorLogApi, UnsetChangesNothing) {
  setVariable("CUIF_LOG", nullptr);
  setWorkerPollForTesting([](CManikinLink&) {});
  ASSERT_EQ(cuif_init(definitions().c_str()), 1);
  EXPECT_EQ(CRuntime::getInstance().link()->errorCopy, nullptr);
  EXPECT_EQ(CRuntime::getInstance().link()->errorLog, "");
}

// A target that stops taking lines, and takes them again: the four things a host must still see.
class CStallTarget {
 public:
  virtual ~CStallTarget() = default;
  /// The CUIF_LOG value, the target ready and not taking lines.
  virtual std::string open() = 0;
  /// Lets the copy write again, or stops it again.
  virtual void resume() = 0;
  virtual void stall() = 0;
  /// Appends to text what the copy has written since the last call.
  virtual void pull(std::string& text) = 0;
};

/// A file whose writes the fault table stalls (EAGAIN: nothing taken): every OS.
class CStalledFile : public CStallTarget {
 public:
  explicit CStalledFile(std::string d) : dir(std::move(d)) {}
  std::string open() override {
    stall();
    return path = dir + "/stalled.log";
  }
  void resume() override { faults.heal(platform::Sys::LogWrite); }
  void stall() override { faults.failNext(platform::Sys::LogWrite, EAGAIN, 0); }
  void pull(std::string& text) override {
    const std::string all = testsupport::readFile(path);
    text += all.substr(taken);
    taken = all.size();
  }

 private:
  std::string dir, path;
  size_t taken = 0;
  platform::CScopedFaultTable faults;
};

#if defined(_WIN32)
/// The server end of a named pipe that CUIF_LOG names, read only when the copy may write: the copy's
/// overlapped writes wait, and are cancelled at their time limit.
class CStalledNamedPipe : public CStallTarget {
 public:
  explicit CStalledNamedPipe(std::string d) : dir(std::move(d)) {}
  ~CStalledNamedPipe() override {
    if (server != INVALID_HANDLE_VALUE) ::CloseHandle(server);
  }
  std::string open() override {
    const std::string name = "\\\\.\\pipe\\cuif-copy-" + dir.substr(dir.find_last_of('/') + 1);
    server = ::CreateNamedPipeA(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 4096, 0, nullptr);
    EXPECT_NE(server, INVALID_HANDLE_VALUE);
    return name;
  }
  void resume() override { reading = true; }
  void stall() override { reading = false; }
  void pull(std::string& text) override {
    char buf[4096];
    DWORD avail = 0;
    while (reading && ::PeekNamedPipe(server, nullptr, 0, nullptr, &avail, nullptr) && avail > 0) {
      DWORD n = 0;
      if (!::ReadFile(server, buf, std::min<DWORD>(avail, sizeof buf), &n, nullptr) || n == 0) break;
      text.append(buf, n);
    }
  }

 private:
  std::string dir;
  bool reading = false;
  HANDLE server = INVALID_HANDLE_VALUE;
};
#else
/// The read end of a pipe that the test reads only when the copy may write: a FIFO that CUIF_LOG names, or
/// a pipe put in place of standard error.
class CStalledPipe : public CStallTarget {
 public:
  CStalledPipe(std::string d, bool fifo) : dir(std::move(d)), asFifo(fifo) {}
  ~CStalledPipe() override {
    if (savedStderr >= 0) {
      ::dup2(savedStderr, STDERR_FILENO);
      ::close(savedStderr);
    }
    if (readEnd >= 0) ::close(readEnd);
  }
  std::string open() override {
    if (asFifo) {
      const std::string path = dir + "/copy.fifo";
      EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
      readEnd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
      EXPECT_GE(readEnd, 0);
      return path;
    }
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
    readEnd = ends[0];
    savedStderr = ::dup(STDERR_FILENO);
    ::dup2(ends[1], STDERR_FILENO);
    ::close(ends[1]);
    return "stderr";
  }
  void resume() override { reading = true; }
  void stall() override { reading = false; }
  void pull(std::string& text) override {
    char buf[4096];
    for (ssize_t n; reading && (n = ::read(readEnd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  }

 private:
  std::string dir;
  bool asFifo;
  bool reading = false;
  int readEnd = -1;
  int savedStderr = -1;
};
#endif

/// The copied lines without their stamps.
std::vector<std::string> unstamped(const std::string& text) {
  std::vector<std::string> lines;
  const std::regex stamped(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (.*))");
  for (const std::string& line : splitLines(text)) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(line, m, stamped)) << line;
    lines.push_back(m[1]);
  }
  return lines;
}

class StalledErrorCopy : public ErrorLogApi {
 protected:
  /// The worker logs until `wanted` lines were logged, numbered on; the log itself is kept small, so its
  /// growth notice does not come between the numbered lines.
  void startLogging(const std::string& target) {
    ASSERT_EQ(setVariable("CUIF_LOG", target.c_str()), 0);
    setWorkerPollForTesting([this](CManikinLink& link) {
      while (logged.load() < wanted.load()) {
        {
          platform::CLockHolder hold(link.lock);
          link.errorLog.clear();
        }
        link.appendError(lineNumber(logged.load()).c_str());
        logged.fetch_add(1);
      }
    });
    ASSERT_EQ(cuif_init(definitions().c_str()), 1);
  }
  /// Has the worker log n more lines, while this thread keeps calling in: each call returns.
  void logMore(int n) {
    wanted.fetch_add(n);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int32_t value = 0;
    const int32_t arg = 0;
    while (logged.load() < wanted.load()) {
      cuif_getEvent(value);
      EXPECT_EQ(cuif_sendToCU(12, &arg, nullptr, nullptr, nullptr), 1);
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the worker is held up";
    }
  }
  std::atomic<int> wanted{0};
  std::atomic<int> logged{0};
};

// A target that takes nothing holds up neither the worker nor a host call; the lines that found the queue
// full are counted, and the count is the first thing written once the target takes lines again, in the
// place of the lines it stands for; cuif_exit then ends promptly although the target stalls again.
TEST_F(StalledErrorCopy, ATargetThatStopsTakingLinesHoldsUpNothingAndIsToldWhatWasDropped) {
  // Well over what the queue and a pipe's buffer hold.
  constexpr int STALLED_LINES = 10000;
  std::vector<std::pair<const char*, std::function<std::unique_ptr<CStallTarget>()>>> targets;
  targets.emplace_back("a file the fault table stalls", [this] { return std::make_unique<CStalledFile>(dir); });
#if defined(_WIN32)
  targets.emplace_back("a named pipe whose server stops reading", [this] { return std::make_unique<CStalledNamedPipe>(dir); });
#else
  targets.emplace_back("a FIFO whose reader stops", [this] { return std::make_unique<CStalledPipe>(dir, true); });
  targets.emplace_back("stderr into a pipe nobody reads", [this] { return std::make_unique<CStalledPipe>(dir, false); });
#endif
  for (auto& [what, make] : targets) {
    SCOPED_TRACE(what);
    forget();
    wanted = 0;
    logged = 0;
    dir = testsupport::tempDir();
    std::unique_ptr<CStallTarget> target = make();
    startLogging(target->open());
    logMore(STALLED_LINES);

    // Read again: the next line that finds room in the queue brings the count ahead of it.
    target->resume();
    std::string text;
    ASSERT_TRUE(testsupport::waitFor([&] {
      logMore(1);
      target->pull(text);
      return text.find("dropped (") != std::string::npos &&
             text.find(lineNumber(logged.load() - 1) + "\n") != std::string::npos;
    })) << text.size() << " bytes, ending " << text.substr(text.size() > 200 ? text.size() - 200 : 0);
    // Every line logged is either in the copy, in order, or counted by the notice that takes its place. A
    // target may take a little now and then while it is meant to stall (a pipe's own buffer, a busy
    // machine), so there may be more than one notice; there is at least one, after some lines got through.
    const std::vector<std::string> lines = unstamped(text);
    const std::regex noticeText(R"(CUIF_LOG: (\d+) lines? (was|were) dropped \(the log's reader did not keep up\))");
    int next = 0;
    int notices = 0;
    int firstNoticeAt = -1;
    for (size_t i = 0; i < lines.size(); ++i) {
      std::smatch m;
      if (std::regex_match(lines[i], m, noticeText)) {
        if (firstNoticeAt < 0) firstNoticeAt = static_cast<int>(i);
        ++notices;
        next += std::stoi(m[1]);
        continue;
      }
      ASSERT_EQ(lines[i], lineNumber(next)) << "line " << i << " of the copy";
      ++next;
    }
    EXPECT_EQ(next, logged.load()) << "every line logged is in the copy or counted";
    ASSERT_GE(notices, 1);
    EXPECT_GT(firstNoticeAt, 0) << "lines get through before the target stalls";

    // Stalled again and the queue full: the end does not wait for the target.
    target->stall();
    logMore(STALLED_LINES);
    const auto before = std::chrono::steady_clock::now();
    cuif_exit();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
    setWorkerPollForTesting(nullptr);
  }
}

// A target that refuses a write is told once, in the error log itself (event 1147), with the lines it did
// not get; the lines logged after it are not copied and not told again.
TEST_F(ErrorLogApi, ATargetThatRefusesAWriteIsToldOnceInTheLog) {
  struct CCase {
    const char* what;
    std::function<std::string()> target;  // the CUIF_LOG value, set up
    std::string reason;
  };
  platform::CScopedFaultTable faults;
  std::vector<CCase> cases;
  cases.push_back({"the fault table fails the write", [&] {
                     faults.failNext(platform::Sys::LogWrite, EIO, 0);
                     return dir + "/refused.log";
                   },
                   testsupport::faultText(platform::Sys::LogWrite, EIO)});
#if !defined(_WIN32)
  cases.push_back({"a full device", [] { return std::string("/dev/full"); }, "No space left on device"});
  // The reader goes before the first write: a write then raises SIGPIPE, which must not end the host.
  int reader = -1;
  cases.push_back({"a FIFO whose reader has gone", [&] {
                     const std::string path = dir + "/gone.fifo";
                     EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
                     reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
                     return path;
                   },
                   "Broken pipe"});
#endif
  std::atomic<int> passes{0};  // outlives each case's worker, which ends only at the next case's start
  for (const CCase& c : cases) {
    SCOPED_TRACE(c.what);
    forget();
    const std::string target = c.target();
    ASSERT_EQ(setVariable("CUIF_LOG", target.c_str()), 0);
    setWorkerPollForTesting([&](CManikinLink&) { passes.fetch_add(1); });
    ASSERT_EQ(cuif_init(definitions().c_str()), 1);
#if !defined(_WIN32)
    if (reader >= 0) {
      ::close(reader);
      reader = -1;
    }
#endif
    CManikinLink* link = CRuntime::getInstance().link();
    std::string log;
    char buffer[400];
    const auto take = [&] {
      for (int32_t n; (n = cuif_getErrorLog(buffer, sizeof buffer)) > 0;) log.append(buffer, static_cast<size_t>(n));
    };
    for (const char* line : {"one", "two", "three"}) link->appendError(line);
    const std::regex told("CUIF_LOG " + std::regex_replace(target, std::regex(R"([\\.^$|()\[\]{}*+?])"), R"(\$&)") +
                          R"(: write failed \()" + std::regex_replace(c.reason, std::regex(R"([\\.^$|()\[\]{}*+?])"), R"(\$&)") +
                          R"(\); [1-3] lines? not copied, copying stopped\n)");
    ASSERT_TRUE(testsupport::waitFor([&] {
      take();
      return std::regex_search(log, told);
    })) << log;
    for (const char* line : {"four", "five"}) link->appendError(line);
    const int seen = passes.load();
    ASSERT_TRUE(testsupport::waitFor([&] { return passes.load() > seen + 3; }));
    take();
    EXPECT_EQ(std::distance(std::sregex_iterator(log.begin(), log.end(), told), std::sregex_iterator()), 1) << log;
    int32_t value = 0;
    int logged = 0;
    for (int32_t code; (code = cuif_getEvent(value)) != EV_NO_EVENT;) logged += code == EV_ERROR_LOGGED;
    EXPECT_EQ(logged, 6) << "five lines and the one about the copy";
    cuif_exit();
    faults.healAll();
  }
}

#if !defined(_WIN32)
// Opening a FIFO for writing waits for a reader: the copy's is refused at once instead, and said so.
TEST_F(ErrorLogApi, AFifoWithoutAReaderIsRefusedAtOnce) {
  const std::string path = dir + "/nobody.fifo";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  ASSERT_EQ(setVariable("CUIF_LOG", path.c_str()), 0);
  setWorkerPollForTesting([](CManikinLink&) {});
  ASSERT_EQ(cuif_init(definitions().c_str()), 1);
  char buffer[300];
  ASSERT_GT(cuif_getErrorLog(buffer, sizeof buffer), 0);
  EXPECT_EQ(std::string(buffer), "CUIF_LOG: cannot open " + path + " (a FIFO that no process has open for reading)\n");
  EXPECT_EQ(CRuntime::getInstance().link()->errorCopy, nullptr);
}
#endif

}  // namespace
