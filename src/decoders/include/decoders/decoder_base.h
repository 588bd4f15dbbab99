// What the two models' decoders share: their fields, the splitting of a report into fields, the dispatch
// on the message type, the version-request timing, and the handlers that both models use.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "decoders/decoder.h"
#include "tether/wire.h"

/// Fields kept of one message; later ones are dropped.
constexpr int32_t MAX_FIELDS = 15;
/// A version request is due once this much time has passed since the last sign of life or request.
constexpr uint32_t VERSION_INTERVAL_MS = 4000;

/// The fields of one message. Each views the caller's local copy of the text; unfilled slots are "".
using CFieldList = std::array<std::string_view, MAX_FIELDS>;

/// Splits the text of a report (bytes 1 to 60, up to the first NUL) at ",", CR and LF. The text is
/// copied into `text` first, so the fields stay valid while `text` lives and nothing past byte 60 is read.
/// Returns the field count (0 to 15); separators at the ends or in runs make no field.
int32_t splitReport(const uint8_t* report, char (&text)[wire::REPORT_SIZE], CFieldList& fields);

/// A field read as a number: white space skipped, optional sign, decimal digits up to the first other
/// character; no digits gives 0; overflow wraps modulo 2^32.
int32_t parseNumber(std::string_view field);

/// 1 when the field is exactly "1", else 0 (also for an absent field).
inline int32_t flagOf(std::string_view field) { return field == "1" ? 1 : 0; }

/// The "C" cycle flag of each model. Process-wide, not a decoder's: the models' rules have a decoder made by
/// a later cuif_init find it as the last one left it, clear only when the library loads. Only the worker
/// thread touches it; atomic so that two decoders of a model never race on it.
extern std::atomic<bool> gKorvanAboveSystolic;
extern std::atomic<bool> gPelidorAboveSystolic;

class CDecoderBase;

/// One message handler: decoder, event queue, field count, fields, the link's lock. Returns true.
using MessageHandler = bool (*)(CDecoderBase& decoder, CEventQueue& eventQueue, int32_t count,
                                const CFieldList& fields, platform::CRecursiveLock* lock);

/// The longest type name a dispatch table may hold.
constexpr size_t MAX_TYPE_NAME = 4;

/// A type name of at most MAX_TYPE_NAME characters as one number, its length and its characters, so that
/// finding a type is a comparison of numbers.
constexpr uint64_t typeKey(std::string_view name) {
  uint64_t key = static_cast<uint64_t>(name.size()) << 32;
  for (size_t i = 0; i < name.size() && i < MAX_TYPE_NAME; ++i) {
    key |= static_cast<uint64_t>(static_cast<uint8_t>(name[i])) << (8 * i);
  }
  return key;
}

/// One row of a model's dispatch table.
struct CMessageType {
  consteval CMessageType(std::string_view typeName, MessageHandler typeHandler)
      : name(typeName), handler(typeHandler), key(typeKey(typeName)) {
    if (typeName.empty() || typeName.size() > MAX_TYPE_NAME) {
      throw "a type name has 1 to MAX_TYPE_NAME characters";  // fails the build, never runs
    }
  }
  std::string_view name;
  MessageHandler handler;
  uint64_t key;
};

class CDecoderBase : public CReportDecoder {
 public:
  bool versionDue() override;
  void setBloodPressure(int32_t systolic, int32_t diastolic) override;

  /// Records a sign of life at the current tick count.
  void touch();

  // Fields. None is built from another, so their order matters to nothing; which thread writes each does.
  const int32_t sideAmount = 225;
  uint32_t lastContactTick = 0;        // worker thread only
  std::atomic<int32_t> systolic{100};  // written by the host's thread
  std::atomic<int32_t> diastolic{80};

 protected:
  CDecoderBase() = default;
  /// Splits the report and runs the handler of the type in field 1; false when the table has no such type.
  bool dispatch(const uint8_t* report, CEventQueue& eventQueue, platform::CRecursiveLock* lock,
                std::span<const CMessageType> table);
};

/// Holds the link's lock for one message's appends. Should an append throw (out of memory), the events
/// this message appended so far are taken back before the lock is released, so a reader never sees a
/// part of a message.
class CMessageEvents {
 public:
  CMessageEvents(CEventQueue& q, platform::CRecursiveLock* lock) : hold(*lock), queue(q), start(q.size()) {}
  CMessageEvents(const CMessageEvents&) = delete;
  CMessageEvents& operator=(const CMessageEvents&) = delete;

  void append(int32_t code, int32_t value) {
    try {
      queue.push_back(CEvent{code, value});
    } catch (...) {
      takeBack();  // still under the lock
      throw;
    }
  }

 private:
  void takeBack();

  platform::CLockHolder hold;
  CEventQueue& queue;
  size_t start;
};

// Handlers both models use unchanged.
namespace shared_handlers {
bool heartbeat(CDecoderBase&, CEventQueue&, int32_t, const CFieldList&, platform::CRecursiveLock*);  // "*", "*;"
bool ignore(CDecoderBase&, CEventQueue&, int32_t, const CFieldList&, platform::CRecursiveLock*);     // "*:", "*#"
bool version(CDecoderBase&, CEventQueue&, int32_t, const CFieldList&, platform::CRecursiveLock*);    // "VER"
bool cmp(CDecoderBase&, CEventQueue&, int32_t, const CFieldList&, platform::CRecursiveLock*);    // "CMP"
bool error(CDecoderBase&, CEventQueue&, int32_t, const CFieldList&, platform::CRecursiveLock*);      // "E"
bool errorCleared(CDecoderBase&, CEventQueue&, int32_t, const CFieldList&, platform::CRecursiveLock*); // "ERR"
bool q(CDecoderBase&, CEventQueue&, int32_t, const CFieldList&, platform::CRecursiveLock*);          // "Q"

/// The "O" events after the sign of life, by kind and side ("" when absent).
void appendKindAndSide(CDecoderBase& decoder, CMessageEvents& events, std::string_view kind, std::string_view side);
/// The "C" reading of field 2 judged against the decoder's limits, with the model's flag.
void appendPressure(CDecoderBase& decoder, CMessageEvents& events, std::string_view field,
                    std::atomic<bool>& aboveSystolic);
}  // namespace shared_handlers
