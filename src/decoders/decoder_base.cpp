// The parts both decoders share: splitting a report into fields, dispatch on the message type, the
// version-request timing, the blood-pressure limits and the one-holding-per-message event appends.
#include "decoders/decoder_base.h"

#include <exception>

#include "platform/clock.h"

std::atomic<bool> gKorvanAboveSystolic{false};
std::atomic<bool> gPelidorAboveSystolic{false};

namespace {
bool isSeparator(char c) { return c == ',' || c == '\r' || c == '\n'; }
bool isWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n'; }
}  // namespace

int32_t splitReport(const uint8_t* report, char (&text)[wire::REPORT_SIZE], CFieldList& fields) {
  // Our own copy, bounded at byte 60: a message of 60 characters has no NUL in the report.
  size_t length = 0;
  while (length < wire::PAYLOAD_SIZE && report[1 + length] != 0) {
    text[length] = static_cast<char>(report[1 + length]);
    ++length;
  }
  text[length] = '\0';

  fields.fill(std::string_view());
  int32_t count = 0;
  size_t i = 0;
  while (count < MAX_FIELDS) {
    while (i < length && isSeparator(text[i])) {
      ++i;
    }
    if (i == length) {
      break;
    }
    const size_t begin = i;
    while (i < length && !isSeparator(text[i])) {
      ++i;
    }
    fields[static_cast<size_t>(count++)] = std::string_view(text + begin, i - begin);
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
  CFieldList fields;
  const int32_t count = splitReport(report, text, fields);
  for (const CMessageType& type : table) {
    if (type.name != fields[1]) {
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

CMessageEvents::CMessageEvents(CEventQueue& q, platform::CRecursiveLock* lock)
    : hold(*lock), queue(q), start(q.size()), exceptionsAtStart(std::uncaught_exceptions()) {}

CMessageEvents::~CMessageEvents() {
  if (std::uncaught_exceptions() > exceptionsAtStart) {
    while (queue.size() > start) {
      queue.pop_back();
    }
  }
}
