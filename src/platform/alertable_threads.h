// What the alertable wait keeps for each thread, on every OS: the queue of completion routines, the
// watched handles and the OS's means of waking the thread from another (an eventfd on POSIX, a real
// handle of the thread for QueueUserAPC on Windows). Private to the platform layer.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/alertable.h"

namespace platform::alertable {

struct Pending {
  LPOVERLAPPED_COMPLETION_ROUTINE routine;
  DWORD err;
  DWORD bytes;
  LPOVERLAPPED ov;
};

struct Watch {
  WatchId id;
  Handle h;
  uint32_t events;  // WATCH_READ, WATCH_WRITE
  std::shared_ptr<std::function<void(uint32_t)>> handler;
};

struct ThreadState {
  uint64_t id = 0;
  intptr_t wake = -1;  // the OS's wake-up means; -1 when it could not be made
  std::mutex m;        // guards pending and watches; never held while a handler or routine runs
  std::deque<Pending> pending;
  std::vector<Watch> watches;
};

/// The calling thread's state, made at its first use.
ThreadState& self();
/// Runs the calling thread's queued routines; how many ran.
int runPending(ThreadState& s);
/// The handler of a watch of s, or nullptr when it is no longer watched.
std::shared_ptr<std::function<void(uint32_t)>> watchedHandler(ThreadState& s, WatchId id);
bool removeWatch(ThreadState& s, WatchId id);
/// Forgets the thread's state (the registry's reference to it); from any thread.
void forgetThread(uint64_t id);
/// The routines this thread has run that count for a wait's answer (queued ones and noteCompletion).
uint64_t completionsRun();

// Per OS.
/// Makes the thread's wake-up means (the state's wake), on the thread itself.
void openWake(ThreadState& s);
/// Releases it, when the last reference to the state goes.
void closeWake(ThreadState& s);
/// Wakes the thread's wait from another thread.
void wake(ThreadState& s);
/// Has the OS call forgetThread(id) when the calling thread ends (a key destructor on POSIX, a fiber-local
/// callback on Windows); disarmThreadEnd takes that back, for a thread that has forgotten itself.
void armThreadEnd(uint64_t id);
void disarmThreadEnd();

}  // namespace platform::alertable
