// The transport behind CTether: moves whole 61-byte reports to and from one peer. One file per transport;
// CTether picks one by the scheme of the vid text ("pipe", "sim", a hexadecimal vendor id, or a scheme a
// test registered).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/wintypes.h"
#include "platform/handle.h"
#include "platform/msgsock.h"

class CTransport {
 public:
  /// Finishes an operation: error code and bytes moved. 0: success. ERROR_MORE_DATA (reads only): the
  /// message was longer than the buffer, which holds its first len bytes. ERROR_DEVICE_NOT_CONNECTED: the
  /// peer or device is gone. It is called on the thread that started the operation, either from inside
  /// startWrite/startRead (an immediate completion) or later inside that thread's alertable wait (a watched
  /// descriptor's handler); CTether runs the caller's routine in the alertable wait either way.
  using Done = std::function<void(DWORD error, DWORD bytes)>;

  virtual ~CTransport() = default;
  /// Starts writing one report; the transport copies the bytes at the call. False: nothing started (err says why).
  virtual bool startWrite(const uint8_t* report, size_t len, Done done, std::string& err) = 0;
  /// Starts reading one report into buf (len bytes, owned by CTether until done runs or close returns).
  virtual bool startRead(uint8_t* buf, size_t len, Done done, std::string& err) = 0;
  /// True while connected with no fatal error.
  virtual bool connected() = 0;
  /// True when a report has arrived that no read has taken yet (a read started now would finish at once).
  virtual bool inputWaiting() { return false; }
  /// A handle that is readable while a report waits, for a plain wait that runs no completion; NO_HANDLE
  /// when the transport has none (the wait then only ends by its time or a wake-up).
  virtual msgsock::Handle inputHandle() { return msgsock::NO_HANDLE; }
  /// True when readNow works: the device library then drains the transport on a thread of its own.
  virtual bool canReadNow() const { return false; }
  /// One attempt at taking one report, never waiting; safe on another thread than the other operations,
  /// with inputHandle to wait on. fullLen is the report's real length, which may exceed cap. Closed or
  /// Failed: the connection is gone (connected() turns false, failureText says why).
  virtual platform::Io readNow(uint8_t* buf, size_t cap, size_t& fullLen) {
    (void)buf, (void)cap, fullLen = 0;
    return platform::Io::Failed;
  }
  /// True once the connection has ended at a write that found the peer closed: what the peer sent before
  /// it closed may still be waiting, and readNow still takes it. Safe on another thread, as readNow.
  virtual bool peerClosedOnWrite() { return false; }
  /// For a transport without readNow: after peerClosedOnWrite, takes one report of what the peer left,
  /// never waiting, on the thread of the other operations and only while no read of its own is in flight.
  /// Done: a report (fullLen its real length); WouldBlock: none can be taken now; Closed: nothing is left,
  /// the connection has ended.
  virtual platform::Io takeLeftByPeer(uint8_t* buf, size_t cap, size_t& fullLen) {
    (void)buf, (void)cap, fullLen = 0;
    return platform::Io::WouldBlock;
  }
  /// Right before close, once nothing reads any more (the device library's reader has ended): takes the
  /// reports still waiting, never waiting, and drops them, at most limit; how many that was. The close
  /// would discard them unseen: so the device library can say how many it lost.
  virtual size_t discardWaiting(size_t limit) {
    (void)limit;
    return 0;
  }
  /// Cancels what is in flight (its completions never run) and closes.
  virtual void close() = 0;
  /// Why the connection failed or an operation ended with an error (empty when nothing failed), naming the
  /// peer: "pipe /tmp/cu.sock: the peer closed the connection".
  virtual std::string failureText() { return {}; }
};

/// Makes a transport for the two identifier texts, or nullptr with err set.
using TransportFactory = std::function<std::unique_ptr<CTransport>(const std::string& vid, const std::string& pid,
                                                                   std::string& err)>;
/// Registers a transport under a scheme name (the vid text that selects it, matched exactly); tests use it
/// for scripted peers. A registered scheme is looked up before the built-in ones. Thread-safe.
void registerTransport(const std::string& scheme, TransportFactory factory);
void unregisterTransport(const std::string& scheme);
