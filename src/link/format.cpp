// Command formatting: a command's template with its argument values written into the placeholders,
// terminated by "#" and handed to the action queue; a text that could not reach the CU as written is
// refused with the reason logged; and the send step that cuif_sendToCU and the impersonators share.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "commands/registry.h"
#include "cuif/events.h"
#include "link/link.h"
#include "link/send.h"
#include "tether/wire.h"

namespace {

// Room for one value's text, in characters (each buffer is one larger for the terminator).
constexpr size_t INT_CHARS = 11;
constexpr size_t DOUBLE_CHARS = 15;
constexpr size_t STRING_CHARS = 55;

// One value's text: written into buffer (an int, a double, a bool), or a char_string's own characters.
struct CValueText {
  char buffer[DOUBLE_CHARS + 1];  // the longest written value
  const char* data = nullptr;
  size_t size = 0;
};

constexpr int32_t MAX_ARGS = 4;
constexpr size_t PLACEHOLDER_CHARS = 6;  // "<argK>"

// Length of s, but never scanning past limit + 1 characters: a text without a terminator within reach
// is reported as too long rather than read on.
size_t boundedLength(const char* s, size_t limit) {
  size_t n = 0;
  while (n <= limit && s[n] != '\0') ++n;
  return n;
}

// "<argK>" for each K, found with no text built per call.
constexpr const char* PLACEHOLDERS[MAX_ARGS] = {"<arg0>", "<arg1>", "<arg2>", "<arg3>"};

std::string commandName(const CCommandDef& def) {
  return def.name + " (id " + std::to_string(def.id) + ")";
}

std::string argumentOf(const CCommandDef& def, int32_t k) {
  return "argument " + std::to_string(k) + " of " + commandName(def);
}

// Why a value could not be written at all: only a text too long for its buffer is refused there.
std::string tooLongReason(const CCommandDef& def, int32_t k, int32_t type, const void* arg) {
  if (type == ARG_DOUBLE) {
    double v;
    std::memcpy(&v, arg, sizeof v);
    char shown[32];
    std::snprintf(shown, sizeof shown, "%g", v);
    return argumentOf(def, k) + ", " + shown + ", is written with more than " + std::to_string(DOUBLE_CHARS) +
           " characters: not sent";
  }
  return argumentOf(def, k) + " holds more than " + std::to_string(STRING_CHARS) + " characters: not sent";
}

// A value's text must stay one field of one command: a "#" would end the command there and make the rest
// a command of its own, and the CU's protocol is printable ASCII.
bool valueIsSendable(const CCommandDef& def, int32_t k, const CValueText& value, std::string& why) {
  for (size_t i = 0; i < value.size; ++i) {
    const auto b = static_cast<unsigned char>(value.data[i]);
    if (b == '#') {
      why = argumentOf(def, k) + " holds '#', which would end the command: not sent";
      return false;
    }
    if (b < 0x20 || b > 0x7E) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned>(b));
      why = argumentOf(def, k) + " holds a byte " + hex + " outside printable ASCII: not sent";
      return false;
    }
  }
  return true;
}

// sendCommand's formatting of one argument value of the given type; false when it cannot be written (the
// text would not fit its buffer, or the type reads nothing).
bool formatValue(int32_t type, const void* arg, CValueText& out) {
  if (!arg) return false;
  switch (type) {
    case ARG_INT: {
      int32_t v;
      std::memcpy(&v, arg, sizeof v);  // the host's pointer need not be aligned
      // The same digits as "%d", without the printf machinery on every command.
      const std::to_chars_result r = std::to_chars(out.buffer, out.buffer + INT_CHARS, v);
      if (r.ec != std::errc()) return false;
      out.data = out.buffer;
      out.size = static_cast<size_t>(r.ptr - out.buffer);
      return true;
    }
    case ARG_DOUBLE: {
      double v;
      std::memcpy(&v, arg, sizeof v);
      // The text of "%4.2f" in the C locale, whatever locale the host has set: a decimal comma would
      // reach the CU as a field separator.
      char digits[DOUBLE_CHARS];
      const std::to_chars_result r = std::to_chars(digits, digits + DOUBLE_CHARS, v, std::chars_format::fixed, 2);
      if (r.ec != std::errc()) return false;  // longer than the buffer: refused, not cut
      const size_t n = static_cast<size_t>(r.ptr - digits);
      const size_t pad = n < 4 ? 4 - n : 0;  // the width of 4, filled with spaces (" nan", " inf")
      if (n + pad > DOUBLE_CHARS) return false;
      std::memset(out.buffer, ' ', pad);
      std::memcpy(out.buffer + pad, digits, n);
      out.data = out.buffer;
      out.size = n + pad;
      return true;
    }
    case ARG_CHAR_STRING: {
      const char* s = static_cast<const char*>(arg);
      const size_t len = boundedLength(s, STRING_CHARS);
      if (len > STRING_CHARS) return false;
      out.data = s;  // read where it stands: the host's string outlives the call
      out.size = len;
      return true;
    }
    case ARG_BOOL: {
      const unsigned char b = *static_cast<const unsigned char*>(arg);
      out.buffer[0] = b != 0 ? '1' : '0';
      out.data = out.buffer;
      out.size = 1;
      return true;
    }
    default:
      return false;
  }
}

