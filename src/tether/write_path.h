// The write half of CTether: one write in flight on the transport, a bounded queue of copies behind it,
// and each write's routine run in the caller's alertable wait, in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "device.h"

class CWritePath {
 public:
  explicit CWritePath(CDevice& device);
  /// sendReport's work once the buffer is checked.
  bool send(const uint8_t* buf, size_t len, LPOVERLAPPED_COMPLETION_ROUTINE routine, bool* ioPending);
  /// The device closed: nothing in flight or queued runs its routine.
  void reset();
  DWORD result() const { return lastResult; }
  /// What the caller's routine finds in the record it gets.
  void setRoutineContext(void* context) { op.record.context = context; }

 private:
  struct Finished {
    LPOVERLAPPED_COMPLETION_ROUTINE routine;
    DWORD result;
  };
  struct Queued {
    std::vector<uint8_t> bytes;
    LPOVERLAPPED_COMPLETION_ROUTINE routine;
  };

  bool startOnTransport(const uint8_t* bytes, size_t len, LPOVERLAPPED_COMPLETION_ROUTINE routine);
  void onDone(uint64_t gen, DWORD e, DWORD n);
  void startQueued();
  static void CALLBACK trampoline(DWORD e, DWORD n, LPOVERLAPPED ov);

  CDevice& dev;
  COperation<CWritePath> op;
  bool inFlight = false;
  LPOVERLAPPED_COMPLETION_ROUTINE inFlightRoutine = nullptr;
  std::vector<uint8_t> buffer;
  std::deque<Queued> queue;
  std::deque<Finished> finished;  // completions whose routines have not run yet
  DWORD lastResult = 0;
};
