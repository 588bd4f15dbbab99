// The alertable wait on POSIX: each thread has a queue of completion routines, a list of watched
// descriptors and an eventfd that other threads write to wake it; the wait sleeps in one poll on all of them.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/alertable.h"
#include "platform/clock.h"
#include "sys_posix.h"
#include "posix_handle.h"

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
  int fd;
  short events;
  std::shared_ptr<std::function<void(uint32_t)>> handler;
};

struct ThreadState {
  uint64_t id = 0;
  int wakeFd = -1;
  std::mutex m;  // guards pending and watches; never held while a handler or routine runs
  std::deque<Pending> pending;
  std::vector<Watch> watches;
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
    {
      std::lock_guard<std::mutex> g(registry().m);
      registry().threads.erase(state->id);
    }
    // Queuers that already hold the state may still write to the descriptor: close it only when the last
    // reference goes, which the shared_ptr's deleter below arranges.
    state.reset();
  }
};
thread_local Holder tHolder;

void closeState(ThreadState* s) {
  if (s->wakeFd >= 0) ::close(s->wakeFd);
  delete s;
}

ThreadState& self() {
  if (!tHolder.state) {
    std::shared_ptr<ThreadState> s(new ThreadState, closeState);
    s->id = registry().nextThread.fetch_add(1);
    // Without a wake-up descriptor the wait still runs, but cross-thread completions wait for the timeout.
    s->wakeFd = callFails(Sys::EventFd) ? -1 : ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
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

void wake(ThreadState& s) {
  if (s.wakeFd < 0) return;
  uint64_t one = 1;
  // EAGAIN means the counter is already full, so the thread is woken anyway.
  while ((callFails(Sys::Write) || ::write(s.wakeFd, &one, sizeof one) < 0) && errno == EINTR) {
  }
}

void drainWake(ThreadState& s) {
  uint64_t v;
  while ((callFails(Sys::Read) || ::read(s.wakeFd, &v, sizeof v) < 0) && errno == EINTR) {
  }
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
  wake(*s);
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
  const short pollEvents = static_cast<short>(((events & WATCH_READ) ? POLLIN : 0) | ((events & WATCH_WRITE) ? POLLOUT : 0));
  std::lock_guard<std::mutex> g(s.m);
  s.watches.push_back({id, fdOf(h), pollEvents, std::move(fn)});
  return id;
}

void unwatchHandle(WatchId id) {
  if (id == 0) return;
  // A thread without wait state watches nothing, and is given none here: its wake-up descriptor would
  // stay open for as long as the thread lives.
  if (tHolder.state && removeWatch(*tHolder.state, id)) return;
  std::vector<std::shared_ptr<ThreadState>> all;
  {
    std::lock_guard<std::mutex> g(registry().m);
    for (auto& [tid, s] : registry().threads) all.push_back(s);
  }
  for (auto& s : all) {
    if (removeWatch(*s, id)) return;
  }
}

DWORD alertableWait(uint32_t ms) {
  ThreadState& s = self();
  const bool fake = clockIsFake();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::vector<pollfd> fds;
  std::vector<WatchId> ids;
  for (;;) {
    fds.clear();
    ids.clear();
    bool havePending;
    {
      std::lock_guard<std::mutex> g(s.m);
      havePending = !s.pending.empty();
      for (auto& w : s.watches) {
        fds.push_back({w.fd, w.events, 0});
        ids.push_back(w.id);
      }
    }
    if (s.wakeFd >= 0) fds.push_back({s.wakeFd, POLLIN, 0});

    int timeout = 0;
    if (!havePending && !fake) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      timeout = static_cast<int>(std::max<int64_t>(0, left.count()));
    }
    int n = callFails(Sys::Poll) ? -1 : ::poll(fds.data(), static_cast<nfds_t>(fds.size()), timeout);
    if (n > 0) {
      if (s.wakeFd >= 0 && fds.back().revents) drainWake(s);
      for (size_t i = 0; i < ids.size(); ++i) {
        short rev = fds[i].revents;
        if (!rev) continue;
        auto h = watchedHandler(s, ids[i]);  // an earlier handler may have removed it
        if (!h) continue;
        // A hang-up or an error makes the handle ready for both, so that the next attempt reports it.
        const bool fault = rev & (POLLHUP | POLLERR | POLLNVAL);
        (*h)(((rev & POLLIN) || fault ? WATCH_READ : 0u) | ((rev & POLLOUT) || fault ? WATCH_WRITE : 0u));
        // A descriptor that is not open never becomes ready again; keeping it would spin the wait.
        if (rev & POLLNVAL) removeWatch(s, ids[i]);
      }
    }
    if (runPending(s) > 0) return WAIT_IO_COMPLETION;
    if (fake) {
      sleepMs(ms);
      return 0;
    }
    if (std::chrono::steady_clock::now() >= deadline) return 0;
  }
}

}  // namespace platform