enum class Built { Text, NullPointer, Refused };

// The command's text, or why there is none. The values are written in one pass over the template, each
// at the first occurrence of its placeholder in the template itself, so a value's own text is never
// taken for a placeholder. Nothing is allocated but the finished text: the values stay in buffers of
// their own (a string in the host's), and the text is put together in a report-sized buffer.
Built buildText(const CCommandDef& def, const void* const args[MAX_ARGS], std::string& text, std::string& why) {
  const std::string& fmt = def.fmt;
  const int32_t count = def.argCount < MAX_ARGS ? def.argCount : MAX_ARGS;
  CValueText values[MAX_ARGS];
  size_t where[MAX_ARGS] = {};
  int32_t order[MAX_ARGS];  // the written placeholders, in the order they stand in the template
  int32_t placed = 0;
  size_t valueBytes = 0;
  for (int32_t k = 0; k < count; ++k) {
    if (!args[k]) return Built::NullPointer;
    const size_t at = fmt.find(PLACEHOLDERS[k], 0, PLACEHOLDER_CHARS);
    const int32_t type = def.argTypes[k];
    if (at == std::string::npos || type < ARG_INT || type > ARG_BOOL) continue;
    if (!formatValue(type, args[k], values[k])) {
      // A value too long for its buffer is refused rather than cut: a cut number or name would reach
      // the CU as a different, valid-looking setting.
      why = tooLongReason(def, k, type, args[k]);
      return Built::Refused;
    }
    // A number's text and a bool's one digit are printable by their making.
    if (type == ARG_CHAR_STRING && !valueIsSendable(def, k, values[k], why)) {
      return Built::Refused;
    }
    where[k] = at;
    valueBytes += values[k].size;
    // They cannot overlap: each starts with the only '<' it holds.
    int32_t j = placed++;
    for (; j > 0 && where[order[j - 1]] > at; --j) order[j] = order[j - 1];
    order[j] = k;
  }
  // One text travels in one report; the rest of a longer one would be lost on the way.
  const size_t size = fmt.size() - static_cast<size_t>(placed) * PLACEHOLDER_CHARS + valueBytes + 1;
  if (size > wire::PAYLOAD_SIZE) {
    why = "the text of " + commandName(def) + " would be " + std::to_string(size) + " bytes; a report carries " +
          std::to_string(wire::PAYLOAD_SIZE) + ": not sent";
    return Built::Refused;
  }
  // The template's text between the placeholders is copied as it is.
  char out[wire::PAYLOAD_SIZE];
  size_t length = 0;
  size_t from = 0;
  for (int32_t j = 0; j < placed; ++j) {
    const int32_t k = order[j];
    std::memcpy(out + length, fmt.data() + from, where[k] - from);
    length += where[k] - from;
    std::memcpy(out + length, values[k].data, values[k].size);
    length += values[k].size;
    from = where[k] + PLACEHOLDER_CHARS;
  }
  std::memcpy(out + length, fmt.data() + from, fmt.size() - from);
  length += fmt.size() - from;
  out[length++] = '#';
  text.assign(out, length);
  return Built::Text;
}

}  // namespace

int32_t CManikinLink::sendCommand(int32_t cmdId, const void* a1, const void* a2, const void* a3, const void* a4) {
  const CCommandDef* def = definitions ? definitions->findCommand(cmdId) : nullptr;
  if (!def) return 0;

  const void* const args[MAX_ARGS] = {a1, a2, a3, a4};
  std::string text;
  std::string why;
  Built built = Built::Refused;
  try {
    built = buildText(*def, args, text, why);
  } catch (...) {
    pushEvent(EV_FORMAT_FAILED, 0);
    return 0;
  }
  if (built == Built::NullPointer) return 0;
  if (built == Built::Refused) {
    // Under one hold, so the refusal and the announcement of its reason stay side by side in the queue.
    platform::CLockHolder hold(lock);
    pushEvent(EV_FORMAT_FAILED, 0);
    appendError(why.c_str());
    return 0;
  }
  queueText(std::move(text), cmdId);
  return 1;
}

int32_t sendToCU(CManikinLink* link, int32_t cmdId, const void* arg1, const void* arg2, const void* arg3,
                 const void* arg4) noexcept {
  if (!link) return 0;
  try {
    return link->sendCommand(cmdId, arg1, arg2, arg3, arg4);
  } catch (...) {
    return 0;
  }
}
