// Message-mode named pipes on Windows. Each endpoint reads ahead with one overlapped read into a buffer of
// its own, so that a receive never blocks and a wait has an event to wait on; a send hands the message to
// one overlapped write and reports WouldBlock while the previous one is still pending. A listener is one
// pipe instance waiting in ConnectNamedPipe, replaced by a new one at each accept.
#include <windows.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "platform/msgsock.h"
#include "platform/native_win32.h"
#include "platform/syscalls_win32.h"

namespace platform {

void closeHandle(Handle h) { delete objectOf(h); }

Handle wrapNative(HANDLE h) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return NO_HANDLE;
  return handleOf(new CNativeObject(h));
}

}  // namespace platform

namespace msgsock {

using platform::CNativeObject;
using platform::handleOf;
using platform::objectOf;

namespace {

constexpr DWORD PIPE_BUFFER = 65536;

bool peerGoneError(DWORD e) {
  return e == ERROR_BROKEN_PIPE || e == ERROR_NO_DATA || e == ERROR_PIPE_NOT_CONNECTED || e == ERROR_HANDLE_EOF;
}

// Waits for an operation this endpoint started and has just cancelled: its buffer must not go before it.
void finishCancelled(HANDLE pipe, OVERLAPPED& ov) {
  DWORD n;
  platform::sys().getOverlappedResult(pipe, &ov, &n, TRUE);
}

class CEndpoint : public CNativeObject {
 public:
  explicit CEndpoint(HANDLE pipe)
      : CNativeObject(pipe),
        readEvent(platform::sys().createEvent(nullptr, TRUE, FALSE, nullptr)),
        writeEvent(platform::sys().createEvent(nullptr, TRUE, FALSE, nullptr)),
        readBuf(PIPE_BUFFER) {}
  ~CEndpoint() override {
    if (readPending || writePending) platform::sys().cancelIoEx(native, nullptr);
    if (readPending) finishCancelled(native, readOv);
    if (writePending) finishCancelled(native, writeOv);
    if (readEvent) platform::sys().closeHandle(readEvent);
    if (writeEvent) platform::sys().closeHandle(writeEvent);
  }

  bool ok() const { return readEvent && writeEvent; }

  HANDLE waitHandleFor(uint32_t events, bool& readyNow) override {
    readyNow = ((events & WATCH_READ) && readable()) || ((events & WATCH_WRITE) && writable());
    if (readyNow) return nullptr;
    return (events & WATCH_READ) ? readEvent : writeEvent;
  }

  /// True when a message (or the end, or an error) is waiting; starts the read-ahead when none runs.
  bool readable() {
    startRead();
    if (readPending) {
      DWORD n = 0;
      if (platform::sys().getOverlappedResult(native, &readOv, &n, FALSE)) {
        finishRead(0, n);
      } else if (::GetLastError() != ERROR_IO_INCOMPLETE) {
        finishRead(::GetLastError(), n);
      }
    }
    return readReady;
  }

  bool writable() {
    if (!writePending) return true;
    if (!HasOverlappedIoCompleted(&writeOv)) return false;
    DWORD n = 0;
    writePending = false;
    if (!platform::sys().getOverlappedResult(native, &writeOv, &n, FALSE)) writeError = ::GetLastError();
    return true;
  }

  Io send(const uint8_t* data, size_t len, std::string& err) {
    if (!writable()) return Io::WouldBlock;
    if (writeError) return fail(writeError, err, "write");
    writeBuf.assign(data, data + len);
    writeOv = OVERLAPPED{};
    writeOv.hEvent = writeEvent;
    if (platform::sys().sendMessage(native, writeBuf.data(), static_cast<DWORD>(len), nullptr, &writeOv)) return Io::Done;
    DWORD e = ::GetLastError();
    if (e == ERROR_IO_PENDING) {
      writePending = true;
      return Io::Done;  // the message is handed over; the next send waits for it
    }
    return fail(e, err, "write");
  }

  Io receive(uint8_t* buf, size_t cap, size_t& fullLen, std::string& err) {
    // The read-ahead stays as it is: a failed receive takes no message.
    if (platform::refusedHere(platform::Sys::Recv)) return readFailure(::GetLastError(), err);
    if (!readable()) return Io::WouldBlock;
    if (readError) return readFailure(readError, err);
    readReady = false;
    fullLen = readFull;
    std::memcpy(buf, readBuf.data(), std::min<size_t>(cap, readGot));
    startRead();  // so that a wait has the next read to wait for
    return Io::Done;
  }

 private:
  Io fail(DWORD e, std::string& err, const char* what) {
    err = std::string(what) + ": " + platform::systemText(static_cast<int>(e));
    return peerGoneError(e) ? Io::Closed : Io::Failed;
  }

