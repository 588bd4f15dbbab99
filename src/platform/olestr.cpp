// OLE Automation strings: the ASCII helper everywhere, and SysAllocString/SysFreeString/SysStringLen
// where there is no OLE Automation library.
#include "platform/olestr.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#if !defined(_WIN32)
namespace {
// The byte length sits in the four bytes before the characters, as OLE lays a BSTR out.
constexpr size_t PREFIX_BYTES = sizeof(uint32_t);

unsigned char* blockOf(BSTR s) { return reinterpret_cast<unsigned char*>(s) - PREFIX_BYTES; }

BSTR allocChars(const OLECHAR* text, size_t count) {
  // The byte length must fit the 32-bit prefix.
  if (count > (UINT32_MAX - PREFIX_BYTES - sizeof(OLECHAR)) / sizeof(OLECHAR)) return nullptr;
  size_t bytes = count * sizeof(OLECHAR);
  auto* block = static_cast<unsigned char*>(std::malloc(PREFIX_BYTES + bytes + sizeof(OLECHAR)));
  if (!block) return nullptr;
  uint32_t length = static_cast<uint32_t>(bytes);
  std::memcpy(block, &length, PREFIX_BYTES);
  BSTR s = reinterpret_cast<BSTR>(block + PREFIX_BYTES);
  if (count) std::memcpy(s, text, bytes);
  s[count] = 0;
  return s;
}
}  // namespace

extern "C" {

BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  size_t count = 0;
  while (text[count]) ++count;
  return allocChars(text, count);
}

void SysFreeString(BSTR text) {
  if (text) std::free(blockOf(text));
}

uint32_t SysStringLen(BSTR text) {
  if (!text) return 0;
  uint32_t bytes;
  std::memcpy(&bytes, blockOf(text), PREFIX_BYTES);
  return bytes / sizeof(OLECHAR);
}

}  // extern "C"
#endif  // !_WIN32

namespace platform {

BSTR allocAsciiBstr(const char* text) {
  if (!text) return nullptr;
  try {
    std::vector<OLECHAR> wide;
    for (const char* p = text; *p; ++p) wide.push_back(static_cast<unsigned char>(*p));
    wide.push_back(0);
    return SysAllocString(wide.data());
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace platform
