// The overlapped plumbing of the Windows transports.
#include "win32/overlapped_transport.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/alertable.h"
#include "platform/handle.h"
#include "platform/clock.h"
#include "platform/native_win32.h"
#include "platform/syscalls_win32.h"
#include "tether/wire.h"

struct COverlappedTransport::Op {
  OVERLAPPED ov{};  // first, so that the routine's pointer is the record's
  COverlappedTransport* owner;
  std::vector<uint8_t> buf;
  DWORD starter = ::GetCurrentThreadId();  // the thread whose alertable wait runs the routine
  explicit Op(COverlappedTransport* o) : owner(o) {}
};

namespace {
// The message pipe's calls, through the system-call table.
BOOL WINAPI pipeReadFileEx(HANDLE h, LPVOID b, DWORD n, LPOVERLAPPED ov, LPOVERLAPPED_COMPLETION_ROUTINE r) {
  return platform::sys().pipe.readFileEx(h, b, n, ov, r);
}
BOOL WINAPI pipeWriteFileEx(HANDLE h, LPCVOID b, DWORD n, LPOVERLAPPED ov, LPOVERLAPPED_COMPLETION_ROUTINE r) {
  return platform::sys().pipe.writeFileEx(h, b, n, ov, r);
}
BOOL WINAPI pipeCancelIoEx(HANDLE h, LPOVERLAPPED ov) { return platform::sys().pipe.cancelIoEx(h, ov); }
BOOL WINAPI pipeClose(HANDLE h) { return platform::sys().closeHandle(h); }
BOOL WINAPI pipePeek(HANDLE h, LPVOID b, DWORD n, LPDWORD got, LPDWORD avail, LPDWORD left) {
  return platform::sys().pipe.peekNamedPipe(h, b, n, got, avail, left);
}
BOOL WINAPI pipeReadFile(HANDLE h, LPVOID b, DWORD n, LPDWORD got, LPOVERLAPPED ov) {
  return platform::sys().pipe.readFile(h, b, n, got, ov);
}

/// True when a ReadFileEx or WriteFileEx that answered FALSE has queued its completion routine all the
/// same: the operation ended at once with a warning, which the routine is given. Wine answers FALSE, with
/// ERROR_MORE_DATA, for a pipe message already waiting that is longer than the read (Windows documents TRUE
/// with the same last error); the status the system stored tells any other warning.
bool completionQueued(DWORD lastError, const OVERLAPPED& ov) {
  constexpr uint32_t SEVERITY = 0xC0000000u, WARNING = 0x80000000u;
  return lastError == ERROR_MORE_DATA || (static_cast<uint32_t>(ov.Internal) & SEVERITY) == WARNING;
}

/// True when the thread has ended: a routine queued for it never runs. A thread id that was given again
/// to a newer thread reads as alive, which only keeps a record that could have been freed.
bool threadEnded(DWORD id) {
  HANDLE t = platform::sys().openThread(SYNCHRONIZE, FALSE, id);
  if (!t) return ::GetLastError() == ERROR_INVALID_PARAMETER;  // no such thread any more
  const bool ended = platform::sys().waitForSingleObject(t, 0) == WAIT_OBJECT_0;
  platform::sys().closeHandle(t);
  return ended;
}

/// The other end of the pipe has closed its handle (Wine answers a write with ERROR_NO_DATA at once).
bool peerClosed(DWORD e) { return e == ERROR_BROKEN_PIPE || e == ERROR_NO_DATA || e == ERROR_PIPE_NOT_CONNECTED; }
}  // namespace

const CWin32Io& systemWin32Io() {
  static const CWin32Io io{pipeReadFileEx, pipeWriteFileEx, pipeCancelIoEx, pipeClose, pipePeek, pipeReadFile};
  return io;
}

COverlappedTransport::COverlappedTransport(HANDLE h, std::function<void(HANDLE)> rel, std::string n, size_t size,
                                           CWin32Io calls, bool ahead)
    : handle(h), release(std::move(rel)), name(std::move(n)), io(calls), readSize(size),
      readAhead(ahead && calls.readFile != nullptr) {
  if (!readAhead) return;
  // Without its event the reader thread has nothing to wait on: the caller's reads then read themselves.
  aheadEvent = platform::wrapNative(platform::sys().createEvent(nullptr, TRUE, FALSE, nullptr));
  if (aheadEvent == msgsock::NO_HANDLE) readAhead = false;
  aheadBuf.assign(readSize, 0);
}