  static Io readFailure(DWORD e, std::string& err) {
    if (peerGoneError(e)) {
      err = "the peer closed the connection";
      return Io::Closed;
    }
    err = platform::systemText(static_cast<int>(e));
    return Io::Failed;
  }

  void startRead() {
    if (readPending || readReady || readError) return;
    platform::sys().resetEvent(readEvent);
    readOv = OVERLAPPED{};
    readOv.hEvent = readEvent;
    DWORD n = 0;
    if (platform::sys().readFile(native, readBuf.data(), PIPE_BUFFER, nullptr, &readOv)) {
      platform::sys().getOverlappedResult(native, &readOv, &n, FALSE);
      finishRead(0, n);
      return;
    }
    DWORD e = ::GetLastError();
    if (e == ERROR_IO_PENDING) {
      readPending = true;
      return;
    }
    if (e == ERROR_MORE_DATA) platform::sys().getOverlappedResult(native, &readOv, &n, FALSE);
    finishRead(e, n);
  }

  void finishRead(DWORD e, DWORD n) {
    readPending = false;
    readReady = true;
    readGot = n;
    readFull = n;
    if (e == ERROR_MORE_DATA) {
      // Longer than our buffer: note its real length and drop the rest, as a datagram socket does.
      DWORD left = 0;
      if (platform::sys().peekNamedPipe(native, nullptr, 0, nullptr, nullptr, &left)) readFull += left;
      std::vector<uint8_t> scratch(PIPE_BUFFER);
      for (;;) {
        OVERLAPPED ov{};
        ov.hEvent = readEvent;
        DWORD got = 0;
        BOOL r = platform::sys().readFile(native, scratch.data(), PIPE_BUFFER, nullptr, &ov);
        DWORD re = r ? 0 : ::GetLastError();
        if (re == ERROR_IO_PENDING || re == 0 || re == ERROR_MORE_DATA) {
          r = platform::sys().getOverlappedResult(native, &ov, &got, TRUE);
          re = r ? 0 : ::GetLastError();
        }
        if (re != ERROR_MORE_DATA) break;
      }
      platform::sys().setEvent(readEvent);
      e = 0;
    }
    readError = e;
  }

 public:
  HANDLE readEvent;
  HANDLE writeEvent;

 private:
  OVERLAPPED readOv{};
  std::vector<uint8_t> readBuf;
  bool readPending = false;
  bool readReady = false;
  DWORD readError = 0;
  DWORD readGot = 0;
  size_t readFull = 0;

  OVERLAPPED writeOv{};
  std::vector<uint8_t> writeBuf;
  bool writePending = false;
  DWORD writeError = 0;
};

HANDLE newInstance(const std::string& path, bool first, bool counted = false) {
  // A listener's first instance is what the POSIX side's socket is; the pair's and the later ones are not counted.
  auto& create = counted ? platform::sys().listenPipe : platform::sys().createNamedPipe;
  return create(path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
                            PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                            PIPE_UNLIMITED_INSTANCES, PIPE_BUFFER, PIPE_BUFFER, 0, nullptr);
}

class CListener : public CNativeObject {
 public:
  CListener(HANDLE instance, std::string p)
      : CNativeObject(instance), path(std::move(p)), connectEvent(platform::sys().createEvent(nullptr, TRUE, FALSE, nullptr)) {}
  ~CListener() override {
    if (pending) {
      platform::sys().cancelIoEx(native, &connectOv);
      finishCancelled(native, connectOv);
    }
    if (connectEvent) platform::sys().closeHandle(connectEvent);
  }

  /// Starts waiting for a client on the current instance; false with the system's error.
  bool startConnect(DWORD& e) {
    connectOv = OVERLAPPED{};
    connectOv.hEvent = connectEvent;
    platform::sys().resetEvent(connectEvent);
    connected = pending = false;
    if (platform::sys().connectNamedPipe(native, &connectOv)) {
      connected = true;
      return true;
    }
    e = ::GetLastError();
    if (e == ERROR_IO_PENDING) pending = true;
    if (e == ERROR_PIPE_CONNECTED) connected = true;
    if (connected) platform::sys().setEvent(connectEvent);
    return pending || connected;
  }

  bool ready() {
    if (pending && HasOverlappedIoCompleted(&connectOv)) {
      DWORD n;
      pending = false;
      connected = platform::sys().getOverlappedResult(native, &connectOv, &n, FALSE) != 0;
      if (!connected) {
        DWORD e;
        platform::sys().disconnectNamedPipe(native);
        startConnect(e);
      }
    }
    return connected;
  }

  HANDLE waitHandleFor(uint32_t, bool& readyNow) override {
    readyNow = ready();
    return readyNow ? nullptr : connectEvent;
  }

