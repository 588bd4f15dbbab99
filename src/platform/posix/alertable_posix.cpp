// Placeholder alertable wait: runs queued completions, otherwise sleeps. Replaced by the poll-based wait.
#include <deque>

#include "platform/alertable.h"
#include "platform/clock.h"

namespace platform {
namespace {
struct Pending {
  LPOVERLAPPED_COMPLETION_ROUTINE r;
  DWORD err;
  DWORD bytes;
  LPOVERLAPPED ov;
};
thread_local std::deque<Pending> tPending;
}  // namespace

void queueCompletion(LPOVERLAPPED_COMPLETION_ROUTINE routine, DWORD errorCode, DWORD bytes, LPOVERLAPPED ov) {
  tPending.push_back({routine, errorCode, bytes, ov});
}
AlertTarget currentAlertTarget() { return &tPending; }
void queueCompletionTo(AlertTarget, LPOVERLAPPED_COMPLETION_ROUTINE routine, DWORD errorCode, DWORD bytes,
                       LPOVERLAPPED ov) {
  queueCompletion(routine, errorCode, bytes, ov);
}
WatchId watchDescriptor(int, short, std::function<void(short)>) { return 0; }
void unwatchDescriptor(WatchId) {}

DWORD alertableWait(uint32_t ms) {
  if (tPending.empty()) {
    sleepMs(ms);
    return 0;
  }
  while (!tPending.empty()) {
    Pending p = tPending.front();
    tPending.pop_front();
    p.r(p.err, p.bytes, p.ov);
  }
  return WAIT_IO_COMPLETION;
}

}  // namespace platform
