// The parts both decoders share: splitting a report into fields, dispatch on the message type, the
// version-request timing, the blood-pressure limits and the one-holding-per-message event appends.
#include "decoders/decoder_base.h"

#include <bit>
#include <cstring>
#include <new>
#include <utility>

#include "platform/clock.h"

// Process-wide by the models' rules: they outlive every decoder (decoder_base.h).
std::atomic<bool> gKorvanAboveSystolic{false};
std::atomic<bool> gPelidorAboveSystolic{false};

namespace {
bool isWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n'; }

constexpr uint64_t ONES = 0x0101010101010101u;
constexpr uint64_t LOW7 = 0x7F7F7F7F7F7F7F7Fu;
constexpr uint64_t HIGH = 0x8080808080808080u;

/// The high bit of each byte of the result is set where that byte of w is not zero (exact: no carry
/// crosses a byte).
constexpr uint64_t nonZeroBytes(uint64_t w) { return ((w & LOW7) + LOW7) | w; }

/// Gathers the high bit of each byte of w into one byte, byte 0 of w lowest.
constexpr uint64_t highBits(uint64_t w) { return (((w & HIGH) >> 7) * 0x0102040810204080u) >> 56; }

/// Sets every slot of the list to the empty view, in straight-line stores.
template <size_t... I>
void clearFields(CFieldList& fields, std::index_sequence<I...>) {
  ((fields[I] = std::string_view()), ...);
}
}  // namespace

int32_t splitReport(const uint8_t* report, char (&text)[wire::REPORT_SIZE], CFieldList& fields) {
  // Our own copy, bounded at byte 60: a message of 60 characters has no NUL in the report.
  const uint8_t* payload = report + 1;
  std::memcpy(text, payload, wire::PAYLOAD_SIZE);
  text[wire::PAYLOAD_SIZE] = '\0';
  clearFields(fields, std::make_index_sequence<MAX_FIELDS>());

  // `outside`, bit i for byte i: set where no field can be, at a separator and from the end on. The
  // message is looked at eight bytes at a time (read from the report, not from the copy just written)
  // and only up to its end, so finding its fields costs a few steps per field, not a test per character.
  uint64_t outside = 0;
  size_t length = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (size_t word = 0;; ++word) {
      uint64_t w = 0;
      if (word < 7) {
        std::memcpy(&w, payload + 8 * word, sizeof w);
      } else {
        std::memcpy(&w, payload + 56, 4);  // the last four bytes; the rest of the word reads as NUL
      }
      const uint64_t notSeparator =
          nonZeroBytes(w ^ (ONES * ',')) & nonZeroBytes(w ^ (ONES * '\r')) & nonZeroBytes(w ^ (ONES * '\n'));
      const uint64_t nul = ~nonZeroBytes(w) & HIGH;
      outside |= highBits(~notSeparator) << (8 * word);
      if (nul != 0) {
        length = 8 * word + static_cast<size_t>(std::countr_zero(nul)) / 8;
        break;
      }
    }
  } else {
    while (length < wire::PAYLOAD_SIZE && payload[length] != 0) {
      const uint8_t c = payload[length];
      outside |= static_cast<uint64_t>(c == ',' || c == '\r' || c == '\n') << length;
      ++length;
    }
  }
  outside |= ~uint64_t{0} << length;  // length is at most 60: bits 60 to 63 are always set

  // A field starts at a byte inside whose predecessor is outside (or that is the first byte), and ends
  // at the next byte outside.
  uint64_t starts = ~outside & ((outside << 1) | 1u);
  int32_t count = 0;
  while (starts != 0 && count < MAX_FIELDS) {
    const int begin = std::countr_zero(starts);
    const int end = begin + std::countr_zero(outside >> begin);
    fields[static_cast<size_t>(count++)] = std::string_view(text + begin, static_cast<size_t>(end - begin));
    starts &= starts - 1;
  }
  return count;
}

int32_t parseNumber(std::string_view field) {
  size_t i = 0;
  while (i < field.size() && isWhiteSpace(field[i])) {
    ++i;
  }
  bool negative = false;
  if (i < field.size() && (field[i] == '+' || field[i] == '-')) {
    negative = field[i] == '-';
    ++i;
  }
  uint32_t value = 0;  // unsigned: an overlong number wraps instead of overflowing
  for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
    value = value * 10u + static_cast<uint32_t>(field[i] - '0');
  }
  if (negative) {
    value = 0u - value;
  }
  return static_cast<int32_t>(value);
}

bool CDecoderBase::versionDue() {
  const uint32_t t1 = platform::tickCount();
  const uint32_t t2 = platform::tickCount();
  if (t2 - lastContactTick <= VERSION_INTERVAL_MS) {  // unsigned: right across the counter's wrap
    return false;
  }
  lastContactTick = t1;
  return true;
}

void CDecoderBase::setBloodPressure(int32_t newSystolic, int32_t newDiastolic) {
  systolic.store(newSystolic, std::memory_order_relaxed);
  diastolic.store(newDiastolic, std::memory_order_relaxed);
}

void CDecoderBase::touch() { lastContactTick = platform::tickCount(); }

bool CDecoderBase::dispatch(const uint8_t* report, CEventQueue& eventQueue, platform::CRecursiveLock* lock,
                            std::span<const CMessageType> table) {
  char text[wire::REPORT_SIZE];
  // splitReport writes every slot, so the list is not cleared first: its storage is bytes in which the
  // list begins to exist (an array of trivially copyable views), not a constructed list.
  alignas(CFieldList) unsigned char storage[sizeof(CFieldList)];
  CFieldList& fields = *std::launder(reinterpret_cast<CFieldList*>(storage));
  const int32_t count = splitReport(report, text, fields);
  if (fields[1].size() > MAX_TYPE_NAME) {
    return false;  // longer than any type name
  }
  const uint64_t key = typeKey(fields[1]);
  for (const CMessageType& type : table) {
    if (type.key != key) {
      continue;
    }
    try {
      return type.handler(*this, eventQueue, count, fields, lock);
    } catch (...) {
      // Out of memory while appending: CMessageEvents took the message back. Nothing may escape to
      // the worker thread.
      return true;
    }
  }
  return false;
}

void CMessageEvents::takeBack() {
  while (queue.size() > start) {
    queue.pop_back();
  }
}
