// The message handlers that both models use, and the "O" and "C" rules their own handlers build on.
#include "cuif/events.h"
#include "decoders/decoder_base.h"

namespace shared_handlers {

bool heartbeat(CDecoderBase& decoder, CEventQueue& q, int32_t, const CFieldList&, platform::CRecursiveLock* lock) {
  CMessageEvents events(q, lock);
  events.append(EV_CONTACT, 0);
  decoder.touch();
  events.append(EV_HEARTBEAT, 0);
  events.append(EV_VERSION_END, 0);
  return true;
}

bool ignore(CDecoderBase&, CEventQueue&, int32_t, const CFieldList&, platform::CRecursiveLock*) { return true; }

// Each character of field 2 becomes one EV_CONTACT carrying its code, so "1.2" gives 49, 46, 50
// and then the closing pair. With fewer than three fields just the closing pair goes out and no
// sign of life is recorded.
bool version(CDecoderBase& decoder, CEventQueue& q, int32_t count, const CFieldList& fields,
             platform::CRecursiveLock* lock) {
  CMessageEvents events(q, lock);
  if (count >= 3) {
    for (const char c : fields[2]) {
      // The CU's bytes above 127 arrive as negative values, as a signed char would give them.
      events.append(EV_CONTACT, static_cast<int8_t>(static_cast<uint8_t>(c)));
      decoder.touch();
    }
  }
  events.append(EV_HEARTBEAT, 0);
  events.append(EV_VERSION_END, 0);
  return true;
}

bool cmp(CDecoderBase& decoder, CEventQueue& q, int32_t count, const CFieldList& fields,
         platform::CRecursiveLock* lock) {
  CMessageEvents events(q, lock);
  events.append(EV_CONTACT, 0);
  decoder.touch();
  if (count >= 3 && fields[2] == "1") {
    events.append(EV_CMP_FLAG, 33);
  }
  return true;
}

bool error(CDecoderBase&, CEventQueue& q, int32_t, const CFieldList&, platform::CRecursiveLock* lock) {
  CMessageEvents events(q, lock);
  events.append(EV_CU_ERROR, 1);
  return true;
}

bool errorCleared(CDecoderBase&, CEventQueue& q, int32_t count, const CFieldList& fields,
                  platform::CRecursiveLock* lock) {
  // The lock is taken only for an exact "2"; any other value queues nothing, so the error last
  // reported stands.
  if (count >= 3 && fields[2] == "2") {
    CMessageEvents events(q, lock);
    events.append(EV_CU_ERROR, 0);
  }
  return true;
}

bool q(CDecoderBase&, CEventQueue& queue, int32_t, const CFieldList&, platform::CRecursiveLock* lock) {
  CMessageEvents events(queue, lock);
  events.append(EV_Q_RECEIVED, 0);
  return true;
}

// The caller's CMessageEvents already holds the lock. Kind "1" with side "3" and an amount of 225
// gives 225 for side 2, 225 for side 1, then 32, 32 and a total of 450. An unknown side skips just
// the side events, an unknown kind appends nothing.
void appendKindAndSide(CDecoderBase& decoder, CMessageEvents& events, std::string_view kind, std::string_view side) {
  if (kind == "1") {
    const int32_t amount = decoder.sideAmount;
    if (side == "1") {
      events.append(EV_O_SIDE_1, amount);
    } else if (side == "2") {
      events.append(EV_O_SIDE_2, amount);
    } else if (side == "3") {
      events.append(EV_O_SIDE_2, amount);
      events.append(EV_O_SIDE_1, amount);
    }
    events.append(EV_O_KIND1_A, 32);
    events.append(EV_O_KIND1_B, 32);
    events.append(EV_O_TOTAL, 2 * amount);
  } else if (kind == "2") {
    // Side "3" reports its two sides in the order opposite to kind "1".
    if (side == "1") {
      events.append(EV_O_SIDE_1, 0);
    } else if (side == "2") {
      events.append(EV_O_SIDE_2, 0);
    } else if (side == "3") {
      events.append(EV_O_SIDE_1, 0);
      events.append(EV_O_SIDE_2, 0);
    }
    events.append(EV_O_TOTAL, 0);
  } else if (kind == "3") {
    if (side == "0") {
      events.append(EV_O_KIND3, 0);
    } else if (side == "1") {
      events.append(EV_O_KIND3, 1);
    }
  }
}

// The flag remembers a rise above systolic until the fall that completes the cycle. With limits
// 100 and 80, readings 120, 90, 79, 70 set it, keep it, report a cycle and clear it, then report
// the reading alone.
void appendPressure(CDecoderBase& decoder, CMessageEvents& events, std::string_view field,
                    std::atomic<bool>& aboveSystolic) {
  const int32_t reading = parseNumber(field);
  events.append(EV_PRESSURE_READING, reading);
  if (reading > decoder.systolic.load(std::memory_order_relaxed)) {
    aboveSystolic.store(true, std::memory_order_relaxed);
  } else if (!aboveSystolic.load(std::memory_order_relaxed)) {
    return;
  }
  // Both tests are strict, so a reading equal to diastolic leaves the cycle open. The fixed 20
  // closes a cycle even when the host sets diastolic lower: with diastolic 10, a reading of 15
  // still ends it.
  if (reading < decoder.diastolic.load(std::memory_order_relaxed) || reading < 20) {
    events.append(EV_PRESSURE_CYCLE, 1);
    aboveSystolic.store(false, std::memory_order_relaxed);  // re-armed for the next cycle
  }
}

}  // namespace shared_handlers
