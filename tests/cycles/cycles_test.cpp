// A thousand cuif_init/cuif_exit cycles, each a short session against the simulated CU (link up, one
// command that must arrive, the events read): nothing may pile up from one cycle to the next.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "commands/registry.h"
#include "cuif/cuif.h"
#include "sim/sim_runner.h"
#include "soak/soak_os.h"
#include "support/support.h"

namespace {

// CYCLES=N runs another count.
int32_t cycleCount() {
  const char* text = std::getenv("CYCLES");
  if (text == nullptr) return 1000;
  char* end = nullptr;
  const long n = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && n > 0 && n <= 1000000 ? static_cast<int32_t>(n) : 1000;
}
const int32_t kCycles = cycleCount();

using Clock = std::chrono::steady_clock;

using testsupport::handleCount;
using testsupport::threadCount;

// A short pause: a thousand sessions each wait for their link.
bool waitFor(const std::function<bool()>& pred, uint32_t ms = 20000) {
  return testsupport::waitFor(pred, ms, std::chrono::microseconds(200));
}

/// Ends the program with every thread's stack when a session makes no progress for 60 s: a hang says
/// where it is rather than only that the test ran out of time.
class CWatchdog {
 public:
  CWatchdog() : thread([this] { watch(); }) {}
  ~CWatchdog() {
    stop = true;
    thread.join();
  }
  void progress(int32_t n) {
    session = n;
    lastMs = nowMs();
  }

 private:
  static int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
  }
  void watch() {
    while (!stop) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      if (nowMs() - lastMs > 60000) {
        std::fprintf(stderr, "cycles: session %d made no progress for 60 s\n", session.load());
        soak::printStacks();
        std::abort();
      }
    }
  }
  std::atomic<bool> stop{false};
  std::atomic<int32_t> session{0};
  std::atomic<int64_t> lastMs{nowMs()};
  std::thread thread;
};

TEST(InitExitCycles, AThousandShortSessionsLeaveNoThreadOrDescriptorBehind) {
  CCommandRegistry::getInstance().resetForTesting();
  const std::string dir = testsupport::tempDir();
  const std::string socketPath = testsupport::pipeAddress(dir);
  const std::string ini = testsupport::writeFile(
      dir, "cycles.ini",
      "[TARGET]\nname=Korvan\nvid=pipe\npid=" + socketPath +
          "\ncmd_cnt=1\n[COMMANDS]\ncmd_000_name=CC\ncmd_000_id=10\ncmd_000_fmt=CC,<arg0>\ncmd_000_arg0_type=int\n");
  sim::CSimOptions options;
  ASSERT_TRUE(sim::CSimOptions::forModel("korvan", options));
  // A heartbeat every millisecond ends the worker's read waits at once, so a session takes milliseconds
  // rather than the 200 ms of a quiet CU's read wait.
  options.heartbeatMs = 1;
  options.reportIntervalMs = 0;
  std::string err;
  auto cu = sim::CSimRunner::start(options, {}, err);
  ASSERT_TRUE(cu) << err;
  ASSERT_TRUE(cu->listen(socketPath, err)) << err;

  CWatchdog dog;
  soak::allowStackDump();
  auto session = [&](int32_t n) {
    dog.progress(n);
    ASSERT_EQ(cuif_init(ini.c_str()), 1);
    ASSERT_TRUE(waitFor([] {
      int32_t value = 0;
      for (int32_t c = cuif_getEvent(value); c != EV_NO_EVENT; c = cuif_getEvent(value)) {
        if (c == EV_LINK_UP && value == 0) return true;
      }
      return false;
    })) << "session " << n;
    ASSERT_EQ(cuif_sendToCU(10, &n, nullptr, nullptr, nullptr), 1);
    const std::string text = "CC," + std::to_string(n) + "#";
    ASSERT_TRUE(cu->waitForText(text, 20000)) << "session " << n;
    cuif_exit();
    // The CU notices the closed connection, so its descriptor goes too; its record starts afresh.
    ASSERT_TRUE(cu->waitUntil([](const sim::CSimEngine& e) { return !e.connected(); }, 20000));
    cu->takeTexts();
  };

  // The first sessions set up what lives for the process: the definitions, and on Windows the event that
  // a std::mutex of the library keeps once two threads have met on it, which a single session may not do.
  for (int32_t n = -20; n < 0; ++n) {
    session(n);
    if (HasFatalFailure()) return;
  }
  const size_t threads = threadCount();
  const size_t fds = handleCount();
  const std::string fdsBefore = testsupport::describeHandles();
  for (int32_t n = 0; n < kCycles; ++n) {
    session(n);
    if (HasFatalFailure()) return;
  }
  EXPECT_TRUE(waitFor([&] { return threadCount() == threads; }, 5000))
      << threads << " threads before, " << threadCount() << " after";
  EXPECT_TRUE(waitFor([&] { return testsupport::handlesBackTo(fds); }, 5000))
      << fds << " descriptors before, " << handleCount() << " after: " << testsupport::describeHandles()
      << " (before: " << fdsBefore << ")";
  uint32_t connections = 0;
  cu->inspect([&](const sim::CSimEngine& e) { connections = e.connections(); });
  EXPECT_EQ(connections, static_cast<uint32_t>(kCycles) + 20);
  CCommandRegistry::getInstance().resetForTesting();
}

}  // namespace
