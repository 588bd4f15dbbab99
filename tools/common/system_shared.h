// Between the tools' OS-free system part (system.cpp) and each OS's file: how an end is requested, the
// wake-up the OS gives a wait for input, and the lines taken from what standard input has given.
#pragma once

#include <string>

namespace cuiftools {

/// Sets the end flag, keeps sig as the end's signal when it is the first (0 for none: the output failed),
/// and wakes a wait for input under way. Safe in a signal handler.
void requestEnd(int sig);
/// The OS's part of requestEnd: wakes a wait for input or for a key under way. Safe in a signal handler.
void wakeInputWait();
/// Moves the first whole line out of pending (without its newline, nor a CR before it), or at the end of
/// input what is left; false when there is neither.
bool takeInputLine(std::string& pending, bool inputEnded, std::string& line);

}  // namespace cuiftools
