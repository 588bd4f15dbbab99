// The alertable wait on Windows: a real SleepEx (or WaitForMultipleObjectsEx with the watched handles)
// with alerts on, so that the completion routines of ReadFileEx and WriteFileEx run inside it. The routines
// the library queues itself wait in a queue of the thread; another thread wakes the wait with
// QueueUserAPC, whose routine runs that queue.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/alertable.h"
#include "platform/clock.h"
#include "platform/native_win32.h"

namespace platform {
namespace {

struct Pending {
  LPOVERLAPPED_COMPLETION_ROUTINE routine;
  DWORD err;
  DWORD bytes;
  LPOVERLAPPED ov;
};

struct Watch {
  WatchId id;
  Handle h;
  uint32_t events;
  std::shared_ptr<std::function<void(uint32_t)>> handler;
};

struct ThreadState {
  uint64_t id = 0;
  HANDLE thread = nullptr;  // a real handle of the thread, for QueueUserAPC from other threads
  std::mutex m;             // guards pending and watches; never held while a handler or routine runs
  std::deque<Pending> pending;
  std::vector<Watch> watches;
  ~ThreadState() {
    if (thread) ::CloseHandle(thread);
  }
};

// Leaked on purpose: thread-local destructors of the last threads may still run during static destruction.
struct Registry {
  std::mutex m;
  std::unordered_map<uint64_t, std::shared_ptr<ThreadState>> threads;
  std::atomic<uint64_t> nextThread{1};
  std::atomic<WatchId> nextWatch{1};
};
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

struct Holder {
  std::shared_ptr<ThreadState> state;
  ~Holder() {
    if (!state) return;
    std::lock_guard<std::mutex> g(registry().m);
    registry().threads.erase(state->id);
  }
};
thread_local Holder tHolder;
// Routines this thread has run that count for the wait's answer.
thread_local uint64_t tCompletions = 0;

ThreadState& self() {
  if (!tHolder.state) {
    auto s = std::make_shared<ThreadState>();
    s->id = registry().nextThread.fetch_add(1);
    // Without a real handle the wait still runs, but completions from other threads wait for its timeout.
    if (!::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &s->thread,
                           THREAD_SET_CONTEXT | SYNCHRONIZE, FALSE, 0)) {
      s->thread = nullptr;
    }
    {
      std::lock_guard<std::mutex> g(registry().m);
      registry().threads.emplace(s->id, s);
    }
    tHolder.state = std::move(s);
  }
  return *tHolder.state;
}

std::shared_ptr<ThreadState> findThread(uint64_t id) {
  std::lock_guard<std::mutex> g(registry().m);
  auto it = registry().threads.find(id);
  return it == registry().threads.end() ? nullptr : it->second;
}

int runPending(ThreadState& s) {
  int ran = 0;
  for (;;) {
    Pending p;
    {
      std::lock_guard<std::mutex> g(s.m);
      if (s.pending.empty()) return ran;
      p = s.pending.front();
      s.pending.pop_front();
    }
    if (p.routine) p.routine(p.err, p.bytes, p.ov);
    ++ran;
    ++tCompletions;
  }
}

// Runs in the woken thread's alertable wait.
void CALLBACK runQueued(ULONG_PTR) {
  if (tHolder.state) runPending(*tHolder.state);
}

bool removeWatch(ThreadState& s, WatchId id) {
  std::lock_guard<std::mutex> g(s.m);
  auto it = std::find_if(s.watches.begin(), s.watches.end(), [id](const Watch& w) { return w.id == id; });
  if (it == s.watches.end()) return false;
  s.watches.erase(it);
  return true;
}

std::shared_ptr<std::function<void(uint32_t)>> watchedHandler(ThreadState& s, WatchId id) {
  std::lock_guard<std::mutex> g(s.m);
  for (auto& w : s.watches) {
    if (w.id == id) return w.handler;
  }
  return nullptr;
}

}  // namespace

void queueCompletion(LPOVERLAPPED_COMPLETION_ROUTINE routine, DWORD errorCode, DWORD bytes, LPOVERLAPPED ov) {
  ThreadState& s = self();
  std::lock_guard<std::mutex> g(s.m);
  s.pending.push_back({routine, errorCode, bytes, ov});
}

AlertTarget currentAlertTarget() { return reinterpret_cast<AlertTarget>(static_cast<uintptr_t>(self().id)); }

void queueCompletionTo(AlertTarget target, LPOVERLAPPED_COMPLETION_ROUTINE routine, DWORD errorCode, DWORD bytes,
                       LPOVERLAPPED ov) {
  auto s = findThread(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(target)));
  if (!s) return;  // the thread has ended; nobody is left to run it
  {
    std::lock_guard<std::mutex> g(s->m);
    s->pending.push_back({routine, errorCode, bytes, ov});
  }
  if (s->thread) ::QueueUserAPC(runQueued, s->thread, 0);
}

void cancelCompletions(LPOVERLAPPED ov) {
  std::lock_guard<std::mutex> g(registry().m);
  for (auto& [id, s] : registry().threads) {
    std::lock_guard<std::mutex> h(s->m);
    std::erase_if(s->pending, [ov](const Pending& p) { return p.ov == ov; });
  }
}

WatchId watchHandle(Handle h, uint32_t events, std::function<void(uint32_t ready)> handler) {
  ThreadState& s = self();
  WatchId id = registry().nextWatch.fetch_add(1);
  auto fn = std::make_shared<std::function<void(uint32_t)>>(std::move(handler));
  std::lock_guard<std::mutex> g(s.m);
  s.watches.push_back({id, h, events, std::move(fn)});
  return id;
}

void unwatchHandle(WatchId id) {
  if (id == 0) return;
  if (removeWatch(self(), id)) return;
  std::vector<std::shared_ptr<ThreadState>> all;
  {
    std::lock_guard<std::mutex> g(registry().m);
    for (auto& [tid, s] : registry().threads) all.push_back(s);
  }
  for (auto& s : all) {
    if (removeWatch(*s, id)) return;
  }
}

void noteCompletion() { ++tCompletions; }

DWORD alertableWait(uint32_t ms) {
  ThreadState& s = self();
  const uint64_t before = tCompletions;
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
    if (tCompletions != before) return WAIT_IO_COMPLETION;
    if (fake) {
      sleepMs(ms);
      return 0;
    }
    if (std::chrono::steady_clock::now() >= deadline) return 0;
  }
}

}  // namespace platform
