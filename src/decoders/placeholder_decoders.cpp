// Placeholder decoders: recognise nothing until the model handlers land.
#include "decoders/korvan_decoder.h"
#include "decoders/pelidor_decoder.h"

// Both decoders answer every report with false and leave the queue untouched, never call for a
// version request and discard the pressure limits; the one thing kept is the Korvan cell pointer,
// stored without taking ownership.
CKorvanDecoder::CKorvanDecoder(CSharedCell* cell) : sharedCell(cell) {}
bool CKorvanDecoder::processReport(const uint8_t*, CEventQueue&, platform::CRecursiveLock*) { return false; }
bool CKorvanDecoder::versionDue() { return false; }
void CKorvanDecoder::setBloodPressure(int32_t, int32_t) {}

CPelidorDecoder::CPelidorDecoder() = default;
bool CPelidorDecoder::processReport(const uint8_t*, CEventQueue&, platform::CRecursiveLock*) { return false; }
bool CPelidorDecoder::versionDue() { return false; }
void CPelidorDecoder::setBloodPressure(int32_t, int32_t) {}
