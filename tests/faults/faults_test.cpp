// System calls made to fail, through full cycles of the real library and the pipe transport against the
// simulated CU in a process of its own (so that only the library's calls are counted): each failure gives
// its error-log line and events, leaves no descriptor (handle) or thread behind, and the link recovers when
// the fault ends. The same cases on every platform: a socket path on POSIX, a named pipe on Windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>

#include "platform/sys_win32.h"
#endif

#include "api/running_system.h"
#include "commands/registry.h"
#include "cuif/cuif.h"
#include "link/link.h"
#include "platform/faults.h"
#include "support/support.h"
#include "tools/process.h"  // by its folder: the C library has a process.h of its own

namespace {

using platform::Sys;
using Clock = std::chrono::steady_clock;

using testsupport::handleCount;
using testsupport::threadCount;

using testsupport::waitFor;

/// How a case makes the library reach the failing call.
enum class Trigger {
  Start,      // armed before cuif_init
  Traffic,    // armed while the link is up, then a command is sent
  Reconnect,  // armed while the link is up, then the CU drops the connection
};

struct Case {
  const char* what;
  Sys kind;
  int err;
  uint64_t times;  // calls in a row that fail
  Trigger trigger;
  bool logged;          // the error log holds the failure's reason afterwards
  bool linkLost;        // the failure takes the link down (event 1058), and it comes up again; any failed
                        // read or write of the socket does: the transport counts it as the end of the connection
};

/// The reason the error log gives for the case's failure: the system's text of the error; a pipe the peer has
/// left is named as such by the Windows pipe transport, whatever the error that says so.
std::string reasonOf(const Case& c) {
#if defined(_WIN32)
  const DWORD e = platform::win32ErrorOf(c.kind, c.err);
  if (e == ERROR_NO_DATA || e == ERROR_BROKEN_PIPE || e == ERROR_PIPE_NOT_CONNECTED) return "the peer closed the connection";
#endif
  return testsupport::faultText(c.kind, c.err);
}

class SystemCallFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    CCommandRegistry::getInstance().resetForTesting();
    dir = testsupport::tempDir();
    path = testsupport::pipeAddress(dir);
    ini = testsupport::writeFile(dir, "faults.ini",
                                 "[TARGET]\nname=Korvan\nvid=pipe\npid=" + path +
                                     "\ncmd_cnt=1\n[COMMANDS]\ncmd_000_name=CC\ncmd_000_id=10\n"
                                     "cmd_000_fmt=CC,<arg0>\ncmd_000_arg0_type=int\n");
    ASSERT_TRUE(cu.start({CUIF_SIM_PATH, "--listen", path, "--model", "korvan", "--heartbeat", "20"}));
    ASSERT_TRUE(cu.waitFor("listening on " + path, 20000)) << cu.err();
    // A first session sets up what lives for the process, so the counts compare like with like. So does a
    // first trace: on Windows GoogleTest keeps a per-thread trace with a watcher thread of its own.
    session(-1);
    { SCOPED_TRACE("set-up"); }
    threads = threadCount();
    fds = handleCount();
  }

  void TearDown() override {
    cuif_exit();
    faults.healAll();
    cu.write("quit\n");
    EXPECT_EQ(cu.wait(20000), 0) << cu.err();
    CCommandRegistry::getInstance().resetForTesting();
  }

  /// How many events of this code (link up: value 0) the session has delivered so far.
  size_t count(int32_t code) {
    int32_t value = 0;
    for (int32_t c = cuif_getEvent(value); c != EV_NO_EVENT; c = cuif_getEvent(value)) {
      if (c != EV_LINK_UP || value == 0) seen.push_back(c);
    }
    return static_cast<size_t>(std::count(seen.begin(), seen.end(), code));
  }
  /// Waits until the session has delivered at least n events of this code.
  bool waitEvent(int32_t code, size_t n = 1, int ms = 20000) {
    return waitFor([&] { return count(code) >= n; }, ms);
  }

  std::string errorLog() {
    CManikinLink* link = CRuntime::getInstance().link();
    if (!link) return {};
    platform::CLockHolder g(*link->getLock());
    return link->errorLog;
  }

  /// Sends CC,n and waits until the CU has printed it.
  bool sendAndArrive(int32_t n) {
    if (cuif_sendToCU(10, &n, nullptr, nullptr, nullptr) != 1) return false;
    return cu.waitFor("recv CC," + std::to_string(n) + "#\n", 20000);
  }

  /// One short session: link up, one command through.
  void session(int32_t n) {
    ASSERT_EQ(cuif_init(ini.c_str()), 1);
    ASSERT_TRUE(waitEvent(EV_LINK_UP));
    ASSERT_TRUE(sendAndArrive(n));
    cuif_exit();
  }

  tooltest::CChild cu;
  std::string dir, path, ini;
  size_t threads = 0, fds = 0;
  std::vector<int32_t> seen;
  platform::CScopedFaultTable faults;  // outlives TearDown's cuif_exit
};