  Handle accept(std::string& err) {
    if (!ready()) return NO_HANDLE;
    HANDLE next = newInstance(path, false);
    if (next == INVALID_HANDLE_VALUE) {
      err = "accept: " + platform::systemText(static_cast<int>(::GetLastError()));
      return NO_HANDLE;
    }
    auto* ep = new CEndpoint(native);
    native = next;
    DWORD e = 0;
    if (!startConnect(e)) err = "accept: " + platform::systemText(static_cast<int>(e));
    return handleOf(ep);
  }

  std::string path;
  HANDLE connectEvent;
  OVERLAPPED connectOv{};
  bool pending = false;
  bool connected = false;
};

CEndpoint* endpointOf(Handle h) { return dynamic_cast<CEndpoint*>(objectOf(h)); }

bool isPipeName(const std::string& path) {
  return path.size() > 9 && (path.compare(0, 9, "\\\\.\\pipe\\") == 0 || path.compare(0, 9, "//./pipe/") == 0);
}

bool checkName(const std::string& path, const char* what, std::string& err) {
  if (path.empty()) {
    err = std::string(what) + ": empty pipe name";
    return false;
  }
  if (!isPipeName(path)) {
    err = std::string(what) + " " + path + ": not a pipe name (\\\\.\\pipe\\NAME)";
    return false;
  }
  return true;
}

Handle endpointFor(HANDLE pipe, std::string& err, const std::string& what) {
  auto* ep = new CEndpoint(pipe);
  if (!ep->ok()) {
    err = what + ": " + platform::systemText(static_cast<int>(::GetLastError()));
    delete ep;
    return NO_HANDLE;
  }
  return handleOf(ep);
}

// A client end of the pipe at path, in message mode; counted by the fault table when asked. One CreateFile
// makes the client end and connects it: it stands for the POSIX side's socket and its connect.
Handle clientEndpoint(const std::string& path, bool counted, std::string& err) {
  HANDLE h = INVALID_HANDLE_VALUE;
  if (!counted || !platform::refusedHere(platform::Sys::Socket)) {
    for (int attempt = 0; attempt < 50; ++attempt) {
      auto& open = counted ? platform::sys().connectPipe : platform::sys().openFile;
      h = open(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
      if (h != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_PIPE_BUSY) break;
      // Every instance is taken for the moment: the listener makes the next one as it accepts.
      platform::sys().waitNamedPipe(path.c_str(), 20);
    }
  }
  if (h == INVALID_HANDLE_VALUE) {
    err = "connect: " + platform::systemText(static_cast<int>(::GetLastError()));
    return NO_HANDLE;
  }
  DWORD mode = PIPE_READMODE_MESSAGE;
  if (!platform::sys().setNamedPipeHandleState(h, &mode, nullptr, nullptr)) {
    err = "connect: message mode: " + platform::systemText(static_cast<int>(::GetLastError()));
    platform::sys().closeHandle(h);
    return NO_HANDLE;
  }
  return endpointFor(h, err, "connect");
}

}  // namespace

Handle listenAt(const std::string& path, std::string& err) {
  if (!checkName(path, "listen at", err)) return NO_HANDLE;
  // A pipe of that name that exists already belongs to another listener; asking leaves its instances free.
  if (platform::sys().waitNamedPipe(path.c_str(), 1) || ::GetLastError() != ERROR_FILE_NOT_FOUND) {
    err = "listen at " + path + ": another process is listening there";
    return NO_HANDLE;
  }
  HANDLE first = newInstance(path, true, true);
  if (first == INVALID_HANDLE_VALUE) {
    DWORD e = ::GetLastError();
    err = "listen at " + path + ": " +
          (e == ERROR_ACCESS_DENIED || e == ERROR_PIPE_BUSY ? std::string("another process is listening there")
                                                            : platform::systemText(static_cast<int>(e)));
    return NO_HANDLE;
  }
  auto* l = new CListener(first, path);
  DWORD e = 0;
  if (!l->connectEvent || !l->startConnect(e)) {
    err = "listen at " + path + ": " + platform::systemText(static_cast<int>(e ? e : ::GetLastError()));
    delete l;
    return NO_HANDLE;
  }
  return handleOf(l);
}

Handle acceptFrom(Handle listener, std::string& err) {
  auto* l = dynamic_cast<CListener*>(objectOf(listener));
  if (!l) {
    err = "accept: not a listener";
    return NO_HANDLE;
  }
  return l->accept(err);
}

Handle connectTo(const std::string& path, std::string& err) {
  if (!checkName(path, "connect to", err)) return NO_HANDLE;
  return clientEndpoint(path, true, err);
}

bool makePair(Handle& a, Handle& b, std::string& err) {
  static std::atomic<uint32_t> counter{0};
  const std::string name = "\\\\.\\pipe\\cuif-pair-" + std::to_string(::GetCurrentProcessId()) + "-" +
                           std::to_string(counter.fetch_add(1)) + "-" + std::to_string(platform::sys().getTickCount());
  HANDLE server = newInstance(name, true);
  if (server == INVALID_HANDLE_VALUE) {
    err = "pipe pair: " + platform::systemText(static_cast<int>(::GetLastError()));
    return false;
  }
  Handle client = clientEndpoint(name, false, err);  // a pair is one call on the POSIX side, not counted
  if (client == NO_HANDLE) {
    platform::sys().closeHandle(server);
    err = "pipe pair: " + err;
    return false;
  }
  // The client is connected already, so the server's wait for it ends at once.
  OVERLAPPED ov{};
  ov.hEvent = platform::sys().createEvent(nullptr, TRUE, FALSE, nullptr);
  if (!platform::sys().connectNamedPipe(server, &ov)) {
    DWORD e = ::GetLastError(), n;
    if (e == ERROR_IO_PENDING) platform::sys().getOverlappedResult(server, &ov, &n, TRUE);
  }
  if (ov.hEvent) platform::sys().closeHandle(ov.hEvent);
  Handle ours = endpointFor(server, err, "pipe pair");
  if (ours == NO_HANDLE) {
    closeHandle(client);
    return false;
  }
  a = client;
  b = ours;
  return true;
}

Io sendMessage(Handle h, const uint8_t* data, size_t len, std::string& err) {
  CEndpoint* ep = endpointOf(h);
  if (!ep) {
    err = "send: not a pipe";
    return Io::Failed;
  }
  return ep->send(data, len, err);
}

Io receiveMessage(Handle h, uint8_t* buf, size_t cap, size_t& fullLen, std::string& err) {
  fullLen = 0;
  CEndpoint* ep = endpointOf(h);
  if (!ep) {
    err = "receive: not a pipe";
    return Io::Failed;
  }
  return ep->receive(buf, cap, fullLen, err);
}

void waitAny(WaitItem* items, size_t n, int timeoutMs) {
  // Counted once a call, as the POSIX side's poll is, also when something is ready already.
  DWORD failed = 0;
  while (platform::refusedWaitHere(failed) && failed == WAIT_IO_COMPLETION) failed = 0;  // cut short: asked again
  if (failed == WAIT_FAILED) {
    for (size_t i = 0; i < n; ++i) items[i].readable = items[i].writable = false;
    return;
  }
  std::vector<HANDLE> handles;
  auto check = [&](bool collect) {
    bool any = false;
    for (size_t i = 0; i < n; ++i) {
      WaitItem& it = items[i];
      it.readable = it.writable = false;
      CNativeObject* o = objectOf(it.h);
      if (!o || (!it.read && !it.write)) continue;
      if (auto* ep = dynamic_cast<CEndpoint*>(o)) {
        it.readable = it.read && ep->readable();
        it.writable = it.write && ep->writable();
        if (collect && it.read && !it.readable) handles.push_back(ep->readEvent);
        if (collect && it.write && !it.writable) handles.push_back(ep->writeEvent);
      } else {
        bool now = false;
        HANDLE e = o->waitHandleFor(WATCH_READ, now);
        it.readable = it.read && (now || platform::sys().waitForSingleObject(e, 0) == WAIT_OBJECT_0);
        if (collect && !it.readable && e) handles.push_back(e);
      }
      any = any || it.readable || it.writable;
    }
    return any;
  };
  if (check(true)) return;
  if (handles.size() > MAXIMUM_WAIT_OBJECTS) handles.resize(MAXIMUM_WAIT_OBJECTS);
  DWORD r = handles.empty() ? (platform::sys().sleep(timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs)), WAIT_TIMEOUT)
                            : platform::sys().waitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                                                       timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
  if (r == WAIT_TIMEOUT) {
    for (size_t i = 0; i < n; ++i) items[i].readable = items[i].writable = false;
    return;
  }
  check(false);
}

// The event stands for the POSIX side's eventfd: setting it for the eventfd's write, resetting it for its read.
CWakeup::CWakeup()
    : h(platform::wrapNative(platform::sys().createWakeEvent(nullptr, TRUE, FALSE, nullptr))) {}
CWakeup::~CWakeup() { closeHandle(h); }
void CWakeup::signal() {
  if (h != NO_HANDLE) platform::sys().setWakeEvent(platform::nativeOf(h));
}
void CWakeup::drain() {
  if (h != NO_HANDLE) platform::sys().resetWakeEvent(platform::nativeOf(h));
}

// A named pipe leaves no file behind.
void removeSocketFile(const std::string&) {}

}  // namespace msgsock
