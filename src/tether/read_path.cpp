// The read half of CTether.
#include "read_path.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/alertable.h"

CReadPath::CReadPath(CDevice& device) : dev(device) { op.owner = this; }

bool CReadPath::receive(uint8_t* buf, size_t len, LPOVERLAPPED_COMPLETION_ROUTINE r, bool* ioPending) {
  // The buffer belongs to the operation until its routine runs. It is cleared now, so a wait that another
  // routine ends early shows an empty report rather than the previous one a second time.
  std::memset(buf, 0, len);
  callerBuf = buf;
  callerLen = len;
  routine = r;
  if (ioPending) *ioPending = true;
  if (outstanding) return true;  // the read in flight goes on and fills this buffer when it completes
  outstanding = true;
  buffer.assign(len, 0);
  // Without an open, connected device the read simply stays pending: the caller's read wait then paces
  // its cycle (an absent device must not make the worker spin), and the read starts at the next open.
  if (dev.linkUp()) startOnTransport();
  return true;
}

CReadPath::Parked CReadPath::park() const {
  if (!outstanding || onTransport || finishedPending) return {};
  return {true, callerBuf, callerLen, routine};
}

void CReadPath::resume(const Parked& p) {
  if (!p.waiting) return;
  outstanding = true;
  callerBuf = p.buf;
  callerLen = p.len;
  routine = p.routine;
  startOnTransport();
}

void CReadPath::reset() {
  platform::cancelCompletions(&op.ov);
  outstanding = false;
  onTransport = false;
  finishedPending = false;
  routine = nullptr;
  callerBuf = nullptr;
}

void CReadPath::startOnTransport() {
  std::fill(buffer.begin(), buffer.end(), 0);
  onTransport = true;
  std::string why;
  uint64_t gen = dev.generation;
  bool ok = dev.transport->startRead(buffer.data(), buffer.size(),
                                     [this, gen](DWORD e, DWORD n) { onDone(gen, e, n); }, why);
  if (!ok) {
    // The read stays outstanding and waits for the next open; the link is reported down meanwhile.
    onTransport = false;
    dev.broken = true;
    dev.raise(SRC_READ, why.empty() ? "receiveReport: the transport refused the read" : "receiveReport: " + why);
  }
}

void CReadPath::onDone(uint64_t gen, DWORD e, DWORD n) {
  if (gen != dev.generation || !onTransport) return;
  onTransport = false;
  finishedPending = true;
  DWORD routineError = e;
  if (e == ERROR_MORE_DATA) {
    // A message longer than a report: its first bytes are kept and the read result says so.
    finishedResult = ERROR_MORE_DATA;
    routineError = ERROR_SUCCESS;
    n = static_cast<DWORD>(buffer.size());
  } else {
    finishedResult = e;
    if (e == ERROR_SUCCESS) {
      dev.errors.forgetRaised();
      n = static_cast<DWORD>(buffer.size());  // a short message is zero padded to a whole report
    } else {
      dev.noteFailure(SRC_READ, "receiveReport", e);
    }
  }
  platform::queueCompletion(&CReadPath::trampoline, routineError, n, &op.ov);
}

void CALLBACK CReadPath::trampoline(DWORD e, DWORD n, LPOVERLAPPED ov) {
  CReadPath* r = COperation<CReadPath>::ownerOf(ov);
  if (!r->finishedPending || !r->outstanding) return;
  r->finishedPending = false;
  r->outstanding = false;
  // Copied only now, right before the routine, into the buffer of the latest receiveReport call.
  if (r->callerBuf) std::memcpy(r->callerBuf, r->buffer.data(), std::min(r->callerLen, r->buffer.size()));
  r->lastResult = r->finishedResult;
  LPOVERLAPPED_COMPLETION_ROUTINE fn = r->routine;
  r->routine = nullptr;
  if (fn) fn(e, n, ov);
}
