// Event names for printing and for scripts, from the table of the public events header.
#pragma once

#include <cstdint>
#include <string>

namespace cuifctl {

/// The name of an event as delivered (the value tells the link's link_up from the Korvan info), or
/// "unknown" for a code the library does not list.
std::string eventName(int32_t code, int32_t value);
/// The code a script names: a decimal code, or a table name (any letter case, "EV_" prefix optional,
/// "info" and "link_up" both giving 1145). False when the text names no event.
bool eventCodeFromText(const std::string& text, int32_t& code);

}  // namespace cuifctl
