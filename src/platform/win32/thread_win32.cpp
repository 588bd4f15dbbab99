// Threads on Windows: CreateThread, and WaitForSingleObject for the wait with a time limit.
#include <windows.h>

#include <new>

#include "platform/syscalls_win32.h"
#include "platform/thread.h"

namespace platform {

struct ThreadRecord {
  HANDLE thread = nullptr;
};

namespace {
// What the new thread runs; its own, since the owner may forget the record while the thread runs.
struct Start {
  void (*fn)(void*);
  void* arg;
};

DWORD WINAPI threadMain(LPVOID p) {
  Start start = *static_cast<Start*>(p);
  delete static_cast<Start*>(p);
  start.fn(start.arg);
  return 0;
}
}  // namespace

ThreadHandle startThread(void (*fn)(void*), void* arg) {
  auto* rec = new (std::nothrow) ThreadRecord;
  auto* start = new (std::nothrow) Start{fn, arg};
  if (rec && start) rec->thread = sys().createThread(nullptr, 0, threadMain, start, 0, nullptr);
  if (!rec || !start || !rec->thread) {
    delete start;
    delete rec;
    return nullptr;
  }
  return rec;
}

bool waitThread(ThreadHandle h, uint32_t ms) {
  if (!h) return true;
  return sys().waitForThread(h->thread, ms) == WAIT_OBJECT_0;
}

bool threadRunning(ThreadHandle h) { return h && platform::sys().waitForSingleObject(h->thread, 0) == WAIT_TIMEOUT; }

void closeThread(ThreadHandle h) {
  if (!h) return;
  // A thread still running goes on; closing its handle only forgets it.
  platform::sys().closeHandle(h->thread);
  delete h;
}

}  // namespace platform
