// Command formatting: any definition record (template, argument count and types) and any argument bytes,
// some arguments missing. Each outcome is held against what the template and the values say it must be:
// every value lands, as written, where its own placeholder stands in the template (never read as a
// template itself); a value holding "#" or a byte outside printable ASCII, and a text that with its "#"
// does not fit one report, are refused with (1150, 0), a logged reason and nothing queued.
#include <cstdio>
#include <cstring>
#include <string>

#include "commands/registry.h"
#include "cuif/events.h"
#include "fuzz_input.h"
#include "link/link.h"
#include "tether/wire.h"

namespace {

CManikinLink* gFuzzLink = nullptr;

constexpr size_t ARG_BYTES = 64;

enum class Outcome { Sent, NoEvent, Refused };

// The value's text as the CU is to receive it; false when it is too long to be written.
bool valueText(int32_t type, const uint8_t* arg, std::string& out) {
  char buf[512];
  switch (type) {
    case ARG_INT: {
      int32_t v;
      std::memcpy(&v, arg, sizeof v);
      out = std::to_string(v);
      return true;
    }
    case ARG_DOUBLE: {
      double v;
      std::memcpy(&v, arg, sizeof v);
      const int n = std::snprintf(buf, sizeof buf, "%4.2f", v);
      if (n < 0 || n > 15) return false;
      out.assign(buf, static_cast<size_t>(n));
      return true;
    }
    case ARG_CHAR_STRING: {
      const void* nul = std::memchr(arg, 0, ARG_BYTES);
      const size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - arg) : ARG_BYTES;
      if (n > 55) return false;
      out.assign(reinterpret_cast<const char*>(arg), n);
      return true;
    }
    default:  // bool
      out = arg[0] != 0 ? "1" : "0";
      return true;
  }
}

bool sendable(const std::string& s) {
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b == '#' || b < 0x20 || b > 0x7E) return false;
  }
  return true;
}

// What sendCommand must do with this record and these arguments, and the text it must queue.
Outcome expected(const CCommandDef& def, const uint8_t* const args[4], std::string& text) {
  const int32_t count = def.argCount < 4 ? def.argCount : 4;
  size_t at[4];
  std::string values[4];
  bool written[4] = {};
  for (int32_t k = 0; k < count; ++k) {
    if (!args[k]) return Outcome::NoEvent;
    const std::string placeholder = "<arg" + std::to_string(k) + ">";
    at[k] = def.fmt.find(placeholder);
    const int32_t type = def.argTypes[k];
    if (at[k] == std::string::npos || type < ARG_INT || type > ARG_BOOL) continue;
    if (!valueText(type, args[k], values[k]) || !sendable(values[k])) return Outcome::Refused;
    written[k] = true;
  }
  // The template's own bytes in order, each written placeholder swapped for its value.
  text.clear();
  for (size_t i = 0; i < def.fmt.size();) {
    int32_t k = 0;
    while (k < count && !(written[k] && at[k] == i)) ++k;
    if (k < count) {
      text += values[k];
      i += 6;
    } else {
      text += def.fmt[i++];
    }
  }
  text += '#';
  return text.size() <= wire::PAYLOAD_SIZE ? Outcome::Sent : Outcome::Refused;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!gFuzzLink) gFuzzLink = new CManikinLink(&CCommandRegistry::getInstance());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LLVMFuzzerInitialize(nullptr, nullptr);
  fuzz::CInput in(data, size);
  CCommandRegistry& registry = CCommandRegistry::getInstance();
  registry.resetForTesting();

  auto def = std::make_unique<CCommandDef>();
  const uint8_t shape = in.u8();
  def->id = in.i32();
  // Mostly the counts and types a file can give, sometimes any 32-bit value.
  def->argCount = shape & 0x80 ? in.i32() : static_cast<int32_t>(in.u8() % 6);
  for (int32_t& t : def->argTypes) t = shape & 0x40 ? in.i32() : static_cast<int32_t>(in.u8() % 6);
  def->fmt = in.bytes(in.u8() % (PROFILE_VALUE_MAX + 1));
  const CCommandDef record = *def;
  registry.commands[record.id] = std::move(def);

  // Each argument: absent, or 64 bytes (a string argument may run on without a terminator).
  uint8_t args[4][ARG_BYTES];
  const void* pointers[4] = {};
  const uint8_t* present[4] = {};
  const uint8_t mask = in.u8();
  for (int k = 0; k < 4; ++k) {
    in.fill(args[k], sizeof args[k]);
    if (mask & (1u << k)) pointers[k] = present[k] = args[k];
  }

  const int32_t sent = gFuzzLink->sendCommand(record.id, pointers[0], pointers[1], pointers[2], pointers[3]);
  std::string want;
  const Outcome outcome = expected(record, present, want);
  FUZZ_CHECK(sent == (outcome == Outcome::Sent ? 1 : 0));
  FUZZ_CHECK(gFuzzLink->actionQueue.size() == (sent == 1 ? 1u : 0u));
  if (sent == 1) {
    const std::string& text = gFuzzLink->actionQueue.back().text;
    FUZZ_CHECK(gFuzzLink->actionQueue.back().code == ACT_SEND);
    FUZZ_CHECK(text == want);
    FUZZ_CHECK(text.size() <= wire::PAYLOAD_SIZE && text.back() == '#');
    // From a clean template: one command, its "#" at the end, printable ASCII throughout.
    if (sendable(record.fmt)) FUZZ_CHECK(sendable(text.substr(0, text.size() - 1)));
    FUZZ_CHECK(gFuzzLink->eventQueue.empty() && gFuzzLink->errorLog.empty());
  } else if (outcome == Outcome::Refused) {
    FUZZ_CHECK((gFuzzLink->eventQueue == CEventQueue{CEvent{EV_FORMAT_FAILED, 0}, CEvent{EV_ERROR_LOGGED, 0}}));
    FUZZ_CHECK(gFuzzLink->errorLog.find(": not sent") != std::string::npos);
  } else {
    FUZZ_CHECK(gFuzzLink->eventQueue.empty() && gFuzzLink->errorLog.empty());
  }

  gFuzzLink->actionQueue.clear();
  gFuzzLink->eventQueue.clear();
  gFuzzLink->errorLog.clear();
  gFuzzLink->resendCache.clear();
  registry.resetForTesting();
  return 0;
}
