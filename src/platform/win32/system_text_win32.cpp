// The system's texts for Windows error codes. A file of its own, so that the host tool can compile it in
// for its device list without the rest of the platform layer.
#include <windows.h>

#include "platform/handle.h"

namespace platform {

std::string systemText(int e) {
  char* text = nullptr;
  DWORD n = ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, static_cast<DWORD>(e), 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  std::string s = n && text ? std::string(text, n) : std::string();
  if (text) ::LocalFree(text);
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '.')) s.pop_back();
  return s.empty() ? "error " + std::to_string(e) : s + " (" + std::to_string(e) + ")";
}

}  // namespace platform
