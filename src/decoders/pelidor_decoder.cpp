// The Pelidor model's decoder: its dispatch table and the handlers of its own message types. Unlike the
// Korvan handlers, none of them checks the field count: absent fields read as "".
#include "decoders/pelidor_decoder.h"

#include "cuif/events.h"

using namespace shared_handlers;

namespace {

bool handleO(CDecoderBase& decoder, CEventQueue& q, int32_t, const CFieldList& fields, platform::CRecursiveLock* lock) {
  CMessageEvents events(q, lock);
  events.append(EV_CONTACT, 0);
  decoder.touch();
  appendKindAndSide(decoder, events, fields[2], fields[3]);
  return true;
}

bool handleC(CDecoderBase& decoder, CEventQueue& q, int32_t, const CFieldList& fields, platform::CRecursiveLock* lock) {
  CMessageEvents events(q, lock);
  appendPressure(decoder, events, fields[2], gPelidorAboveSystolic);
  return true;
}

/// "PUL" and "BAT": one state in field 2.
template <int32_t CODE>
bool handleState(CDecoderBase&, CEventQueue& q, int32_t, const CFieldList& fields, platform::CRecursiveLock* lock) {
  CMessageEvents events(q, lock);
  events.append(CODE, flagOf(fields[2]));
  return true;
}

constexpr CMessageType PELIDOR_TYPES[] = {
    {"O", handleO},
    {"C", handleC},
    {"VER", version},
    {"CMP", cmp},
    {"PUL", handleState<EV_PULSE>},
    {"E", error},
    {"ERR", errorCleared},
    {"Q", q},
    {"BAT", handleState<EV_BATTERY>},
    {"*", heartbeat},
    {"*;", heartbeat},
    {"*:", ignore},
    {"*#", ignore},
};

}  // namespace

CPelidorDecoder::CPelidorDecoder() = default;

bool CPelidorDecoder::processReport(const uint8_t* report, CEventQueue& eventQueue, platform::CRecursiveLock* lock) {
  return dispatch(report, eventQueue, lock, PELIDOR_TYPES);
}