COverlappedTransport::~COverlappedTransport() { close(); }

std::string COverlappedTransport::errorText(DWORD e) {
  if (peerClosed(e)) return "the peer closed the connection";
  return platform::systemText(static_cast<int>(e));
}

bool COverlappedTransport::shapeWrite(const uint8_t* report, size_t len, std::vector<uint8_t>& out, std::string&) {
  out.assign(report, report + len);
  return true;
}

bool COverlappedTransport::startWrite(const uint8_t* report, size_t len, Done done, std::string& err) {
  if (!connected()) {
    err = name + ": not connected" + (failure.empty() ? "" : " (" + failure + ")");
    return false;
  }
  if (writeOp || writeDone) {
    err = name + ": a write is already in flight";
    return false;
  }
  auto op = std::make_unique<Op>(this);
  std::string why;
  if (!shapeWrite(report, len, op->buf, why)) {
    err = name + ": " + why;
    return false;
  }
  writeLen = len;
  writeDone = std::move(done);
  if (writeClosed) {
    // The peer has gone; its last messages are still being read. The write fails as the first one did.
    Done d = std::move(writeDone);
    writeDone = nullptr;
    d(ERROR_DEVICE_NOT_CONNECTED, 0);
    return true;
  }
  const BOOL ok = io.writeFileEx(handle, op->buf.data(), static_cast<DWORD>(op->buf.size()), &op->ov, writeRoutine);
  const DWORD e = ok ? ERROR_SUCCESS : ::GetLastError();
  if (ok || completionQueued(e, op->ov)) {
    writeOp = op.release();  // its routine runs, and frees it
    return true;
  }
  failWrite(e);
  Done d = std::move(writeDone);
  writeDone = nullptr;
  d(ERROR_DEVICE_NOT_CONNECTED, 0);
  return true;
}

bool COverlappedTransport::startRead(uint8_t* buf, size_t len, Done done, std::string& err) {
  if (!connected()) {
    err = name + ": not connected" + (failure.empty() ? "" : " (" + failure + ")");
    return false;
  }
  if (readOp || readDone) {
    err = name + ": a read is already in flight";
    return false;
  }
  readBuf = buf;
  readLen = len;
  readFull = 0;
  draining = false;
  readDone = std::move(done);
  if (!issueRead()) {
    Done d = std::move(readDone);
    readDone = nullptr;
    readBuf = nullptr;
    d(ERROR_DEVICE_NOT_CONNECTED, 0);
  }
  return true;
}

bool COverlappedTransport::issueRead() {
  auto op = std::make_unique<Op>(this);
  op->buf.assign(readSize, 0);
  const BOOL ok = io.readFileEx(handle, op->buf.data(), static_cast<DWORD>(op->buf.size()), &op->ov, readRoutine);
  const DWORD e = ok ? ERROR_SUCCESS : ::GetLastError();
  if (ok || completionQueued(e, op->ov)) {
    // A message longer than the read reaches the routine as ERROR_MORE_DATA, which reads on for the rest.
    readOp = op.release();
    if (writeClosed && !HasOverlappedIoCompleted(&readOp->ov)) {
      // A pipe whose peer has closed hands over a waiting message at once: a read left waiting has nothing
      // more to come.
      abandon(readOp);
      broken = true;
      return false;
    }
    return true;
  }
  fail("read: " + errorText(e));
  return false;
}

void CALLBACK COverlappedTransport::writeRoutine(DWORD e, DWORD n, LPOVERLAPPED ov) {
  Op* op = reinterpret_cast<Op*>(ov);
  COverlappedTransport* t = op->owner;
  if (!t) {
    delete op;  // its transport closed: nobody waits for it
    return;
  }
  t->writeOp = nullptr;
  delete op;
  platform::noteCompletion();
  t->writeFinished(e, n);
}

