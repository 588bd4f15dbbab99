// Command formatting: any definition record (template, argument count and types) and any argument bytes,
// some arguments missing.
#include <cstring>
#include <string>

#include "commands/registry.h"
#include "fuzz_input.h"
#include "link/link.h"

namespace {

CManikinLink* gFuzzLink = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!gFuzzLink) gFuzzLink = new CManikinLink;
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
  const int32_t id = def->id;
  registry.commands[id] = std::move(def);

  // Each argument: absent, or 64 bytes (a string argument may run on without a terminator).
  uint8_t args[4][64];
  const void* pointers[4] = {};
  const uint8_t present = in.u8();
  for (int k = 0; k < 4; ++k) {
    in.fill(args[k], sizeof args[k]);
    if (present & (1u << k)) pointers[k] = args[k];
  }

  const int32_t sent = gFuzzLink->sendCommand(id, pointers[0], pointers[1], pointers[2], pointers[3]);
  FUZZ_CHECK(sent == 0 || sent == 1);
  FUZZ_CHECK(gFuzzLink->actionQueue.size() <= QUEUE_LIMIT && gFuzzLink->eventQueue.size() <= QUEUE_LIMIT);
  if (sent == 1) {
    FUZZ_CHECK(!gFuzzLink->actionQueue.empty());
    const CAction& last = gFuzzLink->actionQueue.back();
    FUZZ_CHECK(last.code == ACT_SEND && !last.text.empty() && last.text.back() == '#');
  }
  std::string text;
  while (gFuzzLink->popAction(text) != 0) {
  }
  int32_t value;
  while (gFuzzLink->getEvent(value) != 1146) {
  }
  gFuzzLink->resendCache.clear();
  registry.resetForTesting();
  return 0;
}
