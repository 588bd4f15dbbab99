// The alertable wait on POSIX: one poll on the thread's watched descriptors and an eventfd that other
// threads write to wake it; the queued routines run after it.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

#include "alertable_threads.h"
#include "platform/clock.h"
#include "sys_posix.h"
#include "posix_handle.h"

namespace platform {
namespace alertable {

namespace {
struct Slot {
  Holder* holder = nullptr;
  ~Slot() { releaseHolder(holder); }
};
thread_local Slot tSlot;
}  // namespace

Holder* currentHolder() { return tSlot.holder; }
void setCurrentHolder(Holder* h) { tSlot.holder = h; }

// Without a wake-up descriptor the wait still runs, but cross-thread completions wait for the timeout.
void openWake(ThreadState& s) { s.wake = sys().eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

void closeWake(ThreadState& s) {
  if (s.wake >= 0) sys().close(static_cast<int>(s.wake));
}

void wake(ThreadState& s) {
  if (s.wake < 0) return;
  uint64_t one = 1;
  // EAGAIN means the counter is already full, so the thread is woken anyway.
  while (sys().write(static_cast<int>(s.wake), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

namespace {
void drainWake(ThreadState& s) {
  uint64_t v;
  while (sys().read(static_cast<int>(s.wake), &v, sizeof v) < 0 && errno == EINTR) {
  }
}
}  // namespace

}  // namespace alertable

using namespace alertable;

DWORD alertableWait(uint32_t ms) {
  ThreadState& s = self();
  const bool fake = clockIsFake();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  const int wakeFd = static_cast<int>(s.wake);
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
        const short events = static_cast<short>(((w.events & WATCH_READ) ? POLLIN : 0) | ((w.events & WATCH_WRITE) ? POLLOUT : 0));
        fds.push_back({fdOf(w.h), events, 0});
        ids.push_back(w.id);
      }
    }
    if (wakeFd >= 0) fds.push_back({wakeFd, POLLIN, 0});

    int timeout = 0;
    if (!havePending && !fake) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      timeout = static_cast<int>(std::max<int64_t>(0, left.count()));
    }
    int n = sys().poll(fds.data(), static_cast<nfds_t>(fds.size()), timeout);
    if (n > 0) {
      if (wakeFd >= 0 && fds.back().revents) drainWake(s);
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
