// The Korvan model's decoder: its dispatch table and the handlers of its own message types.
#include "decoders/korvan_decoder.h"

#include "cuif/events.h"

using namespace shared_handlers;

namespace {

bool handleO(CDecoderBase& decoder, CEventQueue& q, int32_t count, const CFieldList& fields,
             platform::CRecursiveLock* lock) {
  CMessageEvents events(q, lock);
  events.append(EV_CONTACT, 0);
  decoder.touch();
  if (count >= 4) {
    appendKindAndSide(decoder, events, fields[2], fields[3]);
  }
  return true;
}

bool handleC(CDecoderBase& decoder, CEventQueue& q, int32_t count, const CFieldList& fields,
             platform::CRecursiveLock* lock) {
  if (count >= 3) {
    CMessageEvents events(q, lock);
    appendPressure(decoder, events, fields[2], gKorvanAboveSystolic);
  }
  return true;
}

bool handlePulse(CDecoderBase&, CEventQueue& q, int32_t count, const CFieldList& fields,
                 platform::CRecursiveLock* lock) {
  if (count < 3) {
    return true;
  }
  const std::string_view site = fields[2];
  int32_t code;
  if (site == "0") {
    code = EV_PULSE_SITE_0;
  } else if (site == "1") {
    code = EV_PULSE_SITE_1;
  } else if (site == "2") {
    code = EV_PULSE_SITE_2;
  } else if (site == "3") {
    code = EV_PULSE_SITE_3;
  } else {
    return true;
  }
  CMessageEvents events(q, lock);
  events.append(code, flagOf(fields[3]));
  return true;
}

/// One event whose value is the flag of field 2, when the message has at least `needed` fields.
template <int32_t CODE, int32_t NEEDED>
bool handleFlag(CDecoderBase&, CEventQueue& q, int32_t count, const CFieldList& fields,
                platform::CRecursiveLock* lock) {
  if (count >= NEEDED) {
    CMessageEvents events(q, lock);
    events.append(CODE, flagOf(fields[2]));
  }
  return true;
}

/// "D" and "PAL": the value last handed over through the cell, offset and scaled. Unsigned arithmetic,
/// so that any value the host gives wraps instead of overflowing.
template <int32_t CODE>
bool handleCell(CDecoderBase& decoder, CEventQueue& q, int32_t, const CFieldList&, platform::CRecursiveLock* lock) {
  CMessageEvents events(q, lock);
  const CSharedCell* cell = static_cast<CKorvanDecoder&>(decoder).sharedCell;
  const uint32_t value = static_cast<uint32_t>(cell ? cell->getValue() : 0);
  events.append(CODE, static_cast<int32_t>((value - 80u) * 10u));
  return true;
}

bool handleInfo(CDecoderBase&, CEventQueue& q, int32_t count, const CFieldList& fields,
                platform::CRecursiveLock* lock) {
  if (count < 3 || parseNumber(fields[2]) != 1 || count < 6) {
    return true;  // only information kind 1 is decoded
  }
  const uint32_t kind = static_cast<uint32_t>(parseNumber(fields[2]));
  const uint32_t x = static_cast<uint32_t>(parseNumber(fields[3]));
  const uint32_t y = static_cast<uint32_t>(parseNumber(fields[4]));
  const uint32_t z = static_cast<uint32_t>(parseNumber(fields[5]));
  // No masking: a number outside 0..255 spills into its neighbours, as the CU's own packing does.
  const uint32_t packed = ((((x | (kind << 8)) << 8) | y) << 8) | z;
  CMessageEvents events(q, lock);
  events.append(EV_INFO, static_cast<int32_t>(packed));
  return true;
}

constexpr CMessageType KORVAN_TYPES[] = {
    {"O", handleO},
    {"C", handleC},
    {"VER", version},
    {"CMP", cmp},
    {"PAL", handleCell<EV_PAL_ECG>},
    {"PUL", handlePulse},
    {"E", error},
    {"ERR", errorCleared},
    {"Q", q},
    {"BAT", handleFlag<EV_BATTERY, 3>},
    {"JAW", handleFlag<EV_JAW, 0>},
    {"NEK", handleFlag<EV_NECK, 3>},
    {"*", heartbeat},
    {"*;", heartbeat},
    {"*:", ignore},
    {"*#", ignore},
    {"D", handleCell<EV_D_ECG>},
    {"INFO", handleInfo},
};

}  // namespace

CKorvanDecoder::CKorvanDecoder(CSharedCell* cell) : sharedCell(cell) {}

bool CKorvanDecoder::processReport(const uint8_t* report, CEventQueue& eventQueue, platform::CRecursiveLock* lock) {
  return dispatch(report, eventQueue, lock, KORVAN_TYPES);
}
