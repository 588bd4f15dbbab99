// The environment and the debugger's output on Windows: GetEnvironmentVariableA and OutputDebugStringA.
#include <windows.h>

#include <vector>

#include "platform/diagnostics.h"

namespace platform {

std::string environmentValue(const char* name) {
  if (!name) return "";
  DWORD needed = GetEnvironmentVariableA(name, nullptr, 0);
  if (needed == 0) return "";
  std::vector<char> value(needed);
  DWORD got = GetEnvironmentVariableA(name, value.data(), needed);
  if (got == 0 || got >= needed) return "";
  return std::string(value.data(), got);
}

void debuggerOutput(const char* text) {
  if (text) OutputDebugStringA(text);
}

const char* osName() { return "windows"; }

}  // namespace platform
