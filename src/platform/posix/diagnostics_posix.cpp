// The environment and the debugger's output on POSIX: getenv, and no debugger output to write to.
#include <cstdlib>

#include "platform/diagnostics.h"

namespace platform {

std::string environmentValue(const char* name) {
  const char* value = name ? std::getenv(name) : nullptr;
  return value ? value : "";
}

void debuggerOutput(const char*) {}

// The POSIX layer is built for Linux only.
const char* osName() { return "linux"; }

}  // namespace platform
