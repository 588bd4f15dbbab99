// The Pelidor model's report decoder.
#pragma once

#include "decoders/decoder.h"

// Implements the link's decoder interface directly, not through CDecoderBase, so version timing
// and pressure limits are its own to supply.
class CPelidorDecoder : public CReportDecoder {
 public:
  CPelidorDecoder();
  bool processReport(const uint8_t* report, CEventQueue& eventQueue, platform::CRecursiveLock* lock) override;
  bool versionDue() override;
  void setBloodPressure(int32_t systolic, int32_t diastolic) override;
};
