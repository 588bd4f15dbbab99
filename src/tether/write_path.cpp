// The write half of CTether.
#include "write_path.h"

#include <string>

#include "platform/alertable.h"

namespace {
// Writes queued behind the one in flight. Beyond this the caller is told the device is not keeping up.
constexpr size_t WRITE_QUEUE_LIMIT = 64;
}  // namespace

CWritePath::CWritePath(CDevice& device) : dev(device) { op.owner = this; }

bool CWritePath::send(const uint8_t* buf, size_t len, LPOVERLAPPED_COMPLETION_ROUTINE routine, bool* ioPending) {
  if (inFlight || !finished.empty() || !queue.empty()) {
    // The caller may reuse its buffer at once, so the report waits as a copy behind the one in flight.
    if (queue.size() >= WRITE_QUEUE_LIMIT) {
      dev.raise(SRC_WRITE, "sendReport: " + std::to_string(WRITE_QUEUE_LIMIT) +
                               " reports already wait for the device; this one is dropped");
      return false;
    }
    queue.push_back({std::vector<uint8_t>(buf, buf + len), routine});
    if (!inFlight && finished.empty()) startQueued();
    if (ioPending) *ioPending = true;
    return true;
  }
  if (!startOnTransport(buf, len, routine)) return false;
  if (ioPending) *ioPending = true;
  return true;
}

void CWritePath::reset() {
  platform::cancelCompletions(&op.record.ov);
  inFlight = false;
  inFlightRoutine = nullptr;
  queue.clear();
  finished.clear();
}

bool CWritePath::startOnTransport(const uint8_t* bytes, size_t len, LPOVERLAPPED_COMPLETION_ROUTINE r) {
  buffer.assign(bytes, bytes + len);
  inFlight = true;
  inFlightRoutine = r;
  std::string why;
  uint64_t gen = dev.generation;
  bool ok = dev.transport->startWrite(buffer.data(), buffer.size(),
                                      [this, gen](DWORD e, DWORD n) { onDone(gen, e, n); }, why);
  if (!ok) {
    inFlight = false;
    inFlightRoutine = nullptr;
    dev.raise(SRC_WRITE, why.empty() ? "sendReport: the transport refused the write" : "sendReport: " + why);
  }
  return ok;
}

void CWritePath::onDone(uint64_t gen, DWORD e, DWORD n) {
  if (gen != dev.generation || !inFlight) return;
  inFlight = false;
  if (e == ERROR_SUCCESS) {
    dev.errors.forgetRaised();
  } else {
    dev.noteFailure(SRC_WRITE, "sendReport", e);
  }
  finished.push_back({inFlightRoutine, e});
  inFlightRoutine = nullptr;
  platform::queueCompletion(&CWritePath::trampoline, e, n, &op.record.ov);
}

void CALLBACK CWritePath::trampoline(DWORD e, DWORD n, LPOVERLAPPED ov) {
  CWritePath* w = COperation<CWritePath>::ownerOf(ov);
  if (w->finished.empty()) return;
  Finished f = w->finished.front();
  w->finished.pop_front();
  w->lastResult = f.result;
  uint64_t gen = w->dev.generation;
  if (f.routine) f.routine(e, n, ov);
  // The routine may have closed the device (its supervision step), or even ended this object's use.
  if (gen == w->dev.generation) w->startQueued();
}

void CWritePath::startQueued() {
  while (!inFlight && !queue.empty()) {
    Queued q = std::move(queue.front());
    queue.pop_front();
    if (dev.linkUp() && startOnTransport(q.bytes.data(), q.bytes.size(), q.routine)) return;
    // The device went away under the queue: each queued write fails with its own completion.
    finished.push_back({q.routine, ERROR_DEVICE_NOT_CONNECTED});
    platform::queueCompletion(&CWritePath::trampoline, ERROR_DEVICE_NOT_CONNECTED, 0, &op.record.ov);
  }
}
