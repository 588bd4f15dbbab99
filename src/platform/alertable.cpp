// The alertable wait's bookkeeping on every OS: each thread's queue and watches, and the registry through
// which other threads queue routines for it. The waits themselves are in the OS files.
#include <algorithm>
#include <atomic>
#include <unordered_map>

#include "alertable_threads.h"
#include "platform/lock.h"

namespace platform {
namespace alertable {
namespace {

// Leaked on purpose: the states of the last threads may still be released during static destruction.
struct Registry {
  // A critical section on Windows: a std::mutex there takes a kernel event the first time two threads
  // meet on it and keeps it for the process, which a count of the handles a session leaves would see.
  CRecursiveLock m;
  std::unordered_map<uint64_t, std::shared_ptr<ThreadState>> threads;
  std::atomic<uint64_t> nextThread{1};
  std::atomic<WatchId> nextWatch{1};
};
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

// The calling thread's reference to its state, released when the thread ends (through the OS's slot).
struct Holder {
  std::shared_ptr<ThreadState> state;
  ~Holder() {
    if (!state) return;
    CLockHolder g(registry().m);
    registry().threads.erase(state->id);
    // Queuers that already hold the state may still wake it: the wake-up means goes with the last
    // reference, which the deleter below arranges.
  }
};

void releaseHolder(Holder* h) { delete h; }

namespace {

void deleteState(ThreadState* s) {
  closeWake(*s);
  delete s;
}

std::shared_ptr<ThreadState> findThread(uint64_t id) {
  CLockHolder g(registry().m);
  auto it = registry().threads.find(id);
  return it == registry().threads.end() ? nullptr : it->second;
}

}  // namespace

ThreadState& self() {
  if (Holder* h = currentHolder()) return *h->state;
  std::shared_ptr<ThreadState> s(new ThreadState, deleteState);
  s->id = registry().nextThread.fetch_add(1);
  // Without a wake-up means the wait still runs, but completions from other threads wait for its timeout.
  openWake(*s);
  {
    CLockHolder g(registry().m);
    registry().threads.emplace(s->id, s);
  }
  auto* h = new Holder{std::move(s)};
  setCurrentHolder(h);
  return *h->state;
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
    ++s.completions;
  }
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

uint64_t completionsRun() { return self().completions; }

}  // namespace alertable

using namespace alertable;

void noteCompletion() { ++self().completions; }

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
  wake(*s);
}

void cancelCompletions(LPOVERLAPPED ov) {
  CLockHolder g(registry().m);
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
  // A thread without wait state watches nothing, and is given none here: its wake-up descriptor would
  // stay open for as long as the thread lives.
  Holder* mine = currentHolder();
  if (mine && removeWatch(*mine->state, id)) return;
  std::vector<std::shared_ptr<ThreadState>> all;
  {
    CLockHolder g(registry().m);
    for (auto& [tid, s] : registry().threads) all.push_back(s);
  }
  for (auto& s : all) {
    if (removeWatch(*s, id)) return;
  }
}

}  // namespace platform
