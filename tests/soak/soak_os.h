// What the soak asks of the OS beyond the test support: every thread's stack. One file per OS
// (soak_posix.cpp, soak_win32.cpp).
#pragma once

#include <cstddef>

namespace soak {

/// Lets the stack printer below look at this process where the OS restricts that; once, at the start.
void allowStackDump();
/// Every thread's stack on standard error, as far as this OS can show it; the program aborts next.
void printStacks();

}  // namespace soak