void CALLBACK COverlappedTransport::readRoutine(DWORD e, DWORD n, LPOVERLAPPED ov) {
  Op* op = reinterpret_cast<Op*>(ov);
  COverlappedTransport* t = op->owner;
  if (!t) {
    delete op;
    return;
  }
  t->readOp = nullptr;
  // The caller's buffer is written here, never by the system.
  if (!t->draining && (e == ERROR_SUCCESS || e == ERROR_MORE_DATA)) {
    std::memcpy(t->readBuf, op->buf.data(), std::min<size_t>({n, t->readLen, op->buf.size()}));
  }
  delete op;
  platform::noteCompletion();
  t->readFinished(e, n);
}

void COverlappedTransport::writeFinished(DWORD e, DWORD) {
  Done d = std::move(writeDone);
  writeDone = nullptr;
  if (!d) return;
  if (e == ERROR_SUCCESS) {
    d(ERROR_SUCCESS, static_cast<DWORD>(writeLen));
  } else {
    failWrite(e);
    d(ERROR_DEVICE_NOT_CONNECTED, 0);
  }
}

void COverlappedTransport::failWrite(DWORD e) {
  // What the peer wrote before it closed stays in the pipe: the reads go on taking exactly that much, in
  // order, and then the connection ends. Only the writing is over. Counting the bytes rather than waiting
  // for a read to see the end keeps a peer that is in fact still sending from holding the link up.
  if (readAhead) {
    // The reader thread goes on taking what is waiting, up to the end, as on POSIX.
    if (peerClosed(e)) writeClosed = true;
    fail("write: " + errorText(e));
    return;
  }
  DWORD waiting = 0;
  if (peerClosed(e) && !writeClosed && io.peekNamedPipe &&
      io.peekNamedPipe(handle, nullptr, 0, nullptr, &waiting, nullptr) && waiting > 0) {
    writeClosed = true;
    bytesLeft = waiting;
    std::lock_guard<std::mutex> g(failureLock);
    if (failure.empty()) failure = name + ": write: " + errorText(e);
    return;
  }
  fail("write: " + errorText(e));
}

void COverlappedTransport::readFinished(DWORD e, DWORD n) {
  if (writeClosed && (e == ERROR_SUCCESS || e == ERROR_MORE_DATA)) bytesLeft -= std::min(bytesLeft, n);
  if (e == ERROR_MORE_DATA) {
    // A message longer than one read: the rest is read and dropped, and the caller told it was longer.
    readFull += n;
    draining = true;
    if (issueRead()) return;
    e = ERROR_DEVICE_NOT_CONNECTED;
  }
  Done d = std::move(readDone);
  readDone = nullptr;
  readBuf = nullptr;
  if (!d) return;
  if (e == ERROR_SUCCESS) {
    if (writeClosed && bytesLeft == 0) broken = true;  // the last message the closed peer left
    const size_t full = readFull + n;
    d(full > readLen ? ERROR_MORE_DATA : ERROR_SUCCESS, static_cast<DWORD>(std::min(full, readLen)));
  } else {
    if (e != ERROR_DEVICE_NOT_CONNECTED || failure.empty()) fail("read: " + errorText(e));
    d(ERROR_DEVICE_NOT_CONNECTED, 0);
  }
}

void COverlappedTransport::fail(const std::string& why) {
  std::lock_guard<std::mutex> g(failureLock);
  broken = true;
  if (failure.empty()) failure = name + ": " + why;
}

bool COverlappedTransport::connected() { return handle != INVALID_HANDLE_VALUE && !broken; }

void COverlappedTransport::abandon(Op*& op) {
  if (!op) return;
  op->owner = nullptr;  // its routine, which still runs, frees it
  io.cancelIoEx(handle, &op->ov);
  // The system may write to the record's buffer until the cancelled operation has ended. Timed by the
  // clock: a sleep of 1 ms lasts up to a timer tick (15.6 ms by default), so counting sleeps is no bound.
  const uint32_t start = platform::tickCount();
  while (!HasOverlappedIoCompleted(&op->ov) && platform::tickCount() - start < CANCEL_WAIT_MS) platform::sleepMs(1);
  // Closed after the thread that started it has ended (cuif_exit closes the device once the worker is
  // gone): its routine never runs, so the record is freed here, or it would be lost with every session.
  if (HasOverlappedIoCompleted(&op->ov) && op->starter != ::GetCurrentThreadId() && threadEnded(op->starter)) delete op;
  op = nullptr;
}

