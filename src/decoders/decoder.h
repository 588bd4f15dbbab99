// The decoder interface of the manikin models, and the cell the Korvan impersonator shares with its decoder.
#pragma once

#include <cstdint>

#include "link/event.h"
#include "platform/lock.h"

class CReportDecoder {
 public:
  /// Decodes one 61-byte input report, appending its events to eventQueue under lock. True when field 1
  /// named a message type of the model.
  virtual bool processReport(const uint8_t* report, CEventQueue& eventQueue, platform::CRecursiveLock* lock) = 0;
  /// True when a version request is due (more than 4000 ms since the last sign of life or request).
  virtual bool versionDue() = 0;
  /// The simulated blood pressure that "C" readings are judged against. Host thread; no range check.
  virtual void setBloodPressure(int32_t systolic, int32_t diastolic) = 0;
  virtual ~CReportDecoder() = default;
};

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
