// cuif_init and cuif_exit through every state of the running system: what each call builds, returns and
// leaves behind, with injected allocation and thread-start failures and a worker that outlives the stop
// limit. The definition files name no transport ("none"), so the worker's connect just fails.
#include <gtest/gtest.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/running_system.h"
#include "api/lifecycle.h"
#include "api/worker.h"
#include "commands/registry.h"
#include "cuif/cuif.h"
#include "cuif/impersonator.h"
#include "decoders/decoder.h"
#include "decoders/korvan_decoder.h"
#include "decoders/pelidor_decoder.h"
#include "impersonators/korvan_impersonator.h"
#include "impersonators/pelidor_impersonator.h"
#include "link/link.h"
#include "platform/alertable.h"
#include "platform/faults.h"
#include "support/support.h"

namespace {

using platform::Sys;

std::string definitionText(const std::string& target, bool withPid = true) {
  return "[TARGET]\nname=" + target + "\nvid=none\n" + (withPid ? "pid=none\n" : "") +
         "cmd_cnt=2\n[COMMANDS]\n"
         "cmd_000_name=SETLEVEL\ncmd_000_id=10\ncmd_000_fmt=LVL,<arg0>\ncmd_000_arg0_type=int\n"
         "cmd_001_name=RESET\ncmd_001_id=12\ncmd_001_fmt=RST\n";
}

/// Waits for pred with a generous bound; false when it never held.
bool eventually(const std::function<bool()>& pred) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

class Lifecycle : public ::testing::Test {
 protected:
  void SetUp() override { forget(); }
  void TearDown() override { forget(); }

  /// Back to a freshly loaded library.
  void forget() {
    cuif_exit();
    setWorkerPollForTesting(nullptr);
    setWorkerStopTimeoutForTesting(WORKER_STOP_TIMEOUT_MS);
    EXPECT_TRUE(eventually([] { return !retiredWorkerAlive(); }));
    reg.resetForTesting();
    rt.running = false;
  }

  std::string file(const std::string& target, bool withPid = true, const std::string& name = "defs.ini") {
    return testsupport::writeFile(dir, name, definitionText(target, withPid));
  }

  void expectNoRuntimeObjects() {
    EXPECT_EQ(rt.link(), nullptr);
    EXPECT_EQ(rt.system.decoder.get(), nullptr);
    EXPECT_EQ(rt.system.impersonator.get(), nullptr);
    EXPECT_EQ(rt.system.cell.get(), nullptr);
    EXPECT_EQ(rt.threadHandle, nullptr);
  }