void COverlappedTransport::close() {
  abandon(writeOp);
  abandon(readOp);
  if (aheadPending) {
    // The reader thread has stopped; its read may still write to aheadBuf until it has ended.
    io.cancelIoEx(handle, &aheadOv);
    DWORD n = 0;
    platform::sys().getOverlappedResult(handle, &aheadOv, &n, TRUE);
    aheadPending = false;
  }
  msgsock::closeHandle(aheadEvent);
  aheadEvent = msgsock::NO_HANDLE;
  writeDone = nullptr;
  readDone = nullptr;
  readBuf = nullptr;
  if (handle != INVALID_HANDLE_VALUE && release) release(handle);
  handle = INVALID_HANDLE_VALUE;
}

std::string COverlappedTransport::failureText() {
  std::lock_guard<std::mutex> g(failureLock);
  return failure;
}

platform::Io COverlappedTransport::aheadFailed(DWORD e) {
  aheadEnded = true;
  fail("read: " + errorText(e));
  return peerClosed(e) ? platform::Io::Closed : platform::Io::Failed;
}

// One read is kept pending on the event; each call takes it once it has completed and starts the next,
// so the pipe is emptied as fast as the reader thread runs. A message longer than one read is read on to
// its end and reported with its real length.
platform::Io COverlappedTransport::readNow(uint8_t* buf, size_t cap, size_t& fullLen) {
  fullLen = 0;
  if (!readAhead || aheadEnded || handle == INVALID_HANDLE_VALUE) return platform::Io::Closed;
  for (;;) {
    if (!aheadPending) {
      aheadOv = OVERLAPPED{};
      aheadOv.hEvent = platform::nativeOf(aheadEvent);
      // The call's table entry stands in for a refusal the fault table chooses.
      const BOOL ok = io.readFile(handle, aheadBuf.data(), static_cast<DWORD>(aheadBuf.size()), nullptr, &aheadOv);
      const DWORD e = ok ? ERROR_SUCCESS : ::GetLastError();
      if (!ok && e != ERROR_IO_PENDING && e != ERROR_MORE_DATA) return aheadFailed(e);
      aheadPending = true;  // also when it finished at once: its result is taken below
    }
    if (!HasOverlappedIoCompleted(&aheadOv)) return platform::Io::WouldBlock;
    aheadPending = false;
    DWORD got = 0;
    const BOOL ok = platform::sys().getOverlappedResult(handle, &aheadOv, &got, FALSE);
    const DWORD e = ok ? ERROR_SUCCESS : ::GetLastError();
    if (!ok && e != ERROR_MORE_DATA) return aheadFailed(e);
    const size_t room = wire::LARGEST_BUFFER > aheadMessage.size() ? wire::LARGEST_BUFFER - aheadMessage.size() : 0;
    const size_t keep = std::min<size_t>({got, room, aheadBuf.size()});
    aheadMessage.insert(aheadMessage.end(), aheadBuf.begin(), aheadBuf.begin() + static_cast<std::ptrdiff_t>(keep));
    aheadFull += got;
    if (!ok) continue;  // ERROR_MORE_DATA: the rest of a long message follows
    // An empty message has no bytes to copy (and its vector perhaps no storage).
    if (!aheadMessage.empty()) std::memcpy(buf, aheadMessage.data(), std::min(cap, aheadMessage.size()));
    fullLen = aheadFull;
    aheadMessage.clear();
    aheadFull = 0;
    return platform::Io::Done;
  }
}

