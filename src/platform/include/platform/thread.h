// Starting a thread and waiting for it with a time limit.
#pragma once

#include <cstdint>

namespace platform {

struct ThreadRecord;
using ThreadHandle = ThreadRecord*;

/// Starts fn(arg) on a new thread with the default stack size. nullptr when it cannot be started.
ThreadHandle startThread(void (*fn)(void*), void* arg);
/// Waits up to ms milliseconds for the thread to end. True when it has ended.
bool waitThread(ThreadHandle h, uint32_t ms);
/// Forgets the handle. A thread that has ended is joined; one still running is left to end on its own.
void closeThread(ThreadHandle h);
/// True while the thread runs.
bool threadRunning(ThreadHandle h);

}  // namespace platform
