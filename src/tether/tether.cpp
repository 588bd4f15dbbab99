// CTether: the overlapped contract on top of one transport. The address texts pick the transport
// (openers/), the read and the write half each keep their own operation (read_path, write_path), and the
// error texts are not repeated while nothing changes (error_texts.h).
#include "tether/tether.h"

#include <algorithm>
#include <cstring>

#include "device.h"
#include "platform/clock.h"
#include "platform/msgsock.h"
#include "openers/opener.h"
#include "openers/simulated_unit.h"
#include "read_path.h"
#include "tether/wire.h"
#include "write_path.h"

namespace {
// A close counts at most this many reports still waiting in the transport: a peer that goes on sending
// as fast as they are taken does not hold the close up.
constexpr size_t DISCARD_LIMIT = CInboundPump::RING_SIZE;
}  // namespace

struct CTether::State {
  CDevice dev;
  CInboundPump pump;  // before reads, which keep a reference to it
  CWritePath writes{dev};
  CReadPath reads{dev, pump};
  CSimulatedUnitSlot simulatedUnit;
  bool holdNewReads = false;   // a newly opened device keeps its reports until releaseReads
  msgsock::CWakeup inputWake;  // ends waitForInput from another thread

  /// Reports that arrived before the connection ended and that no read has taken yet, or that the reader
  /// may still take: until it has reached the end, the socket may hold more than the ring.
  bool reportsBeforeEnd() {
    if (reads.reportWaiting()) return true;
    if (!pump.running()) return false;
    if (pump.reportsWaiting()) return true;
    if (!pump.stillReading()) return false;
    pump.lookAgain();  // it may be waiting for input on a connection that failed on our side
    return true;
  }

  void closeTransport() {
    const CInboundPump::CLeft left = pump.stop();  // before the transport closes under its reader
    // Nothing the ring dropped or still held goes untold, nor a read that completed with a report its
    // routine never got, nor what the transport still holds: a reader that stopped at a failure of ours
    // left there whatever came after.
    if (left.lost > 0) dev.raise(SRC_READ, ringFullText(dev, left.lost));
    size_t unread = left.unread + (reads.reportWaiting() ? 1 : 0);
    const size_t waiting = dev.transport ? dev.transport->discardWaiting(DISCARD_LIMIT) : 0;
    unread += waiting;
    if (unread > 0) {
      const std::string count = std::to_string(unread) + (waiting == DISCARD_LIMIT ? " or more" : "");
      dev.raise(SRC_READ, "receiveReport: device " + quotedPair(dev.vid, dev.pid) + " closed with " + count +
                              " report" + (unread == 1 ? "" : "s") + " not yet read; they were dropped");
    }
    if (dev.transport) dev.transport->close();
    dev.transport.reset();
    ++dev.generation;
    writes.reset();
    reads.reset();
    dev.broken = false;
    dev.wasConnected = false;
  }
};

CTether::CTether() : state(new State) {}

CTether::~CTether() { state->closeTransport(); }

std::string CTether::pidFromFolder(const std::string& vid, const std::string& pid, const std::string& folder) {
  return ::pidFromFolder(vid, pid, folder);
}

bool CTether::init(const char* vid, const char* pid) {
  State& s = *state;
  CDevice& d = s.dev;
  std::string v = vid ? vid : "";
  std::string p = pid ? pid : "";
  // The link opens twice at start (the connect action, then the supervision); an open, healthy device
  // with the same address is kept rather than dropped and reconnected, and so is one whose connection has
  // ended with reports still to be read, which are not dropped.
  if ((d.linkUp() || (d.transport && s.reportsBeforeEnd())) && d.vid == v && d.pid == p) return true;
  const CReadPath::Parked parked = s.reads.park();
  if (d.transport) s.closeTransport();
  if (!v.empty() && !equalsNoCase(v, "sim")) s.simulatedUnit.release();  // another address: no longer wanted

  std::string why;
  COpenContext ctx{s.simulatedUnit};
  auto t = openAddress(v, p, ctx, why);
  if (!t) {
    d.raise(SRC_OPEN, why);
    return false;
  }
  d.transport = std::move(t);
  d.vid = v;
  d.pid = p;
  d.wasConnected = true;
  d.errors.forgetRaised();
  // Reports are taken from the transport as they arrive, into the ring the reads are served from; a
  // transport that cannot be read from another thread is read by the caller's reads themselves.
  if (d.transport->canReadNow()) s.pump.start(*d.transport, [&s] { s.inputWake.signal(); });
  if (s.holdNewReads) s.reads.hold();
  s.reads.resume(parked);  // a read asked for while no device was open starts now
  return true;
}

bool CTether::exit(bool /*fromDisconnect*/) {
  state->closeTransport();
  return true;
}

void CTether::exitLinkPoll() {}
bool CTether::initLinkPoll() { return true; }

bool CTether::checkLink() {
  CDevice& d = state->dev;
  // The loss is seen only once every report that arrived before it has been read, in order.
  bool up = d.linkUp() || (d.transport && state->reportsBeforeEnd());
  if (!up && d.wasConnected) {
    d.wasConnected = false;
    d.noteLoss();
  }
  return up;
}

