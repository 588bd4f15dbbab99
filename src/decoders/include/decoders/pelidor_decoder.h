// The Pelidor model's report decoder.
#pragma once

#include "decoders/decoder_base.h"

class CPelidorDecoder : public CDecoderBase {
 public:
  CPelidorDecoder();
  bool processReport(const uint8_t* report, CEventQueue& eventQueue, platform::CRecursiveLock* lock) override;
};
