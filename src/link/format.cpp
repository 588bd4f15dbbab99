// Command formatting: a command's template with its argument values written into the placeholders,
// terminated by "#" and handed to the action queue.
#include <cstdio>
#include <cstring>
#include <string>

#include "commands/registry.h"
#include "cuif/events.h"
#include "link/link.h"

namespace {

// Room for one value's text, in characters (each buffer is one larger for the terminator).
constexpr size_t INT_CHARS = 11;
constexpr size_t DOUBLE_CHARS = 15;
constexpr size_t STRING_CHARS = 55;
constexpr size_t BOOL_CHARS = 7;

// Length of s, but never scanning past limit + 1 characters: a text without a terminator within reach
// is reported as too long rather than read on.
size_t boundedLength(const char* s, size_t limit) {
  size_t n = 0;
  while (n <= limit && s[n] != '\0') ++n;
  return n;
}

// Takes a value's text from its buffer; false when snprintf had to cut it (its count is the full length).
bool takeText(const char* buf, size_t size, int written, std::string& out) {
  if (written < 0 || static_cast<size_t>(written) >= size) return false;
  out.assign(buf, static_cast<size_t>(written));
  return true;
}

}  // namespace

bool CManikinLink::formatValue(int32_t type, const void* arg, std::string& out) {
  if (!arg) return false;
  switch (type) {
    case ARG_INT: {
      int32_t v;
      std::memcpy(&v, arg, sizeof v);  // the host's pointer need not be aligned
      char buf[INT_CHARS + 1];
      const int n = std::snprintf(buf, sizeof buf, "%d", static_cast<int>(v));
      return takeText(buf, sizeof buf, n, out);
    }
    case ARG_DOUBLE: {
      double v;
      std::memcpy(&v, arg, sizeof v);
      char buf[DOUBLE_CHARS + 1];
      const int n = std::snprintf(buf, sizeof buf, "%4.2f", v);
      return takeText(buf, sizeof buf, n, out);
    }
    case ARG_CHAR_STRING: {
      const char* s = static_cast<const char*>(arg);
      const size_t len = boundedLength(s, STRING_CHARS);
      if (len > STRING_CHARS) return false;
      char buf[STRING_CHARS + 1];
      // The precision keeps snprintf from measuring the source itself.
      const int n = std::snprintf(buf, sizeof buf, "%.*s", static_cast<int>(len), s);
      return takeText(buf, sizeof buf, n, out);
    }
    case ARG_BOOL: {
      const unsigned char b = *static_cast<const unsigned char*>(arg);
      char buf[BOOL_CHARS + 1];
      const int n = std::snprintf(buf, sizeof buf, "%d", b != 0 ? 1 : 0);
      return takeText(buf, sizeof buf, n, out);
    }
    default:
      return false;
  }
}

int32_t CManikinLink::sendCommand(int32_t cmdId, const void* a1, const void* a2, const void* a3, const void* a4) {
  const CCommandDef* def = CCommandRegistry::getInstance().findCommand(cmdId);
  if (!def) return 0;

  std::string text = def->fmt;
  const void* const args[4] = {a1, a2, a3, a4};
  const int32_t count = def->argCount < 4 ? def->argCount : 4;
  for (int32_t k = 0; k < count; ++k) {
    if (!args[k]) return 0;
    char placeholder[16];
    std::snprintf(placeholder, sizeof placeholder, "<arg%d>", static_cast<int>(k));
    try {
      const size_t at = text.find(placeholder);
      const int32_t type = def->argTypes[k];
      if (at != std::string::npos && type >= ARG_INT && type <= ARG_BOOL) {
        std::string value;
        if (!formatValue(type, args[k], value)) {
          // A value too long for its buffer is refused rather than cut: a cut number or name would
          // reach the CU as a different, valid-looking setting.
          pushEvent(EV_FORMAT_FAILED, 0);
          return 0;
        }
        text.replace(at, std::strlen(placeholder), value);
      }
    } catch (...) {
      pushEvent(EV_FORMAT_FAILED, 0);
      return 0;
    }
  }
  text += '#';
  queueText(text);
  return 1;
}
