// What the library needs from the OS to tell a developer about its errors: its settings in the
// environment, and the debugger's output.
#pragma once

#include <string>

namespace platform {

/// The value of an environment variable; empty when it is unset.
std::string environmentValue(const char* name);
/// Hands a text to an attached debugger. Only Windows has such an output; elsewhere nothing happens.
void debuggerOutput(const char* text);
/// The OS the library was built for, as its trace names it: "linux" or "windows".
const char* osName();

}  // namespace platform
