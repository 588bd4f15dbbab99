// The Pelidor model's implementation of the older interface.
#pragma once

#include "impersonators/model_impersonator.h"

class CPelidorImpersonator : public CModelImpersonator {
 public:
  explicit CPelidorImpersonator(CReportDecoder* decoder) : CModelImpersonator(decoder) {}
};
