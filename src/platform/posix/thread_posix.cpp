// Threads on POSIX: pthreads with a completion flag, so waiting can have a time limit.
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

#include "platform/thread.h"
#include "sys_posix.h"

namespace platform {

struct ThreadRecord {
  pthread_t thread{};
  void (*fn)(void*) = nullptr;
  void* arg = nullptr;
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  bool forgotten = false;  // the owner closed the handle while the thread still ran
};

namespace {
void* threadMain(void* p) {
  auto* rec = static_cast<ThreadRecord*>(p);
  rec->fn(rec->arg);
  bool release;
  {
    std::lock_guard<std::mutex> g(rec->m);
    rec->done = true;
    release = rec->forgotten;
    rec->cv.notify_all();
  }
  if (release) delete rec;  // detached: nobody else holds the record any more
  return nullptr;
}
}  // namespace

ThreadHandle startThread(void (*fn)(void*), void* arg) {
  auto* rec = new (std::nothrow) ThreadRecord;
  if (!rec) return nullptr;
  rec->fn = fn;
  rec->arg = arg;
  if (sys().pthreadCreate(&rec->thread, nullptr, threadMain, rec) != 0) {
    delete rec;
    return nullptr;
  }
  return rec;
}

bool waitThread(ThreadHandle h, uint32_t ms) {
  if (!h) return true;
  // The wait is the standard library's, not a system call: the fault table is asked here, and a refused
  // wait is one that ran out, as on a machine too loaded to let the thread finish in time.
  if (injectedFault(Sys::ThreadWait) != 0) return false;
  std::unique_lock<std::mutex> g(h->m);
  return h->cv.wait_for(g, std::chrono::milliseconds(ms), [h] { return h->done; });
}

bool threadRunning(ThreadHandle h) {
  if (!h) return false;
  std::lock_guard<std::mutex> g(h->m);
  return !h->done;
}

void closeThread(ThreadHandle h) {
  if (!h) return;
  {
    std::lock_guard<std::mutex> g(h->m);
    if (!h->done) {
      h->forgotten = true;
      sys().pthreadDetach(h->thread);
      return;  // the thread deletes the record when it ends
    }
  }
  sys().pthreadJoin(h->thread, nullptr);
  delete h;
}

}  // namespace platform
