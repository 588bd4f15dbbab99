// The device library's inbound ring and the thread that fills it.
#include "inbound_pump.h"

#include <algorithm>
#include <utility>

#include "platform/clock.h"
#include "tether/transport.h"
#include "tether/wire.h"

namespace {
// The stop waits this long for the thread before it signals again, and again, until the thread has ended.
constexpr uint32_t STOP_WAIT_MS = 10000;
// The longest wait of the thread for input: a stop whose wake-up could not be signalled is still seen
// this soon.
constexpr int LOOK_AGAIN_MS = 100;
// A long overflow is told at least this often, not once per report taken.
constexpr uint32_t LOSS_TELL_INTERVAL_MS = 1000;
}  // namespace

bool CInboundPump::start(CTransport& t, std::function<void()> onArrival) {
  stop();
  transport = &t;
  arrival = std::move(onArrival);
  stopping.store(false);
  thread = platform::startThread(&CInboundPump::threadMain, this);
  if (!thread) transport = nullptr;
  return thread != nullptr;
}

CInboundPump::CLeft CInboundPump::stop() {
  if (thread) {
    stopping.store(true);
    wake.signal();
    // The thread may still be in the transport, and it uses this pump: neither may go before it has
    // ended, however long a loaded machine keeps it from running. Its waits are bounded, so it ends.
    while (!platform::waitThread(thread, STOP_WAIT_MS)) wake.signal();
    platform::closeThread(thread);
    thread = nullptr;
    wake.drain();
  }
  transport = nullptr;
  std::lock_guard<std::mutex> g(m);
  CLeft left;
  left.lost = lostSinceTold;
  left.unread = ring.size() - (!ring.empty() && ring.back().gone ? 1 : 0);
  ring.clear();
  endPushed = false;
  lostSinceTold = 0;
  toldAny = false;
  haveWaiter = false;
  return left;
}

void CInboundPump::threadMain(void* self) { static_cast<CInboundPump*>(self)->drain(); }

void CInboundPump::drain() {
  std::vector<uint8_t> buf(wire::LARGEST_BUFFER);
  size_t takenAfterEnd = 0;
  while (!stopping.load()) {
    // A connection that failed on the caller's side (a write) has ended too: what comes after the end is
    // not taken, so the reports kept for the reads stop there. A peer that had closed still left what it
    // sent before, already waiting: that much is taken (no more than the ring holds), and no wait for more.
    const bool ended = !transport->connected();
    if (ended && (!transport->peerClosedOnWrite() || takenAfterEnd >= RING_SIZE)) break;
    size_t full = 0;
    platform::Io r = transport->readNow(buf.data(), buf.size(), full);
    if (ended && r == platform::Io::WouldBlock) break;
    if (r == platform::Io::Done) {
      if (ended) ++takenAfterEnd;
      CEntry e;
      e.bytes.assign(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(std::min(full, buf.size())));
      e.fullLen = full;
      push(std::move(e));
      continue;
    }
    if (r == platform::Io::WouldBlock) {
      msgsock::WaitItem items[2];
      items[0].h = wake.handle();
      items[0].read = true;
      items[1].h = transport->inputHandle();
      items[1].read = items[1].h != msgsock::NO_HANDLE;
      // Without a handle to wait on, look again soon.
      msgsock::waitAny(items, items[1].read ? 2 : 1, items[1].read ? LOOK_AGAIN_MS : 1);
      // Told to look again: the stop, which set its flag before it signalled, is still seen above.
      if (items[0].readable) wake.drain();
      continue;
    }
    break;
  }
  if (stopping.load()) return;
  CEntry gone;
  gone.gone = true;
  push(std::move(gone));  // the connection has ended; the next open starts a new thread
}

void CInboundPump::push(CEntry e) {
  {
    std::lock_guard<std::mutex> g(m);
    if (ring.size() >= RING_SIZE) {
      ring.pop_front();
      ++lostSinceTold;
    }
    if (e.gone) endPushed = true;
    ring.push_back(std::move(e));
    if (haveWaiter) {
      haveWaiter = false;
      platform::queueCompletionTo(waiterTarget, waiterRoutine, 0, 0, waiterOv);
    }
  }
  if (arrival) arrival();
}

void CInboundPump::await(platform::AlertTarget target, LPOVERLAPPED_COMPLETION_ROUTINE routine, LPOVERLAPPED ov) {
  std::lock_guard<std::mutex> g(m);
  if (!ring.empty()) {
    haveWaiter = false;
    platform::queueCompletionTo(target, routine, 0, 0, ov);
    return;
  }
  haveWaiter = true;
  waiterTarget = target;
  waiterRoutine = routine;
  waiterOv = ov;
}

bool CInboundPump::take(CEntry& out, size_t& lost) {
  std::lock_guard<std::mutex> g(m);
  lost = 0;
  if (ring.empty()) return false;
  out = std::move(ring.front());
  ring.pop_front();
  const uint32_t now = platform::tickCount();
  if (lostSinceTold > 0 && (!toldAny || ring.empty() || now - lastToldTick >= LOSS_TELL_INTERVAL_MS)) {
    lost = lostSinceTold;
    lostSinceTold = 0;
    lastToldTick = now;
    toldAny = true;
  }
  return true;
}

bool CInboundPump::waiting() {
  std::lock_guard<std::mutex> g(m);
  return !ring.empty();
}

bool CInboundPump::reportsWaiting() {
  std::lock_guard<std::mutex> g(m);
  return ring.size() > (!ring.empty() && ring.back().gone ? 1u : 0u);
}

bool CInboundPump::stillReading() {
  if (!running()) return false;
  std::lock_guard<std::mutex> g(m);
  return !endPushed;
}
