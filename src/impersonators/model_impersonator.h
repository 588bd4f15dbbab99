// Placeholder base of the model impersonators until the older interface lands.
#pragma once

class CReportDecoder;
class CSharedCell;

class CModelImpersonator {
 public:
  explicit CModelImpersonator(CReportDecoder* d) : decoder(d) {}
  virtual ~CModelImpersonator() = default;
  CReportDecoder* decoder;
};
