// Event names from the public events table, and cuifctl events: the table itself.
#include "eventinfo.h"

#include <cstdio>
#include <string>

#include "cli.h"
#include "cuif/events.h"
#include "ini.h"
#include "json.h"

namespace cuifctl {

// Translates event codes into names and back and prints the whole list, working from the one table
// of the public events header. Going to a name takes the value as well as the code, because one
// code can carry two names. Going back yields the code alone, so the value's distinction is lost.
std::string eventName(int32_t code, int32_t value) {
  const cuif_event_info* info = cuif_event_lookup(code, value);
  return info != nullptr ? info->name : "unknown";
}

// Text made only of digits is taken as a code without checking it against the table; anything
// else, "-5" included, is searched as a name.
bool eventCodeFromText(const std::string& text, int32_t& code) {
  // Without this, empty text would pass the digit test and std::stol would throw.
  if (text.empty()) return false;
  bool digits = true;
  for (char c : text) digits = digits && c >= '0' && c <= '9';
  if (digits) {
    // Nine digits give at most 999999999, which fits int32_t; ten could overflow.
    if (text.size() > 9) return false;
    code = static_cast<int32_t>(std::stol(text));
    return true;
  }
  std::string name = text;
  if (name.size() > 3 && equalsIgnoreCase(name.substr(0, 3), "ev_")) name = name.substr(3);
  size_t count = 0;
  const cuif_event_info* table = cuif_event_table(&count);
  for (size_t i = 0; i < count; ++i) {
    if (equalsIgnoreCase(table[i].name, name)) {
      code = table[i].code;
      return true;
    }
  }
  return false;
}

int commandEvents(CArgs& args) {
  if (args.wantsHelp()) {
    std::puts(
        "usage: cuifctl events [--json]\n"
        "\n"
        "Prints the table of event codes that cuif_getEvent delivers, with their names (as scripts and\n"
        "--json output use them) and descriptions.\n"
        "\n"
        "  --json   one JSON array of {\"code\", \"name\", \"description\"}, the code a number");
    return EXIT_OK;
  }
  const bool json = args.flag("--json");
  if (!args.noMore()) return EXIT_USAGE;
  size_t count = 0;
  const cuif_event_info* table = cuif_event_table(&count);
  if (json) {
    // Nothing here loads the library, so standard output carries this alone.
    std::printf("[");
    for (size_t i = 0; i < count; ++i) {
      // jsonString supplies the quotes, so the format has none around %s.
      std::printf("%s\n{\"code\":%d,\"name\":%s,\"description\":%s}", i ? "," : "", static_cast<int>(table[i].code),
                  jsonString(table[i].name).c_str(), jsonString(table[i].description).c_str());
    }
    std::printf("]\n");
    return EXIT_OK;
  }
  std::printf("%-6s %-16s %s\n", "code", "name", "description");
  for (size_t i = 0; i < count; ++i) {
    std::printf("%-6d %-16s %s\n", static_cast<int>(table[i].code), table[i].name, table[i].description);
  }
  return EXIT_OK;
}

}  // namespace cuifctl
