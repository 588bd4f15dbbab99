// The alertable wait on Windows: a real SleepEx (or WaitForMultipleObjectsEx with the watched handles)
// with alerts on, so that the completion routines of ReadFileEx and WriteFileEx run inside it. The routines
// the library queues itself wait in the thread's queue; another thread wakes the wait with QueueUserAPC,
// whose routine runs that queue.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "alertable_threads.h"
#include "platform/clock.h"
#include "platform/native_win32.h"

namespace platform {
namespace alertable {

namespace {
HANDLE threadOf(const ThreadState& s) { return reinterpret_cast<HANDLE>(s.wake); }

// Runs in the woken thread's alertable wait.
void CALLBACK runQueued(ULONG_PTR) { runPending(self()); }
}  // namespace

// A real handle of the thread (GetCurrentThread's is only a stand-in for "this thread").
void openWake(ThreadState& s) {
  HANDLE h = nullptr;
  if (::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &h,
                        THREAD_SET_CONTEXT | SYNCHRONIZE, FALSE, 0)) {
    s.wake = reinterpret_cast<intptr_t>(h);
  }
}

void closeWake(ThreadState& s) {
  if (s.wake != -1) ::CloseHandle(threadOf(s));
}

namespace {
// Runs on the ending thread after its code has returned; it touches no thread-local.
void WINAPI threadEnded(void* id) {
  if (id) forgetThread(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(id)));
}
DWORD endSlot() {
  static const DWORD slot = ::FlsAlloc(threadEnded);
  return slot;
}
}  // namespace

void armThreadEnd(uint64_t id) {
  if (endSlot() != FLS_OUT_OF_INDEXES) ::FlsSetValue(endSlot(), reinterpret_cast<void*>(static_cast<uintptr_t>(id)));
}

void disarmThreadEnd() {
  if (endSlot() != FLS_OUT_OF_INDEXES) ::FlsSetValue(endSlot(), nullptr);
}

// Queued to a thread that has ended, the routine is dropped with the thread.
void wake(ThreadState& s) {
  if (s.wake != -1) ::QueueUserAPC(runQueued, threadOf(s), 0);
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
    DWORD r = handles.empty()
                  ? ::SleepEx(timeout, TRUE)
                  : ::WaitForMultipleObjectsEx(static_cast<DWORD>(handles.size()), handles.data(), FALSE, timeout, TRUE);
    (void)r;
    if (r >= WAIT_OBJECT_0 && r < WAIT_OBJECT_0 + handles.size()) {
      for (size_t i = r - WAIT_OBJECT_0; i < handles.size(); ++i) {
        if (::WaitForSingleObject(handles[i], 0) == WAIT_OBJECT_0) {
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
