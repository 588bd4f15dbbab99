// The alertable wait on Windows: a real SleepEx (or WaitForMultipleObjectsEx with the watched handles)
// with alerts on, so that the completion routines of ReadFileEx and WriteFileEx run inside it. The routines
// the library queues itself wait in the thread's queue; another thread wakes the wait with QueueUserAPC,
// whose routine runs that queue.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

#include "alertable_threads.h"
#include "platform/clock.h"
#include "platform/native_win32.h"
#include "platform/syscalls_win32.h"

namespace platform {
namespace alertable {

namespace {
HANDLE threadOf(const ThreadState& s) { return reinterpret_cast<HANDLE>(s.wake); }

// A fiber-local slot, whose callback runs when the thread ends. Not a C++ thread_local: with mingw's
// emulated TLS the storage of a thread_local can be freed (and reused by another thread) before its
// destructor runs at thread exit, which corrupted the registry and the links' locks.
// Set once the process is ending: the other threads are gone then, perhaps in the middle of holding a
// lock that releasing would take, and nothing needs releasing any more.
std::atomic<bool> gProcessEnding{false};
void NTAPI releaseAtExit(void* holder) {
  if (!gProcessEnding.load()) releaseHolder(static_cast<Holder*>(holder));
}
DWORD holderSlot() {
  static const DWORD slot = platform::sys().flsAlloc(releaseAtExit);
  return slot;
}

// Runs in the woken thread's alertable wait.
void CALLBACK runQueued(ULONG_PTR) { runPending(self()); }
}  // namespace

Holder* currentHolder() {
  const DWORD slot = holderSlot();
  return slot == FLS_OUT_OF_INDEXES ? nullptr : static_cast<Holder*>(platform::sys().flsGetValue(slot));
}

void setCurrentHolder(Holder* h) {
  const DWORD slot = holderSlot();
  if (slot != FLS_OUT_OF_INDEXES) platform::sys().flsSetValue(slot, h);
}

// A real handle of the thread (GetCurrentThread's is only a stand-in for "this thread"). It is what the
// POSIX side's eventfd is, and counted as one; without it the wait still runs, but cross-thread
// completions wait for its timeout.
void openWake(ThreadState& s) {
  HANDLE h = nullptr;
  if (sys().duplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &h,
                        THREAD_SET_CONTEXT | SYNCHRONIZE, FALSE, 0)) {
    s.wake = reinterpret_cast<intptr_t>(h);
  }
}

void closeWake(ThreadState& s) {
  if (s.wake != -1) platform::sys().closeHandle(threadOf(s));
}

// Queued to a thread that has ended, the routine is dropped with the thread. Counted as the POSIX side's
// write to the eventfd.
void wake(ThreadState& s) {
  if (s.wake != -1) sys().queueUserApc(runQueued, threadOf(s), 0);
}

}  // namespace alertable

using namespace alertable;

DWORD alertableWait(uint32_t ms) {
  ThreadState& s = self();
  const uint64_t before = completionsRun();
  const bool fake = clockIsFake();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::vector<HANDLE> handles;
  std::vector<WatchId> waited;
  std::vector<std::pair<WatchId, uint32_t>> ready;
  for (;;) {
    handles.clear();
    waited.clear();
    ready.clear();
    std::vector<Watch> watches;
    bool havePending;
    {
      std::lock_guard<std::mutex> g(s.m);
      havePending = !s.pending.empty();
      watches = s.watches;
    }
    for (auto& w : watches) {
      bool readyNow = false;
      CNativeObject* o = objectOf(w.h);
      HANDLE e = o ? o->waitHandleFor(w.events, readyNow) : nullptr;
      if (readyNow) {
        ready.push_back({w.id, w.events});
      } else if (e && handles.size() < MAXIMUM_WAIT_OBJECTS) {
        handles.push_back(e);
        waited.push_back(w.id);
      }
    }

    DWORD timeout = 0;
    if (!havePending && ready.empty() && !fake) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      timeout = static_cast<DWORD>(std::max<int64_t>(0, left.count()));
    }
    const DWORD r = handles.empty() ? sys().sleepEx(timeout, TRUE)
                                    : sys().waitForMultipleObjectsEx(static_cast<DWORD>(handles.size()), handles.data(),
                                                                     FALSE, timeout, TRUE);
    if (r >= WAIT_OBJECT_0 && r < WAIT_OBJECT_0 + handles.size()) {
      for (size_t i = r - WAIT_OBJECT_0; i < handles.size(); ++i) {
        if (platform::sys().waitForSingleObject(handles[i], 0) == WAIT_OBJECT_0) {
          for (auto& w : watches) {
            if (w.id == waited[i]) ready.push_back({w.id, w.events});
          }
        }
      }
    }
    for (auto& [id, events] : ready) {
      auto h = watchedHandler(s, id);  // an earlier handler may have removed it
      if (h) (*h)(events);
    }
    runPending(s);
    // An alert that only freed a cancelled operation's record (or found its queue empty) is no completion.
    if (completionsRun() != before) return WAIT_IO_COMPLETION;
    if (fake) {
      sleepMs(ms);
      return 0;
    }
    if (std::chrono::steady_clock::now() >= deadline) return 0;
  }
}

}  // namespace platform

// Unloaded by a host while threads that used it live on, the library must not leave them a callback into
// its unmapped code for their ends: freeing the slot releases every thread's state now. At process exit
// nothing is released.
void platform::libraryUnloading(bool processEnding) {
  if (processEnding) {
    platform::alertable::gProcessEnding.store(true);
    return;
  }
  const DWORD slot = platform::alertable::holderSlot();
  if (slot != FLS_OUT_OF_INDEXES) platform::sys().flsFree(slot);
}