  CCommandRegistry& reg = CCommandRegistry::getInstance();
  CRuntime& rt = CRuntime::getInstance();
  std::string dir = testsupport::tempDir();
};

TEST_F(Lifecycle, EmptyStateAnswersWithoutALink) {
  int32_t value = 77;
  EXPECT_EQ(cuif_getEvent(value), 0);
  EXPECT_EQ(value, 77);
  int32_t arg = 1;
  EXPECT_EQ(cuif_sendToCU(10, &arg, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(cuif_getCmdIdFromString("SETLEVEL"), -1);
  EXPECT_EQ(cuif_getCmdIdFromString(nullptr), -1);
  cuif_flush();
  cuif_exit();
  cuif_exit();
  expectNoRuntimeObjects();
  EXPECT_FALSE(reg.loaded);
  EXPECT_FALSE(rt.running);
}

TEST_F(Lifecycle, RunningSystemThenExitKeepsTheDefinitions) {
  ASSERT_EQ(cuif_init(file("Korvan").c_str()), 1);
  ASSERT_NE(rt.link(), nullptr);
  EXPECT_NE(rt.threadHandle, nullptr);
  EXPECT_TRUE(rt.running);
  EXPECT_TRUE(platform::threadRunning(rt.threadHandle));
  EXPECT_EQ(rt.link()->decoder, rt.system.decoder.get());
  EXPECT_EQ(rt.link()->vid, "none");  // opened with the file's texts
  EXPECT_EQ(rt.link()->pid, "none");
  EXPECT_EQ(cuif_getCmdIdFromString("RESET"), 12);
  // The worker's poll cycle runs: its failed connect to "none" reaches the host as a logged error.
  EXPECT_TRUE(eventually([] {
    int32_t value = 0;
    return cuif_getEvent(value) == EV_ERROR_LOGGED;
  }));

  // A second init while running changes nothing.
  CManikinLink* link = rt.link();
  CModelImpersonator* impersonator = rt.system.impersonator.get();
  platform::ThreadHandle thread = rt.threadHandle;
  ASSERT_NE(impersonator, nullptr);
  EXPECT_EQ(CManikinComImpersonator::get(), impersonator);
  EXPECT_EQ(cuif_init(file("Pelidor", true, "other.ini").c_str()), 0);
  EXPECT_EQ(rt.link(), link);
  EXPECT_EQ(rt.system.impersonator.get(), impersonator);
  EXPECT_EQ(CManikinComImpersonator::get(), impersonator);
  EXPECT_EQ(rt.threadHandle, thread);
  EXPECT_EQ(reg.targetName, "Korvan");

  cuif_exit();
  expectNoRuntimeObjects();
  EXPECT_EQ(CManikinComImpersonator::get(), nullptr);
  EXPECT_FALSE(rt.running);
  EXPECT_EQ(gTether, nullptr);
  int32_t value = 77;
  EXPECT_EQ(cuif_getEvent(value), 0);
  EXPECT_EQ(value, 77);
  EXPECT_EQ(cuif_sendToCU(12, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(cuif_getCmdIdFromString("RESET"), 12);
  EXPECT_EQ(cuif_getCmdIdFromString("SETLEVEL"), 10);
  cuif_exit();
}

TEST_F(Lifecycle, InitAfterExitIgnoresItsPath) {
  ASSERT_EQ(cuif_init(file("Korvan").c_str()), 1);
  cuif_exit();
  std::string other = testsupport::writeFile(dir, "other.ini",
                                             "[TARGET]\nname=Pelidor\nvid=x\npid=y\ncmd_cnt=0\n[COMMANDS]\n");
  EXPECT_EQ(cuif_init(other.c_str()), 1);
  EXPECT_EQ(reg.targetName, "Korvan");
  EXPECT_NE(dynamic_cast<CKorvanDecoder*>(rt.system.decoder.get()), nullptr);
  EXPECT_EQ(cuif_getCmdIdFromString("RESET"), 12);
  EXPECT_EQ(cuif_init(nullptr), 0);
}

// generic.ini is found where the platform's reader looks for a bare name: the current directory, or on
// Windows the Windows directory (a generic.ini in the current directory is not read there).
#if defined(_WIN32)
// The suite's programs run side by side in one Wine prefix, so a generic.ini one test puts in the Windows
// directory would be read by another test's cuif_init(nullptr): the tests that need it there or absent
// take turns through a mutex the system names.
class CWindowsDirectoryTurn {
 public:
  CWindowsDirectoryTurn() : mutex_(::CreateMutexA(nullptr, FALSE, "Local\\cuif-test-windows-directory")) {
    if (mutex_) ::WaitForSingleObject(mutex_, INFINITE);  // an abandoned turn is ours as well
  }
  ~CWindowsDirectoryTurn() {
    if (mutex_) {
      ::ReleaseMutex(mutex_);
      ::CloseHandle(mutex_);
    }
  }
  CWindowsDirectoryTurn(const CWindowsDirectoryTurn&) = delete;
  CWindowsDirectoryTurn& operator=(const CWindowsDirectoryTurn&) = delete;

 private:
  HANDLE mutex_;
};
#else
struct CWindowsDirectoryTurn {};  // the reader looks in the test's own current directory
#endif

TEST_F(Lifecycle, NullPathReadsGenericIniWhereTheReaderLooks) {
  [[maybe_unused]] CWindowsDirectoryTurn turn;
#if defined(_WIN32)
  char windows[MAX_PATH];
  const UINT len = ::GetWindowsDirectoryA(windows, sizeof windows);
  ASSERT_GT(len, 0u);
  const std::string generic = testsupport::writeFile(std::string(windows, len), "generic.ini", definitionText("Pelidor"));
  testsupport::writeFile(dir, "generic.ini", definitionText("Korvan"));
#else
  testsupport::writeFile(dir, "generic.ini", definitionText("Pelidor"));
#endif
  std::filesystem::current_path(dir);
  EXPECT_EQ(cuif_init(nullptr), 1);
  EXPECT_EQ(reg.targetName, "Pelidor");
  EXPECT_EQ(cuif_getCmdIdFromString("SETLEVEL"), 10);
#if defined(_WIN32)
  std::filesystem::remove(generic);
#endif
}

TEST_F(Lifecycle, MissingFileGivesZeroAndTheFailedTextsAfterwards) {
  [[maybe_unused]] CWindowsDirectoryTurn turn;
  std::filesystem::current_path(dir);  // no generic.ini here
  EXPECT_EQ(cuif_init(nullptr), 0);
  EXPECT_TRUE(reg.loaded);
  EXPECT_EQ(reg.targetName, "__failed__");
  expectNoRuntimeObjects();
  // The second init goes on with what was read: a target that selects no model, empty of commands.
  EXPECT_EQ(cuif_init(file("Korvan").c_str()), 1);
  EXPECT_EQ(rt.system.decoder.get(), nullptr);
  EXPECT_EQ(cuif_getCmdIdFromString("RESET"), -1);
}

TEST_F(Lifecycle, MissingKeyFailsTheFirstInitOnlyAndTheSecondGoesOn) {
  EXPECT_EQ(cuif_init(file("Korvan", false).c_str()), 0);
  EXPECT_TRUE(reg.loaded);
  EXPECT_EQ(reg.pid, "__failed__");
  expectNoRuntimeObjects();
  EXPECT_EQ(cuif_getCmdIdFromString("RESET"), 12);  // definitions only

  EXPECT_EQ(cuif_init(nullptr), 1);
  EXPECT_NE(rt.link(), nullptr);
  EXPECT_NE(rt.system.cell.get(), nullptr);
  EXPECT_NE(rt.threadHandle, nullptr);
}

TEST_F(Lifecycle, TargetNameSelectsTheModelExactly) {
  struct Row {
    const char* target;
    enum { Korvan, Pelidor, None } model;
  } rows[] = {{"Korvan", Row::Korvan}, {"Pelidor", Row::Pelidor}, {"korvan", Row::None},  {"KORVAN", Row::None},
              {"Korva", Row::None},    {"Korvann", Row::None},    {"\"Korvan \"", Row::None}, {"pelidor", Row::None},
              {"Other", Row::None},    {"", Row::None}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.target);
    forget();
    ASSERT_EQ(cuif_init(file(r.target).c_str()), 1);
    EXPECT_NE(rt.threadHandle, nullptr);
    EXPECT_EQ(rt.link()->decoder, rt.system.decoder.get());
    EXPECT_EQ(CManikinComImpersonator::get(), rt.system.impersonator.get());
    switch (r.model) {
      case Row::Korvan:
        EXPECT_NE(dynamic_cast<CKorvanDecoder*>(rt.system.decoder.get()), nullptr);
        EXPECT_NE(dynamic_cast<CKorvanImpersonator*>(rt.system.impersonator.get()), nullptr);
        ASSERT_NE(rt.system.cell.get(), nullptr);
        EXPECT_EQ(rt.system.cell.get()->lock, rt.link()->getLock());
        EXPECT_EQ(rt.system.cell.get()->value, 0);
        break;
      case Row::Pelidor:
        EXPECT_NE(dynamic_cast<CPelidorDecoder*>(rt.system.decoder.get()), nullptr);
        EXPECT_NE(dynamic_cast<CPelidorImpersonator*>(rt.system.impersonator.get()), nullptr);
        EXPECT_EQ(rt.system.cell.get(), nullptr);
        break;
      case Row::None:
        EXPECT_EQ(rt.system.decoder.get(), nullptr);
        EXPECT_EQ(rt.system.impersonator.get(), nullptr);
        EXPECT_EQ(rt.system.cell.get(), nullptr);
        break;
    }
  }
}

// Each failure and what a second init then does. ASan's leak check covers the objects made and dropped.
TEST_F(Lifecycle, InjectedFailures) {
  enum Outcome { NoLink, LinkWithoutWorker, WorkerNotStarted, Running };
  // The nth call of a kind from the start of cuif_init: its allocations are, in turn, the definition
  // file's key list (the first init loads the file), the link, and then the model's objects (Korvan: the
  // cell, the decoder, the impersonator; Pelidor: the decoder, the impersonator).
  struct Row {
    const char* target;
    Sys kind;
    uint64_t nth;
    int32_t first;
    Outcome after;
    bool decoder, impersonator;
    int32_t second;  // result of the next init
  } rows[] = {
      {"Korvan", Sys::Alloc, 2, 0, NoLink, false, false, 1},
      {"Korvan", Sys::Alloc, 3, 0, LinkWithoutWorker, false, false, 0},
      {"Korvan", Sys::Alloc, 4, 0, LinkWithoutWorker, false, false, 0},
      {"Korvan", Sys::Alloc, 5, 0, LinkWithoutWorker, false, false, 0},
      {"Korvan", Sys::ThreadStart, 1, 0, WorkerNotStarted, true, true, 0},
      {"Pelidor", Sys::Alloc, 3, 1, Running, false, true, 0},
      {"Pelidor", Sys::Alloc, 4, 1, Running, true, false, 0},
      {"Pelidor", Sys::ThreadStart, 1, 0, WorkerNotStarted, true, true, 0},
      {"Other", Sys::ThreadStart, 1, 0, WorkerNotStarted, false, false, 0},
  };
  // One table for the whole test: the worker of one row may still reach it while the next row begins.
  platform::CScopedFaultTable faults;
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.target) + " " + platform::sysName(r.kind) + " " + std::to_string(r.nth));
    forget();
    faults.failCall(r.kind, faults.calls(r.kind) + r.nth, r.kind == Sys::Alloc ? ENOMEM : EAGAIN);
    EXPECT_EQ(cuif_init(file(r.target).c_str()), r.first);
    EXPECT_TRUE(reg.loaded);
    EXPECT_EQ(rt.system.decoder.get() != nullptr, r.decoder);
    EXPECT_EQ(rt.system.impersonator.get() != nullptr, r.impersonator);
    switch (r.after) {
      case NoLink:
        expectNoRuntimeObjects();
        break;
      case LinkWithoutWorker: {
        ASSERT_NE(rt.link(), nullptr);
        EXPECT_EQ(rt.system.cell.get(), nullptr);
        EXPECT_EQ(rt.link()->decoder, nullptr) << "the link must not hold the destroyed decoder";
        EXPECT_EQ(rt.link()->vid, "") << "not opened";
        EXPECT_EQ(rt.threadHandle, nullptr);
        int32_t value = 5;
        EXPECT_EQ(cuif_getEvent(value), EV_NO_EVENT);  // no poll cycle runs, nothing queued
        EXPECT_EQ(value, 5);
        // Commands are queued all the same, for the worker a later init starts.
        int32_t level = 5;
        EXPECT_EQ(cuif_sendToCU(10, &level, nullptr, nullptr, nullptr), 1);
        EXPECT_EQ(cuif_sendToCU(99, &level, nullptr, nullptr, nullptr), 0);
        cuif_flush();
        ASSERT_EQ(rt.link()->actionQueue.size(), 2u);
        EXPECT_EQ(rt.link()->actionQueue.front().text, "SMD,7#");
        EXPECT_EQ(rt.link()->actionQueue.back().text, "LVL,5#");
        break;
      }
      case WorkerNotStarted:
        ASSERT_NE(rt.link(), nullptr);
        EXPECT_EQ(rt.link()->vid, "none") << "opened before the thread start";
        EXPECT_EQ(rt.link()->decoder, rt.system.decoder.get());
        EXPECT_EQ(rt.threadHandle, nullptr);
        EXPECT_TRUE(rt.running);
        break;
      case Running:
        ASSERT_NE(rt.link(), nullptr);
        EXPECT_EQ(rt.link()->decoder, rt.system.decoder.get());
        EXPECT_NE(rt.threadHandle, nullptr);
        if (rt.system.impersonator.get() && !rt.system.decoder.get()) {
          // This file defines no SetBP command, so the call fails here; that an impersonator without a
          // decoder still sends is shown by BindingTest.SetBPWithoutADecoderStillSends.
          short done = 0;
          EXPECT_EQ(rt.system.impersonator.get()->SetBP(120, 80, &done), 1);  // no SetBP command is defined
          EXPECT_EQ(done, 0);
        }
        break;
    }
    CManikinLink* link = rt.link();
    EXPECT_EQ(cuif_init(nullptr), r.second);
    ASSERT_NE(rt.link(), nullptr);
    if (link) {
      EXPECT_EQ(rt.link(), link);
    }
    EXPECT_NE(rt.threadHandle, nullptr) << "a later init starts the worker";
    cuif_exit();
    expectNoRuntimeObjects();
  }
}

#if defined(_WIN32)
using ThreadId = DWORD;
ThreadId currentThreadId() { return ::GetCurrentThreadId(); }
bool taskExists(ThreadId tid) {
  HANDLE h = ::OpenThread(SYNCHRONIZE, FALSE, tid);
  if (!h) return false;
  const bool running = ::WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  ::CloseHandle(h);
  return running;
}
#else
using ThreadId = pid_t;
ThreadId currentThreadId() { return gettid(); }
bool taskExists(ThreadId tid) { return std::filesystem::exists("/proc/self/task/" + std::to_string(tid)); }
#endif

TEST_F(Lifecycle, TenCyclesInOneProcessLeaveNoThreadBehind) {
  // The real poll, run by a hook that notes which thread the worker is.
  std::atomic<ThreadId> workerTid{0};
  setWorkerPollForTesting([&](CManikinLink& link) {
    workerTid = currentThreadId();
    link.poll();
  });
  const std::string path = file("Korvan");
  for (int cycle = 0; cycle < 10; ++cycle) {
    SCOPED_TRACE(cycle);
    workerTid = 0;
    ASSERT_EQ(cuif_init(path.c_str()), 1);
    ASSERT_TRUE(eventually([&] { return workerTid != 0; }));
    const ThreadId tid = workerTid;
    EXPECT_NE(tid, currentThreadId());
    EXPECT_TRUE(taskExists(tid));
    cuif_exit();
    expectNoRuntimeObjects();
    // A joined thread's task may linger in /proc for a moment after the join.
    EXPECT_TRUE(eventually([&] { return !taskExists(tid); })) << "worker " << tid << " still there";
  }
  EXPECT_EQ(gTether, nullptr);
}

/// A poll that counts its calls, fails its second one, and from call blockAt on (0: never) blocks until
/// released.
struct PollProbe {
  std::mutex m;
  std::condition_variable cv;
  int calls = 0;
  int blockAt = 0;
  bool release = false;
  CManikinLink* seen = nullptr;

