// The worker thread: runs the link's poll cycle over and over, pacing itself by the length of the pass
// before, and releases the objects handed to it when cuif_exit could not wait for it to end.
#pragma once

#include <atomic>
#include <functional>

class CManikinLink;
class CRunningSystem;

/// The thread's entry: polls the link it is given (a CManikinLink*, may be null) while the runtime's run
/// flag is set. The link comes as the argument, not from the running system, because a cuif_exit that
/// gave up waiting takes the link from there while the worker may not yet have read it.
void linkWorker(void* link);

/// How the loop pauses between passes. pause (empty: a plain sleep) may end early; skipPause (empty: never)
/// lets a link in fast pacing go on at once while it has work waiting.
struct CWorkerPacing {
  std::function<void(uint32_t ms)> pause;
  std::function<bool()> skipPause;
};

/// The pacing of a link's worker: its pause, which wakeWorker ends early, and in fast pacing no pause while
/// the link has work waiting.
CWorkerPacing workerPacingFor(CManikinLink& link);

/// The loop of the worker: sleeps as long as the pass before took while that was under 100 ms, then calls
/// pollOnce; ends when running is false (read afresh before the first pass and after every pass).
void runLinkWorker(const std::atomic<bool>& running, const std::function<void()>& pollOnce,
                   const CWorkerPacing& pacing = {});

/// Called before a worker is started, and again when it could not be started.
void workerStarting();
void workerStartFailed();

/// For cuif_exit when the worker did not end in time: hands it the system's parts (system is left empty),
/// which it destroys in their order when it ends. False, and system left as it was, when the worker has
/// already left its loop; the caller then destroys them itself.
bool retireToWorker(CRunningSystem& system);
/// True while a worker that holds retired objects still runs. No new link may exist until it has ended:
/// the link's completion routines reach it through process-wide pointers.
bool retiredWorkerAlive();

/// Tests only: a replacement for the link's poll in the workers started from now on (empty: the real poll).
void setWorkerPollForTesting(std::function<void(CManikinLink&)> poll);