TEST_F(SystemCallFaults, EachFailureIsReportedLeavesNothingBehindAndTheLinkRecovers) {
  const Case cases[] = {
      {"send, peer gone", Sys::Send, EPIPE, 1, Trigger::Traffic, true, true},
      {"send, I/O error", Sys::Send, EIO, 1, Trigger::Traffic, true, true},
      {"recv, reset", Sys::Recv, ECONNRESET, 1, Trigger::Traffic, true, true},
      {"recv, I/O error", Sys::Recv, EIO, 1, Trigger::Traffic, true, true},
      {"socket, no descriptors", Sys::Socket, EMFILE, 5, Trigger::Reconnect, true, true},
      {"connect, refused", Sys::Connect, ECONNREFUSED, 5, Trigger::Reconnect, true, true},
      {"poll, interrupted", Sys::Poll, EINTR, 20, Trigger::Traffic, false, false},
      {"poll, out of memory", Sys::Poll, ENOMEM, 20, Trigger::Traffic, false, false},
      {"eventfd at the worker's start", Sys::EventFd, ENFILE, 1, Trigger::Start, false, false},
#if !defined(_WIN32)
      // A socket's flags, set after its connect; Windows opens its pipes overlapped and sets none.
      {"fcntl at a reconnection", Sys::Fcntl, EBADF, 3, Trigger::Reconnect, true, true},
#endif
  };
  int32_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    seen.clear();
    if (c.trigger == Trigger::Start) faults.failNext(c.kind, c.err, c.times);
    ASSERT_EQ(cuif_init(ini.c_str()), 1);
    ASSERT_TRUE(waitEvent(EV_LINK_UP));
    const uint64_t failedBefore = faults.failures(c.kind);
    if (c.trigger != Trigger::Start) faults.failNext(c.kind, c.err, c.times);
    if (c.trigger == Trigger::Traffic) cuif_sendToCU(10, &n, nullptr, nullptr, nullptr);
    if (c.trigger == Trigger::Reconnect) cu.write("drop 100\n");
    EXPECT_TRUE(waitFor([&] { return faults.failures(c.kind) >= failedBefore + c.times || c.trigger == Trigger::Start; }))
        << faults.failures(c.kind) - failedBefore << " of " << c.times << " calls failed";
    faults.heal(c.kind);
    if (c.logged) {
      const std::string reason = reasonOf(c);
      EXPECT_TRUE(waitFor([&] { return errorLog().find(reason) != std::string::npos; }, 5000))
          << "\"" << reason << "\" not in: " << errorLog();
      EXPECT_TRUE(waitEvent(EV_ERROR_LOGGED, 1, 5000));
    }
    if (c.linkLost) {
      EXPECT_TRUE(waitEvent(EV_LINK_LOST));
      EXPECT_TRUE(waitEvent(EV_LINK_UP, 2)) << "the link comes back once the calls succeed again";
    } else {
      EXPECT_EQ(count(EV_LINK_LOST), 0u);
    }
    EXPECT_TRUE(sendAndArrive(++n)) << "commands get through again";
    cuif_exit();
    EXPECT_TRUE(waitFor([&] { return testsupport::handlesBackTo(fds); }, 5000))
        << fds << " descriptors before, " << handleCount() << " after: " << testsupport::describeHandles();
    EXPECT_TRUE(waitFor([&] { return threadCount() == threads; }, 5000))
        << threads << " threads before, " << threadCount() << " after";
  }
}

// A worker that cannot start fails cuif_init; the next cuif_init starts it (still answering 0, as an init
// over a running system does) and the link comes up.
TEST_F(SystemCallFaults, ThreadStartFailureFailsTheInitAndTheNextInitRecovers) {
  faults.failNext(Sys::ThreadStart, EAGAIN);
  EXPECT_EQ(cuif_init(ini.c_str()), 0);
  EXPECT_EQ(faults.failures(Sys::ThreadStart), 1u);
  EXPECT_EQ(cuif_init(ini.c_str()), 0);
  ASSERT_TRUE(waitEvent(EV_LINK_UP));
  EXPECT_TRUE(sendAndArrive(7));
  cuif_exit();
  EXPECT_TRUE(waitFor([&] { return testsupport::handlesBackTo(fds); }, 5000))
      << fds << " descriptors before, " << handleCount() << " after: " << testsupport::describeHandles();
  EXPECT_TRUE(waitFor([&] { return threadCount() == threads; }, 5000));
}

}  // namespace