  std::function<void(CManikinLink&)> hook() {
    return [this](CManikinLink& link) {
      std::unique_lock<std::mutex> g(m);
      ++calls;
      seen = &link;
      cv.notify_all();
      if (calls == 2) throw std::runtime_error("one failed pass");
      if (blockAt && calls >= blockAt) cv.wait_for(g, std::chrono::seconds(60), [this] { return release; });
    };
  }
  bool waitCalls(int n) {
    std::unique_lock<std::mutex> g(m);
    return cv.wait_for(g, std::chrono::seconds(20), [&] { return calls >= n; });
  }
};

TEST_F(Lifecycle, WorkerPollsTheLinkUntilExit) {
  PollProbe probe;
  setWorkerPollForTesting(probe.hook());
  ASSERT_EQ(cuif_init(file("Other").c_str()), 1);
  CManikinLink* link = rt.link();
  ASSERT_TRUE(probe.waitCalls(5)) << "a pass that throws does not stop the worker";
  cuif_exit();
  std::lock_guard<std::mutex> g(probe.m);
  EXPECT_EQ(probe.seen, link);
  const int calls = probe.calls;
  EXPECT_EQ(probe.calls, calls);  // the worker has ended: nothing calls the poll any more
}

// An exit that does not wait at all may find the worker anywhere, even before its first pass; whatever
// it has reached, the system goes and a later init starts a new one.
TEST_F(Lifecycle, ExitThatDoesNotWaitFindsTheWorkerAnywhere) {
  setWorkerStopTimeoutForTesting(0);
  const std::string path = file("Korvan");
  for (int cycle = 0; cycle < 20; ++cycle) {
    SCOPED_TRACE(cycle);
    ASSERT_EQ(cuif_init(path.c_str()), 1);
    cuif_exit();
    expectNoRuntimeObjects();
    ASSERT_TRUE(eventually([] { return !retiredWorkerAlive(); }));
    EXPECT_EQ(gTether, nullptr);
  }
}

// cuif_exit ends the wait the worker is in rather than letting it run out: a pass that waits alertably for
// a minute, as the cycle's read wait does for its 200 ms, is woken by the exit, and the pause between
// passes is cut short the same way.
TEST_F(Lifecycle, ExitEndsTheWorkersWaits) {
  std::atomic<int> waits{0};
  std::atomic<DWORD> lastWait{0};
  std::atomic<bool> inWait{false};
  setWorkerPollForTesting([&](CManikinLink&) {
    inWait = true;
    lastWait = platform::alertableWait(60000);
    inWait = false;
    ++waits;
  });
  setWorkerStopTimeoutForTesting(60000);
  ASSERT_EQ(cuif_init(file("Other").c_str()), 1);
  ASSERT_TRUE(eventually([&] { return inWait.load(); }));
  cuif_exit();
  expectNoRuntimeObjects();
  EXPECT_FALSE(retiredWorkerAlive()) << "the worker ended within the stop limit";
  EXPECT_EQ(waits.load(), 1);
  EXPECT_EQ(lastWait.load(), static_cast<DWORD>(WAIT_IO_COMPLETION)) << "the wait was ended, not run out";

  // The pause: a link's worker pausing for a minute is woken the same way.
  CManikinLink link;
  std::atomic<bool> paused{false};
  std::thread worker([&] {
    link.attachWorker();
    link.pauseBetweenCycles(60000);
    paused = true;
  });
  link.wakeWorker();
  worker.join();
  EXPECT_TRUE(paused.load());
}

TEST_F(Lifecycle, WorkerThatOutlivesTheStopLimitReleasesTheSystemItself) {
  PollProbe probe;
  probe.blockAt = 3;
  setWorkerPollForTesting(probe.hook());
  setWorkerStopTimeoutForTesting(0);
  ASSERT_EQ(cuif_init(file("Korvan").c_str()), 1);
  ASSERT_TRUE(probe.waitCalls(3));  // the third pass blocks
  CManikinLink* link = rt.link();

  cuif_exit();
  expectNoRuntimeObjects();
  EXPECT_TRUE(retiredWorkerAlive());
  EXPECT_EQ(gTether, &link->tether) << "the link the worker is using must still exist";

  // No second link while the first one's worker runs.
  EXPECT_EQ(cuif_init(nullptr), 0);
  expectNoRuntimeObjects();
  EXPECT_EQ(cuif_getCmdIdFromString("RESET"), 12);

  {
    std::lock_guard<std::mutex> g(probe.m);
    probe.release = true;
    probe.cv.notify_all();
  }
  ASSERT_TRUE(eventually([] { return !retiredWorkerAlive(); }));
  EXPECT_EQ(gTether, nullptr) << "the worker released the link when it ended";
  {
    std::lock_guard<std::mutex> g(probe.m);
    EXPECT_EQ(probe.calls, 3);
  }

  setWorkerPollForTesting(nullptr);
  setWorkerStopTimeoutForTesting(WORKER_STOP_TIMEOUT_MS);
  EXPECT_EQ(cuif_init(nullptr), 1);
  cuif_exit();
  expectNoRuntimeObjects();
}

// The owner takes the parts down in the order cuif_exit always has: cell, decoder, impersonator, link
// (the link last: it owns the lock the cell holds). The same order holds when the parts change hands, as
// they do when a late worker is given them.
TEST(RunningSystem, PartsGoInTheirOrderEachByItsOwnDestructor) {
  static std::vector<std::string> gone;
  struct CLink : CManikinLink {
    ~CLink() override { gone.push_back("link"); }
  };
  struct CCell : CSharedCell {
    using CSharedCell::CSharedCell;
    ~CCell() override { gone.push_back("cell"); }
  };
  struct CDecoder : CPelidorDecoder {
    ~CDecoder() override { gone.push_back("decoder"); }
  };
  struct CImpersonator : CPelidorImpersonator {
    using CPelidorImpersonator::CPelidorImpersonator;
    ~CImpersonator() override { gone.push_back("impersonator"); }
  };
  const std::vector<std::string> order = {"cell", "decoder", "impersonator", "link"};
  for (const bool handedOver : {false, true}) {
    SCOPED_TRACE(handedOver ? "handed over" : "in place");
    gone.clear();
    {
      CRunningSystem system;
      system.link = std::make_unique<CLink>();
      system.cell = std::make_unique<CCell>(system.link->getLock());
      system.decoder = std::make_unique<CDecoder>();
      system.impersonator = std::make_unique<CImpersonator>(system.decoder.get(), system.link.get());
      if (handedOver) {
        CRunningSystem taken = std::move(system);
        EXPECT_TRUE(system.empty());
        EXPECT_TRUE(gone.empty());
      } else {
        system.reset();
        EXPECT_TRUE(system.empty());
      }
    }
    EXPECT_EQ(gone, order);
  }
}

}  // namespace
