// CTether: address parsing, the transport registry, and the overlapped contract on top of one transport:
// owned buffers, a bounded write queue, a read that survives being asked for twice, routines that run only
// in the caller's alertable wait, and error texts that are not repeated while nothing changes.
#include "tether/tether.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "platform/alertable.h"
#include "platform/clock.h"
#include "sim/sim_runner.h"
#include "tether/builtin_transports.h"
#include "tether/usb_hid.h"
#include "tether/transport.h"

namespace {

std::mutex& registryMutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, TransportFactory>& registryMap() {
  static std::map<std::string, TransportFactory> m;
  return m;
}

TransportFactory findRegistered(const std::string& scheme) {
  std::lock_guard<std::mutex> g(registryMutex());
  auto it = registryMap().find(scheme);
  return it == registryMap().end() ? TransportFactory{} : it->second;
}

bool equalsNoCase(const std::string& a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// A USB vendor or product id: 1 to 4 hexadecimal digits, with or without 0x.
bool isUsbId(const std::string& s) {
  size_t i = (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) ? 2 : 0;
  size_t digits = s.size() - i;
  if (digits < 1 || digits > 4) return false;
  for (; i < s.size(); ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

/// The value of a text isUsbId accepted (at most four hexadecimal digits, so it fits).
uint16_t usbId(const std::string& s) {
  size_t i = (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) ? 2 : 0;
  uint32_t v = 0;
  for (; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    v = v * 16u + static_cast<uint32_t>(std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10);
  }
  return static_cast<uint16_t>(v);
}

std::string quotedPair(const std::string& vid, const std::string& pid) {
  return "vid \"" + vid + "\" and pid \"" + pid + "\"";
}

// Where a failure happened. Each keeps the last text it raised and does not raise it again until that
// changes or an operation succeeds, so failures that alternate every cycle (an open that fails, then a
// write offered to the closed device) are each told once, and a return to an earlier failure is told again.
enum Source : size_t { SRC_OPEN, SRC_WRITE, SRC_READ, SRC_LINK, SRC_COUNT };
// Writes queued behind the one in flight. Beyond this the caller is told the device is not keeping up.
constexpr size_t WRITE_QUEUE_LIMIT = 64;
// Largest report accepted; the wire carries 61.
constexpr int REPORT_LIMIT = 4096;

}  // namespace

void registerTransport(const std::string& scheme, TransportFactory factory) {
  std::lock_guard<std::mutex> g(registryMutex());
  registryMap()[scheme] = std::move(factory);
}

void unregisterTransport(const std::string& scheme) {
  std::lock_guard<std::mutex> g(registryMutex());
  registryMap().erase(scheme);
}

struct CTether::State {
  // The routine of an operation gets &op.ov; the trampolines find their State from it.
  struct Op {
    OVERLAPPED ov{};
    State* owner = nullptr;
  };
  struct Finished {
    LPOVERLAPPED_COMPLETION_ROUTINE routine;
    DWORD result;
  };
  struct QueuedWrite {
    std::vector<uint8_t> bytes;
    LPOVERLAPPED_COMPLETION_ROUTINE routine;
  };

  std::unique_ptr<CTransport> transport;
  std::string vid, pid;  // the texts the open transport was made from
  bool broken = false;   // a failure of ours that the transport may not know about
  bool wasConnected = false;
  bool linkPoll = false;

  // The built-in simulated CU outlives its connections: a dropped link reconnects to the same engine.
  std::unique_ptr<sim::CSimRunner> simRunner;
  std::string simAddress;
  std::atomic<sim::CSimRunner*> simView{nullptr};  // read by tests and tools on other threads

  void setSim(std::unique_ptr<sim::CSimRunner> r, const std::string& address) {
    simView.store(nullptr);
    simRunner = std::move(r);
    simAddress = simRunner ? address : std::string();
    simView.store(simRunner.get());
  }

  std::string err;
  std::array<std::string, SRC_COUNT> lastRaised;

  msgsock::CWakeup inputWake;  // ends waitForInput from another thread

  // Every transport callback carries the generation it was made in; exit() moves on, so a stray late
  // callback of a closed transport finds a newer generation and does nothing.
  uint64_t generation = 1;

  Op writeOp;
  bool writeInFlight = false;
  LPOVERLAPPED_COMPLETION_ROUTINE writeRoutine = nullptr;
  std::vector<uint8_t> writeBuf;
  std::deque<QueuedWrite> writeQueue;
  std::deque<Finished> writeFinished;  // completions whose routines have not run yet
  DWORD writeResult = 0;

  Op readOp;
  bool readOutstanding = false;  // the caller has a read that has not completed
  bool readOnTransport = false;  // that read is started on the transport (else it waits for a device)
  bool readFinishedPending = false;
  uint8_t* callerBuf = nullptr;
  size_t callerLen = 0;
  LPOVERLAPPED_COMPLETION_ROUTINE readRoutine = nullptr;
  std::vector<uint8_t> readBuf;
  DWORD readFinishedResult = 0;
  DWORD readResult = 0;

  State() {
    writeOp.owner = this;
    readOp.owner = this;
  }

  void raise(Source src, const std::string& text) {
    if (text.empty() || lastRaised[src] == text) return;
    lastRaised[src] = text;
    err = err.empty() ? text : err + "; " + text;
  }
  void succeeded() {
    for (auto& t : lastRaised) t.clear();
  }

  bool linkUp() const { return transport && !broken && transport->connected(); }

  // The transport's connection ended: say why, once.
  void noteLoss() {
    if (!transport) return;
    std::string why = transport->failureText();
    raise(SRC_LINK, why.empty() ? "device " + quotedPair(vid, pid) + ": connection lost" : why);
  }
  // An operation ended with an error. Its code reaches the caller's routine; the text says why: the
  // connection went, or the transport's own reason, or at least which operation failed with which code.
  void noteFailure(Source src, const char* operation, DWORD e) {
    if (!transport) return;
    if (!transport->connected()) {
      noteLoss();
      return;
    }
    std::string why = transport->failureText();
    if (!why.empty()) {
      raise(SRC_LINK, why);
    } else {
      raise(src, std::string(operation) + ": device " + quotedPair(vid, pid) + ": the operation ended with error " +
                     std::to_string(e));
    }
  }

  void closeTransport() {
    if (transport) transport->close();
    transport.reset();
    ++generation;
    platform::cancelCompletions(&writeOp.ov);
    platform::cancelCompletions(&readOp.ov);
    writeInFlight = false;
    writeRoutine = nullptr;
    writeQueue.clear();
    writeFinished.clear();
    readOutstanding = false;
    readOnTransport = false;
    readFinishedPending = false;
    readRoutine = nullptr;
    callerBuf = nullptr;
    broken = false;
    wasConnected = false;
  }

  // --- writes ---
  bool startTransportWrite(const uint8_t* bytes, size_t len, LPOVERLAPPED_COMPLETION_ROUTINE routine) {
    writeBuf.assign(bytes, bytes + len);
    writeInFlight = true;
    writeRoutine = routine;
    std::string why;
    uint64_t gen = generation;
    bool ok = transport->startWrite(writeBuf.data(), writeBuf.size(),
                                    [this, gen](DWORD e, DWORD n) { onWriteDone(gen, e, n); }, why);
    if (!ok) {
      writeInFlight = false;
      writeRoutine = nullptr;
      raise(SRC_WRITE, why.empty() ? "sendReport: the transport refused the write" : "sendReport: " + why);
    }
    return ok;
  }

  void onWriteDone(uint64_t gen, DWORD e, DWORD n) {
    if (gen != generation || !writeInFlight) return;
    writeInFlight = false;
    if (e == ERROR_SUCCESS) {
      succeeded();
    } else {
      noteFailure(SRC_WRITE, "sendReport", e);
    }
    writeFinished.push_back({writeRoutine, e});
    writeRoutine = nullptr;
    platform::queueCompletion(&State::writeTrampoline, e, n, &writeOp.ov);
  }

  static void writeTrampoline(DWORD e, DWORD n, LPOVERLAPPED ov) {
    State* s = reinterpret_cast<Op*>(ov)->owner;
    if (s->writeFinished.empty()) return;
    Finished f = s->writeFinished.front();
    s->writeFinished.pop_front();
    s->writeResult = f.result;
    uint64_t gen = s->generation;
    if (f.routine) f.routine(e, n, ov);
    // The routine may have closed the device (its supervision step), or even ended this object's use.
    if (gen == s->generation) s->startQueuedWrite();
  }

  void startQueuedWrite() {
    while (!writeInFlight && !writeQueue.empty()) {
      QueuedWrite q = std::move(writeQueue.front());
      writeQueue.pop_front();
      if (linkUp() && startTransportWrite(q.bytes.data(), q.bytes.size(), q.routine)) return;
      // The device went away under the queue: each queued write fails with its own completion.
      writeFinished.push_back({q.routine, ERROR_DEVICE_NOT_CONNECTED});
      platform::queueCompletion(&State::writeTrampoline, ERROR_DEVICE_NOT_CONNECTED, 0, &writeOp.ov);
    }
  }

  // --- reads ---
  void startTransportRead() {
    std::fill(readBuf.begin(), readBuf.end(), 0);
    readOnTransport = true;
    std::string why;
    uint64_t gen = generation;
    bool ok = transport->startRead(readBuf.data(), readBuf.size(),
                                   [this, gen](DWORD e, DWORD n) { onReadDone(gen, e, n); }, why);
    if (!ok) {
      // The read stays outstanding and waits for the next open; the link is reported down meanwhile.
      readOnTransport = false;
      broken = true;
      raise(SRC_READ, why.empty() ? "receiveReport: the transport refused the read" : "receiveReport: " + why);
    }
  }

  void onReadDone(uint64_t gen, DWORD e, DWORD n) {
    if (gen != generation || !readOnTransport) return;
    readOnTransport = false;
    readFinishedPending = true;
    DWORD routineError = e;
    if (e == ERROR_MORE_DATA) {
      // A message longer than a report: its first bytes are kept and the read result says so.
      readFinishedResult = ERROR_MORE_DATA;
      routineError = ERROR_SUCCESS;
      n = static_cast<DWORD>(readBuf.size());
    } else {
      readFinishedResult = e;
      if (e == ERROR_SUCCESS) {
        succeeded();
        n = static_cast<DWORD>(readBuf.size());  // a short message is zero padded to a whole report
      } else {
        noteFailure(SRC_READ, "receiveReport", e);
      }
    }
    platform::queueCompletion(&State::readTrampoline, routineError, n, &readOp.ov);
  }

  static void readTrampoline(DWORD e, DWORD n, LPOVERLAPPED ov) {
    State* s = reinterpret_cast<Op*>(ov)->owner;
    if (!s->readFinishedPending || !s->readOutstanding) return;
    s->readFinishedPending = false;
    s->readOutstanding = false;
    // Copied only now, right before the routine, into the buffer of the latest receiveReport call.
    if (s->callerBuf) std::memcpy(s->callerBuf, s->readBuf.data(), std::min(s->callerLen, s->readBuf.size()));
    s->readResult = s->readFinishedResult;
    LPOVERLAPPED_COMPLETION_ROUTINE r = s->readRoutine;
    s->readRoutine = nullptr;
    if (r) r(e, n, ov);
  }

  // --- opening ---
  std::unique_ptr<CTransport> open(const std::string& v, const std::string& p, std::string& why) {
    if (TransportFactory f = findRegistered(v)) {
      auto t = f(v, p, why);
      if (!t && why.empty()) why = "device " + quotedPair(v, p) + ": the transport could not be opened";
      return t;
    }
    if (equalsNoCase(v, "pipe")) {
      if (p.empty()) {
        why = "vid \"pipe\" needs the socket path as pid";
        return nullptr;
      }
      return openPipeTransport(p, why);
    }
    if (equalsNoCase(v, "sim")) {
      if (!simRunner || simAddress != p) {
        setSim(nullptr, {});
        setSim(sim::CSimRunner::startFor(p, why), p);
        if (!simRunner) return nullptr;
      }
      return openSimTransport(*simRunner, "simulated CU " + p, why);
    }
    if (isUsbId(v) && isUsbId(p)) return openUsbHidTransport(usbId(v), usbId(p), why);
    why = "no device for " + quotedPair(v, p) +
          ": expected a hexadecimal vendor and product id (a USB HID device, e.g. 0x1FC9 and 0x0102), "
          "\"pipe\" and a socket path, or \"sim\" and korvan, pelidor or the path of a scenario file";
    return nullptr;
  }
};

CTether::CTether() : state(new State) {}

CTether::~CTether() { state->closeTransport(); }

bool CTether::init(const char* vid, const char* pid) {
  State& s = *state;
  std::string v = vid ? vid : "";
  std::string p = pid ? pid : "";
  // The link opens twice at start (the connect action, then the supervision); an open, healthy device
  // with the same address is kept rather than dropped and reconnected.
  if (s.linkUp() && s.vid == v && s.pid == p) return true;
  bool keepRead = s.readOutstanding && !s.readOnTransport && !s.readFinishedPending;
  uint8_t* buf = s.callerBuf;
  size_t len = s.callerLen;
  LPOVERLAPPED_COMPLETION_ROUTINE routine = s.readRoutine;
  if (s.transport) s.closeTransport();
  if (!v.empty() && !equalsNoCase(v, "sim")) s.setSim(nullptr, {});  // another address: no longer wanted

  std::string why;
  auto t = s.open(v, p, why);
  if (!t) {
    s.raise(SRC_OPEN, why);
    return false;
  }
  s.transport = std::move(t);
  s.vid = v;
  s.pid = p;
  s.wasConnected = true;
  s.succeeded();
  if (keepRead) {
    // A read asked for while no device was open starts now.
    s.readOutstanding = true;
    s.callerBuf = buf;
    s.callerLen = len;
    s.readRoutine = routine;
    s.startTransportRead();
  }
  return true;
}

bool CTether::exit(bool) {
  state->closeTransport();
  return true;
}

// Link watching is the transport's own connected state, so there is nothing to start or stop.
void CTether::exitLinkPoll() { state->linkPoll = false; }
bool CTether::initLinkPoll() {
  state->linkPoll = true;
  return true;
}

bool CTether::checkLink() {
  State& s = *state;
  bool up = s.linkUp();
  if (!up && s.wasConnected) {
    s.wasConnected = false;
    s.noteLoss();
  }
  return up;
}

bool CTether::sendReport(const uint8_t* buf, int len, LPOVERLAPPED_COMPLETION_ROUTINE routine, bool* ioPending) {
  State& s = *state;
  if (!buf || len <= 0 || len > REPORT_LIMIT) {
    s.raise(SRC_WRITE, "sendReport: bad report buffer (" + std::to_string(len) + " bytes)");
    return false;
  }
  if (!s.linkUp()) {
    s.raise(SRC_WRITE, s.transport ? "sendReport: device " + quotedPair(s.vid, s.pid) + " is not connected"
                        : "sendReport: no device is open");
    return false;
  }
  if (s.writeInFlight || !s.writeFinished.empty() || !s.writeQueue.empty()) {
    // The caller may reuse its buffer at once, so the report waits as a copy behind the one in flight.
    if (s.writeQueue.size() >= WRITE_QUEUE_LIMIT) {
      s.raise(SRC_WRITE, "sendReport: " + std::to_string(WRITE_QUEUE_LIMIT) +
              " reports already wait for the device; this one is dropped");
      return false;
    }
    s.writeQueue.push_back({std::vector<uint8_t>(buf, buf + len), routine});
    if (!s.writeInFlight && s.writeFinished.empty()) s.startQueuedWrite();
    if (ioPending) *ioPending = true;
    return true;
  }
  if (!s.startTransportWrite(buf, static_cast<size_t>(len), routine)) return false;
  if (ioPending) *ioPending = true;
  return true;
}

bool CTether::receiveReport(uint8_t* buf, int len, LPOVERLAPPED_COMPLETION_ROUTINE routine, bool* ioPending) {
  State& s = *state;
  if (!buf || len <= 0 || len > REPORT_LIMIT) {
    s.raise(SRC_READ, "receiveReport: bad report buffer (" + std::to_string(len) + " bytes)");
    return false;
  }
  // The buffer belongs to the operation until its routine runs. It is cleared now, so a wait that another
  // routine ends early shows an empty report rather than the previous one a second time.
  std::memset(buf, 0, static_cast<size_t>(len));
  s.callerBuf = buf;
  s.callerLen = static_cast<size_t>(len);
  s.readRoutine = routine;
  if (ioPending) *ioPending = true;
  if (s.readOutstanding) return true;  // the read in flight goes on and fills this buffer when it completes
  s.readOutstanding = true;
  s.readBuf.assign(static_cast<size_t>(len), 0);
  // Without an open, connected device the read simply stays pending: the caller's read wait then paces
  // its cycle (an absent device must not make the worker spin), and the read starts at the next open.
  if (s.linkUp()) s.startTransportRead();
  return true;
}

bool CTether::reportsWaiting() {
  State& s = *state;
  if (s.readFinishedPending) return true;
  return s.transport && s.transport->inputWaiting();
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
  if (s.transport) {
    items[1].h = s.transport->inputHandle();
    items[1].read = items[1].h != msgsock::NO_HANDLE;
    n += items[1].read ? 1 : 0;
  }
  msgsock::waitAny(items, n, static_cast<int>(ms));
  if (items[0].readable) s.inputWake.drain();
}

void CTether::wakeInputWait() { state->inputWake.signal(); }

DWORD CTether::getWriteResult() { return state->writeResult; }
DWORD CTether::getReadResult() { return state->readResult; }
void CTether::writeDone() {}
void CTether::readDone() {}

int CTether::getErrStrLen() { return static_cast<int>(state->err.size()); }

bool CTether::getErrStr(char* buf, int len) {
  if (!buf || len < 0 || static_cast<size_t>(len) > state->err.size()) return false;
  std::memcpy(buf, state->err.data(), static_cast<size_t>(len));
  return true;
}

void CTether::clearErrorStr() { state->err.clear(); }

sim::CSimRunner* CTether::simulatedCU() { return state->simView.load(); }
