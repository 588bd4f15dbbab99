// The decoders' side of the link: the interface the models implement (declared by the link, which calls it),
// and the cell the Korvan impersonator shares with its decoder.
#pragma once

#include <cstdint>

#include "link/report_decoder.h"
#include "platform/lock.h"

/// One integer handed from the host's thread to the worker, guarded by the link's lock.
class CSharedCell {
 public:
  explicit CSharedCell(platform::CRecursiveLock* linkLock) : lock(linkLock) {}
  virtual ~CSharedCell() = default;
  void setValue(int32_t v) {
    platform::CLockHolder g(*lock);
    value = v;
  }
  /// Read while the caller holds the link's lock.
  int32_t getValue() const { return value; }

  int32_t value = 0;
  platform::CRecursiveLock* lock;
};
