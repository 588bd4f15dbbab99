// The interface through which the link hands each input report to the model's decoder. The link declares
// it because the link calls it; the models implement it in the decoders layer above.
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
