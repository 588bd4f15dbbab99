// What the read half and the write half of CTether share: the open transport and the texts it was opened
// from, the generation that tells a stray late callback of a closed transport from a current one, and the
// error texts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "error_texts.h"
#include "platform/wintypes.h"
#include "tether/tether.h"
#include "tether/transport.h"

struct CDevice {
  std::unique_ptr<CTransport> transport;
  std::string vid, pid;  // the texts the open transport was made from
  bool broken = false;   // a failure of ours that the transport may not know about
  bool wasConnected = false;
  // Every transport callback carries the generation it was made in; closing moves on, so a late callback
  // of a closed transport finds a newer generation and does nothing.
  uint64_t generation = 1;
  CErrorTexts errors;

  bool linkUp() const { return transport && !broken && transport->connected(); }
  void raise(ErrorSource src, const std::string& text) { errors.raiseUnlessRepeated(src, text); }

  /// The transport's connection ended: say why, once.
  void noteLoss();
  /// An operation ended with error e. Its code reaches the caller's routine; the text says why: the
  /// connection went, or the transport's own reason, or at least which operation failed with which code.
  void noteFailure(ErrorSource src, const char* operation, DWORD e);
};

/// The routine of an operation gets &op.record.ov; the trampolines find their owner from it, and the
/// caller's routine, which gets the same record, finds the caller's context in it.
template <typename Owner>
struct COperation {
  CTetherRecord record;  // first, so that its OVERLAPPED leads back here
  Owner* owner = nullptr;
  static Owner* ownerOf(LPOVERLAPPED p) { return reinterpret_cast<COperation*>(p)->owner; }
};