// A peer that has closed sends nothing more, so each of its messages is there to be taken at once: one
// plain read each, the long ones read on to their end. The reads then need no cycle each, and the link
// is reported down as soon as the last has been decoded rather than after a cycle per message.
platform::Io COverlappedTransport::takeLeftByPeer(uint8_t* buf, size_t cap, size_t& fullLen) {
  fullLen = 0;
  if (!writeClosed || broken || readOp || readDone || !io.readFile) return broken ? platform::Io::Closed : platform::Io::WouldBlock;
  if (bytesLeft == 0) {
    broken = true;
    return platform::Io::Closed;
  }
  DWORD e = ERROR_SUCCESS;
  const platform::Io r = readWaitingMessage(buf, cap, fullLen, e);
  bytesLeft -= std::min<size_t>(bytesLeft, fullLen);
  if (r == platform::Io::WouldBlock) {
    // Nothing is waiting after all: the peer left no more than this.
    broken = true;
    return platform::Io::Closed;
  }
  if (r != platform::Io::Done) {
    fail("read: " + errorText(e));
    return platform::Io::Closed;
  }
  if (bytesLeft == 0) broken = true;  // the last message the closed peer left
  return platform::Io::Done;
}

platform::Io COverlappedTransport::readWaitingMessage(uint8_t* buf, size_t cap, size_t& fullLen, DWORD& e) {
  fullLen = 0;
  e = ERROR_SUCCESS;
  std::vector<uint8_t> part(readSize);
  size_t full = 0;
  for (;;) {
    OVERLAPPED ov{};
    DWORD got = 0;
    BOOL ok = io.readFile(handle, part.data(), static_cast<DWORD>(part.size()), nullptr, &ov);
    e = ok ? ERROR_SUCCESS : ::GetLastError();
    if (ok || e == ERROR_IO_PENDING || e == ERROR_MORE_DATA) {
      if (!HasOverlappedIoCompleted(&ov)) {
        io.cancelIoEx(handle, &ov);
        platform::sys().getOverlappedResult(handle, &ov, &got, TRUE);
        fullLen = full;
        return platform::Io::WouldBlock;
      }
      ok = platform::sys().getOverlappedResult(handle, &ov, &got, FALSE);
      e = ok ? ERROR_SUCCESS : ::GetLastError();
    }
    if (e != ERROR_SUCCESS && e != ERROR_MORE_DATA) {
      fullLen = full;
      return platform::Io::Failed;
    }
    if (full < cap) std::memcpy(buf + full, part.data(), std::min<size_t>(got, cap - full));
    full += got;
    if (e == ERROR_SUCCESS) break;  // ERROR_MORE_DATA: the rest of a long message follows
  }
  fullLen = full;
  return platform::Io::Done;
}

// What the close would discard unseen: a read that completed with a message nobody took (the
// read-ahead's, or the caller's whose routine has not run), the rest of a message half read, and every
// message still waiting in the pipe. A read still pending means that nothing waits behind it.
size_t COverlappedTransport::discardWaiting(size_t limit) {
  if (handle == INVALID_HANDLE_VALUE || limit == 0) return 0;
  size_t n = 0;
  bool partTaken = !aheadMessage.empty() || (readDone && draining);  // a long message is half read
  // The read-ahead's read, or the caller's, whose routine is queued and finds no owner once closed.
  const OVERLAPPED* ov = aheadPending ? &aheadOv : readOp ? &readOp->ov : nullptr;
  const bool pending = ov && !HasOverlappedIoCompleted(ov);
  if (ov && !pending) {
    constexpr uint32_t BUFFER_OVERFLOW = 0x80000005u;  // the status behind a read's ERROR_MORE_DATA
    const uint32_t status = static_cast<uint32_t>(ov->Internal);
    if (status == 0) {
      ++n;
      partTaken = false;
    } else if (status == BUFFER_OVERFLOW) {
      partTaken = true;
    }
    aheadPending = false;  // taken: the close has nothing to wait for
  }
  aheadMessage.clear();
  aheadFull = 0;
  if (partTaken) ++n;
  if (pending || !io.readFile) return n;
  std::vector<uint8_t> scratch(readSize);
  DWORD e = ERROR_SUCCESS;
  size_t full = 0;
  // The rest of a half-read message is the same message, already counted.
  if (partTaken && readWaitingMessage(scratch.data(), scratch.size(), full, e) != platform::Io::Done) return n;
  while (n < limit && readWaitingMessage(scratch.data(), scratch.size(), full, e) == platform::Io::Done) ++n;
  return n;
}
