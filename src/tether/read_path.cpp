// The read half of CTether.
#include "read_path.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "openers/opener.h"
#include "platform/alertable.h"

std::string ringFullText(const CDevice& d, size_t lost) {
  return "receiveReport: device " + quotedPair(d.vid, d.pid) + ": the ring of " +
         std::to_string(CInboundPump::RING_SIZE) + " reports was full; the " + std::to_string(lost) +
         " oldest were lost";
}

CReadPath::CReadPath(CDevice& device, CInboundPump& p) : dev(device), pump(p) { op.owner = this; }

bool CReadPath::receive(uint8_t* buf, size_t len, LPOVERLAPPED_COMPLETION_ROUTINE r, bool* ioPending) {
  // The buffer belongs to the operation until its routine runs. It is cleared now, so a wait that another
  // routine ends early shows an empty report rather than the previous one a second time.
  std::memset(buf, 0, len);
  callerBuf = buf;
  callerLen = len;
  routine = r;
  if (ioPending) *ioPending = true;
  if (outstanding && (onTransport || finishedPending)) {
    // It goes on and fills this buffer; one that is held with its report ends this wait too.
    if (heldCompletion) {
      platform::cancelCompletions(&nudgeOv);
      platform::queueCompletion(&CReadPath::nudged, 0, 0, &nudgeOv);
    }
    return true;
  }
  if (!outstanding) {
    outstanding = true;
    buffer.assign(len, 0);
  }
  // Without an open, connected device the read simply stays pending: the caller's read wait then paces
  // its cycle (an absent device must not make the worker spin), and the read starts at the next open.
  if (canStart()) {
    startOnTransport();
  } else if (held && pump.running()) {
    nudgeWhenWaiting();
  }
  return true;
}

void CReadPath::nudgeWhenWaiting() {
  // The caller's next step can then release the hold, and the report is read in its next wait.
  pump.await(platform::currentAlertTarget(), &CReadPath::nudged, &nudgeOv);
}

bool CReadPath::canStart() {
  // A held read of the ring waits in the ring; one of the transport itself starts and keeps its report.
  if (held && pump.running()) return false;
  // A connection that has ended still hands over, in order, every report that arrived before its end,
  // also those the reader has not taken yet.
  return dev.linkUp() || (dev.transport && pump.running() && (pump.reportsWaiting() || pump.stillReading()));
}

void CReadPath::release() {
  if (!held) return;
  held = false;
  platform::cancelCompletions(&nudgeOv);
  if (heldCompletion) {
    heldCompletion = false;
    platform::queueCompletion(&CReadPath::trampoline, heldError, heldBytes, &op.record.ov);
    return;
  }
  if (outstanding && !onTransport && !finishedPending && callerBuf && canStart()) startOnTransport();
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
  if (canStart()) {
    startOnTransport();
  } else if (held && pump.running()) {
    nudgeWhenWaiting();
  }
}

void CReadPath::reset() {
  platform::cancelCompletions(&op.record.ov);
  platform::cancelCompletions(&nudgeOv);
  held = false;
  heldCompletion = false;
  outstanding = false;
  onTransport = false;
  finishedPending = false;
  routine = nullptr;
  callerBuf = nullptr;
}

void CReadPath::startOnTransport() {
  std::fill(buffer.begin(), buffer.end(), 0);
  onTransport = true;
  if (pump.running()) {
    pump.await(platform::currentAlertTarget(), &CReadPath::ringTrampoline, &op.record.ov);
    return;
  }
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
  const DWORD routineError = finish(e, n);
  // A short message is zero padded to a whole report; a long one is cut to it.
  if (e == ERROR_SUCCESS || e == ERROR_MORE_DATA) n = static_cast<DWORD>(buffer.size());
  if (held) {
    // Kept for the release; the caller's wait ends now all the same.
    heldCompletion = true;
    heldError = routineError;
    heldBytes = n;
    platform::queueCompletion(&CReadPath::nudged, 0, 0, &nudgeOv);
    return;
  }
  platform::queueCompletion(&CReadPath::trampoline, routineError, n, &op.record.ov);
}

DWORD CReadPath::finish(DWORD e, size_t) {
  finishedPending = true;
  if (e == ERROR_MORE_DATA) {
    // A message longer than a report: its first bytes are kept and the read result says so.
    finishedResult = ERROR_MORE_DATA;
    return ERROR_SUCCESS;
  }
  finishedResult = e;
  if (e == ERROR_SUCCESS) {
    dev.errors.forgetRaised();
  } else {
    dev.noteFailure(SRC_READ, "receiveReport", e);
  }
  return e;
}

// Runs in the caller's alertable wait once the ring holds a report: takes the oldest, as a read of the
// transport would have delivered it, and runs the caller's routine at once.
void CReadPath::ringTrampoline(DWORD, DWORD, LPOVERLAPPED ov) {
  CReadPath* r = COperation<CReadPath>::ownerOf(ov);
  if (!r->outstanding || !r->onTransport) return;
  CInboundPump::CEntry entry;
  size_t lost = 0;
  if (!r->pump.take(entry, lost)) {
    r->pump.await(platform::currentAlertTarget(), &CReadPath::ringTrampoline, &r->op.record.ov);
    return;
  }
  if (lost > 0) r->dev.raise(SRC_READ, ringFullText(r->dev, lost));
  r->onTransport = false;
  DWORD e = ERROR_DEVICE_NOT_CONNECTED;
  if (!entry.gone) {
    std::copy_n(entry.bytes.begin(), std::min(entry.bytes.size(), r->buffer.size()), r->buffer.begin());
    e = entry.fullLen > r->buffer.size() ? ERROR_MORE_DATA : ERROR_SUCCESS;
  }
  const DWORD routineError = r->finish(e, entry.fullLen);
  trampoline(routineError, routineError == ERROR_SUCCESS ? static_cast<DWORD>(r->buffer.size()) : 0, ov);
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
