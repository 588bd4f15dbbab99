// The worker thread that drives the link, and the hand-over of a system that cuif_exit could not wait for.
#include "api/worker.h"

#include <exception>
#include <mutex>
#include <optional>

#include "api/running_system.h"
#include "link/link.h"
#include "platform/clock.h"

namespace {

/// A pass shorter than this is followed by a sleep as long as the pass.
constexpr uint32_t PACING_LIMIT_MS = 100;

std::mutex gHandoverMutex;
bool gLoopEnded = true;  // no worker is inside its loop
bool gRetiredAlive = false;

/// The parts a late worker releases when it ends. Never destroyed: at process exit a late worker may
/// still be using them.
std::optional<CRunningSystem>& retired() {
  static auto* const slot = new std::optional<CRunningSystem>;
  return *slot;
}

std::mutex gPollHookMutex;
std::function<void(CManikinLink&)> gPollHook;

/// The worker's last step: take what cuif_exit handed over, if anything, and release it.
void endWorker() {
  std::optional<CRunningSystem> mine;
  {
    std::lock_guard<std::mutex> g(gHandoverMutex);
    gLoopEnded = true;
    mine.swap(retired());
  }
  if (!mine) return;
  mine.reset();  // the parts in their order: cell, decoder, impersonator, link
  std::lock_guard<std::mutex> g(gHandoverMutex);
  gRetiredAlive = false;
}

}  // namespace

void runLinkWorker(const std::atomic<bool>& running, const std::function<void()>& pollOnce,
                   const CWorkerPacing& pacing) {
  uint32_t previous = platform::tickCount();
  if (!running.load()) return;
  do {
    const uint32_t now = platform::tickCount();
    const uint32_t elapsed = now - previous;  // unsigned: right across the counter's wrap
    if (elapsed < PACING_LIMIT_MS && !(pacing.skipPause && pacing.skipPause())) {
      if (pacing.pause) {
        pacing.pause(elapsed);
      } else {
        platform::sleepMs(elapsed);
      }
    }
    previous = now;
    pollOnce();
  } while (running.load());
}

CWorkerPacing workerPacingFor(CManikinLink& link) {
  CWorkerPacing pacing;
  CManikinLink* l = &link;
  pacing.pause = [l](uint32_t ms) { l->pauseBetweenCycles(ms); };
  if (link.fastPacing) pacing.skipPause = [l] { return l->workWaiting(); };
  return pacing;
}

void linkWorker(void* arg) {
  const CRuntime& runtime = CRuntime::getInstance();
  // The link lives as long as this worker: cuif_exit releases it only after the worker has ended (or
  // hands it over to be released here).
  auto* link = static_cast<CManikinLink*>(arg);
  std::function<void(CManikinLink&)> hook;
  {
    std::lock_guard<std::mutex> g(gPollHookMutex);
    hook = gPollHook;
  }
  CWorkerPacing pacing;
  if (link) {
    // Before the run flag is read, so a cuif_exit that clears it afterwards can reach this thread's waits.
    link->attachWorker();
    pacing = workerPacingFor(*link);
  }
  runLinkWorker(
      runtime.running,
      [&] {
        if (!link) return;
        try {
          if (hook) {
            hook(*link);
          } else {
            link->poll();
          }
          if (link->errorCopy) {
            const std::string notice = link->errorCopy->takeNotice();
            if (!notice.empty()) link->appendError(notice.c_str());
          }
          if (CLinkTrace* trace = link->trace()) {
            const std::string notice = trace->takeNotice();
            if (!notice.empty()) link->appendError(notice.c_str());
          }
        } catch (const std::exception&) {
          // A failed pass (out of memory) must not end the process; the next pass tries again.
        }
      },
      pacing);
  endWorker();
}

void workerStarting() {
  std::lock_guard<std::mutex> g(gHandoverMutex);
  gLoopEnded = false;
}

void workerStartFailed() {
  std::lock_guard<std::mutex> g(gHandoverMutex);
  gLoopEnded = true;
}

bool retireToWorker(CRunningSystem& system) {
  std::lock_guard<std::mutex> g(gHandoverMutex);
  if (gLoopEnded) return false;
  retired().emplace(std::move(system));
  gRetiredAlive = true;
  return true;
}

bool retiredWorkerAlive() {
  std::lock_guard<std::mutex> g(gHandoverMutex);
  return gRetiredAlive;
}

void setWorkerPollForTesting(std::function<void(CManikinLink&)> poll) {
  std::lock_guard<std::mutex> g(gPollHookMutex);
  gPollHook = std::move(poll);
}
