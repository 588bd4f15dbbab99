// The read half of CTether: at most one read on the transport, filling the buffer of the latest
// receiveReport call right before its routine runs; a read asked for with no device open waits for the
// next open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "device.h"
#include "inbound_pump.h"

/// The text that tells of reports the full ring dropped.
std::string ringFullText(const CDevice& d, size_t lost);

class CReadPath {
 public:
  /// With the pump running, reads are served from its ring instead of the transport.
  CReadPath(CDevice& device, CInboundPump& pump);
  /// receiveReport's work once the buffer is checked.
  bool receive(uint8_t* buf, size_t len, LPOVERLAPPED_COMPLETION_ROUTINE routine, bool* ioPending);
  DWORD result() const { return lastResult; }
  /// What the caller's routine finds in the record it gets.
  void setRoutineContext(void* context) { op.record.context = context; }
  /// A read has completed and its routine has not run yet.
  bool finishedWaiting() const { return finishedPending; }
  /// ... and it brought a report (not the end of the connection).
  bool reportWaiting() const {
    return finishedPending && (finishedResult == ERROR_SUCCESS || finishedResult == ERROR_MORE_DATA);
  }

  /// No read is on the transport and none has completed without its routine having run: a report taken
  /// from the transport now is the next in order.
  bool quiet() const { return !onTransport && !finishedPending && !heldCompletion; }

  /// A read the caller asked for while no device was open, kept across a close and the next open.
  struct Parked {
    bool waiting = false;
    uint8_t* buf = nullptr;
    size_t len = 0;
    LPOVERLAPPED_COMPLETION_ROUTINE routine = nullptr;
  };
  Parked park() const;
  /// A device has just opened: the parked read starts on it.
  void resume(const Parked& p);
  /// The device closed: the read in flight never runs its routine.
  void reset();
  /// While held, a read completes only after release: a read of the ring stays pending, one of the
  /// transport keeps the report it got. Either way the caller's wait ends once a report is there.
  void hold() { held = true; }
  void release();

 private:
  void startOnTransport();
  /// A read can start now: not held, and a connected device, or reports that arrived before its end (in
  /// the ring, or still to be taken by the reader).
  bool canStart();
  /// A held read of the ring: the caller's wait ends as soon as a report is waiting, not after its time.
  void nudgeWhenWaiting();
  static void CALLBACK nudged(DWORD, DWORD, LPOVERLAPPED) {}
  void onDone(uint64_t gen, DWORD e, DWORD n);
  static void CALLBACK trampoline(DWORD e, DWORD n, LPOVERLAPPED ov);
  static void CALLBACK ringTrampoline(DWORD e, DWORD n, LPOVERLAPPED ov);
  /// The read has finished with e (its report is in buffer): the result and error text it leaves; gives
  /// the error code its routine gets.
  DWORD finish(DWORD e, size_t fullLen);

  CDevice& dev;
  CInboundPump& pump;
  COperation<CReadPath> op;
  OVERLAPPED nudgeOv{};
  bool outstanding = false;      // the caller has a read that has not completed
  bool onTransport = false;      // that read is started on the transport (else it waits for a device)
  bool finishedPending = false;  // it completed; its routine has not run yet
  bool held = false;
  bool heldCompletion = false;  // a held read of the transport has completed; its routine waits for release
  DWORD heldError = 0;
  DWORD heldBytes = 0;
  uint8_t* callerBuf = nullptr;
  size_t callerLen = 0;
  LPOVERLAPPED_COMPLETION_ROUTINE routine = nullptr;
  std::vector<uint8_t> buffer;
  DWORD finishedResult = 0;
  DWORD lastResult = 0;
};
