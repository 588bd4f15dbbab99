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

class CTransport {
 public:
  /// Finishes an operation: error code (0 for success) and bytes moved. Must be called on the thread that
  /// started the operation, inside its alertable wait (platform::queueCompletion or a watched descriptor).
  using Done = std::function<void(DWORD error, DWORD bytes)>;

  virtual ~CTransport() = default;
  /// Starts writing one report; the transport copies the bytes at the call. False: nothing started (err says why).
  virtual bool startWrite(const uint8_t* report, size_t len, Done done, std::string& err) = 0;
  /// Starts reading one report into buf (len bytes, owned by CTether until done runs or close returns).
  virtual bool startRead(uint8_t* buf, size_t len, Done done, std::string& err) = 0;
  /// True while connected with no fatal error.
  virtual bool connected() = 0;
  /// Cancels what is in flight (its completions never run) and closes.
  virtual void close() = 0;
};

/// Makes a transport for the two identifier texts, or nullptr with err set.
using TransportFactory = std::function<std::unique_ptr<CTransport>(const std::string& vid, const std::string& pid,
                                                                   std::string& err)>;
/// Registers a transport under a scheme name (the vid text that selects it); tests use it for scripted peers.
void registerTransport(const std::string& scheme, TransportFactory factory);
void unregisterTransport(const std::string& scheme);
