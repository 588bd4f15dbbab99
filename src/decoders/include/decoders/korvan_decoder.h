// The Korvan model's report decoder.
#pragma once

#include "decoders/decoder_base.h"

class CKorvanDecoder : public CDecoderBase {
 public:
  /// cell carries the value that "D" and "PAL" report; it is not owned. A null cell reads as 0.
  explicit CKorvanDecoder(CSharedCell* cell);
  bool processReport(const uint8_t* report, CEventQueue& eventQueue, platform::CRecursiveLock* lock) override;

  CSharedCell* sharedCell;
};
