// The alertable wait: completion routines queued for a thread run only inside that thread's alertable wait.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/handle.h"
#include "platform/wintypes.h"

namespace platform {

/// Queues a completion routine for the calling thread. It runs in that thread's next alertable wait.
void queueCompletion(LPOVERLAPPED_COMPLETION_ROUTINE routine, DWORD errorCode, DWORD bytes, LPOVERLAPPED ov);

/// Identifies the thread whose alertable wait will run a completion queued with queueCompletionTo.
/// A target outlives its thread harmlessly: completions queued to a thread that has ended are dropped.
using AlertTarget = void*;
AlertTarget currentAlertTarget();
/// Queues a completion routine for another thread (or this one), waking its wait if it is in one.
void queueCompletionTo(AlertTarget target, LPOVERLAPPED_COMPLETION_ROUTINE routine, DWORD errorCode, DWORD bytes,
                       LPOVERLAPPED ov);
/// Removes every queued, not yet run completion whose overlapped record is ov, on every thread, so that an
/// operation cancelled by its owner never reaches its routine. Safe from any thread and from a routine.
void cancelCompletions(LPOVERLAPPED ov);

/// A handle that the calling thread's alertable wait watches for the events (WATCH_READ, WATCH_WRITE). The
/// handler runs inside that wait when the handle is ready, with what it is ready for (a hang-up or an error
/// counts as both); it usually finishes the I/O and queues the operation's completion routine.
using WatchId = uint64_t;
WatchId watchHandle(Handle h, uint32_t events, std::function<void(uint32_t ready)> handler);
/// Stops watching; safe to call from inside a handler and with an id that is no longer watched. From another
/// thread it is safe only while the owning thread is not inside a wait (its handler may be running).
void unwatchHandle(WatchId id);

/// Called by a completion routine that the system runs inside the wait (one of ReadFileEx or WriteFileEx,
/// on Windows) when it finishes an operation for its owner, so that the wait reports that a routine ran;
/// a routine that only frees the record of a cancelled operation does not call it.
void noteCompletion();

/// Waits up to ms milliseconds. Returns WAIT_IO_COMPLETION (192) when at least one completion routine ran,
/// 0 when the time passed. Sleeps in poll on the watched descriptors and a wake-up descriptor. Under a fake
/// clock it never sleeps for real: it runs what is ready at once and otherwise advances the clock by ms.
DWORD alertableWait(uint32_t ms);

/// Windows: the library is being unloaded (its DllMain's detach). processEnding: the whole process is
/// ending, its other threads gone, perhaps while holding a lock, and nothing is released; otherwise every
/// thread's state of the wait is released now, since threads that live on must not call into the
/// unloaded code when they end.
void libraryUnloading(bool processEnding);

}  // namespace platform
