// The Korvan model's implementation of the older interface.
#pragma once

#include "impersonators/model_impersonator.h"

class CKorvanImpersonator : public CModelImpersonator {
 public:
  CKorvanImpersonator(CReportDecoder* decoder, CSharedCell* cell) : CModelImpersonator(decoder), sharedCell(cell) {}
  CSharedCell* sharedCell;
};