bool CTether::connectionEnded() {
  CDevice& d = state->dev;
  if (!d.transport) return false;
  // A peer that closed may have left reports that are still read, but nothing more comes.
  if (d.transport->peerClosedOnWrite()) return true;
  if (d.linkUp()) return false;
  return d.broken || !d.transport->failureText().empty();
}

bool CTether::takeReportAfterEnd(uint8_t* buf, int len, DWORD& result) {
  State& s = *state;
  if (!buf || len <= 0 || !connectionEnded()) return false;
  if (!s.pump.running()) {
    // Without the ring, what a closed peer left is taken from the transport itself, behind any read that
    // is still on its way.
    if (!s.dev.transport || !s.reads.quiet()) return false;
    const size_t n = static_cast<size_t>(len);
    size_t full = 0;
    if (s.dev.transport->takeLeftByPeer(buf, n, full) != platform::Io::Done) return false;
    if (full < n) std::memset(buf + full, 0, n - full);  // a short message is zero padded
    result = full > n ? ERROR_MORE_DATA : ERROR_SUCCESS;
    return true;
  }
  if (!s.pump.reportsWaiting()) return false;
  CInboundPump::CEntry entry;
  size_t lost = 0;
  if (!s.pump.take(entry, lost) || entry.gone) return false;  // the end comes last, after every report
  if (lost > 0) s.dev.raise(SRC_READ, ringFullText(s.dev, lost));
  const size_t n = static_cast<size_t>(len);
  std::memset(buf, 0, n);
  std::copy_n(entry.bytes.begin(), std::min(n, entry.bytes.size()), buf);  // an empty report has no bytes
  result = entry.fullLen > n ? ERROR_MORE_DATA : ERROR_SUCCESS;
  return true;
}

void CTether::holdReadsUntilReleased(bool on) { state->holdNewReads = on; }

void CTether::releaseReads() { state->reads.release(); }

bool CTether::sendReport(const uint8_t* buf, int len, LPOVERLAPPED_COMPLETION_ROUTINE routine, bool* ioPending) {
  CDevice& d = state->dev;
  if (!buf || len <= 0 || static_cast<size_t>(len) > wire::LARGEST_BUFFER) {
    d.raise(SRC_WRITE, "sendReport: bad report buffer (" + std::to_string(len) + " bytes)");
    return false;
  }
  if (!d.linkUp()) {
    d.raise(SRC_WRITE, d.transport ? "sendReport: device " + quotedPair(d.vid, d.pid) + " is not connected"
                                   : "sendReport: no device is open");
    return false;
  }
  return state->writes.send(buf, static_cast<size_t>(len), routine, ioPending);
}

bool CTether::receiveReport(uint8_t* buf, int len, LPOVERLAPPED_COMPLETION_ROUTINE routine, bool* ioPending) {
  if (!buf || len <= 0 || static_cast<size_t>(len) > wire::LARGEST_BUFFER) {
    state->dev.raise(SRC_READ, "receiveReport: bad report buffer (" + std::to_string(len) + " bytes)");
    return false;
  }
  return state->reads.receive(buf, static_cast<size_t>(len), routine, ioPending);
}

bool CTether::reportsWaiting() {
  State& s = *state;
  if (s.reads.finishedWaiting() || s.pump.waiting()) return true;
  return s.dev.transport && s.dev.transport->inputWaiting();
}

void CTether::waitForInput(uint32_t ms) {
  State& s = *state;
  if (platform::clockIsFake()) {
    platform::sleepMs(ms);
    return;
  }
  if (reportsWaiting()) return;
  msgsock::WaitItem items[2];
  items[0].h = s.inputWake.handle();
  items[0].read = true;
  size_t n = 1;
  if (s.dev.transport && !s.pump.running()) {
    items[1].h = s.dev.transport->inputHandle();
    items[1].read = items[1].h != msgsock::NO_HANDLE;
    n += items[1].read ? 1 : 0;
  }
  msgsock::waitAny(items, n, static_cast<int>(ms));
  if (items[0].readable) s.inputWake.drain();
}

void CTether::wakeInputWait() { state->inputWake.signal(); }

DWORD CTether::getWriteResult() { return state->writes.result(); }
DWORD CTether::getReadResult() { return state->reads.result(); }
void CTether::writeDone() {}
void CTether::readDone() {}

void CTether::setRoutineContext(void* context) {
  state->writes.setRoutineContext(context);
  state->reads.setRoutineContext(context);
}

void* CTether::routineContext(LPOVERLAPPED ov) {
  return ov ? reinterpret_cast<const CTetherRecord*>(ov)->context : nullptr;
}

int CTether::getErrStrLen() { return static_cast<int>(state->dev.errors.pending().size()); }

bool CTether::getErrStr(char* buf, int len) {
  const std::string& err = state->dev.errors.pending();
  if (!buf || len < 0 || static_cast<size_t>(len) > err.size()) return false;
  std::memcpy(buf, err.data(), static_cast<size_t>(len));
  return true;
}

void CTether::clearErrorStr() { state->dev.errors.clearPending(); }

sim::CSimRunner* CTether::simulatedCU() { return state->simulatedUnit.current(); }
