// cuifctl: the host tool of the cuif library. It loads the library at run time as any host does and
// lints definition files, runs scripts against a CU, shows a live view of the link, lists events and
// the devices present, and writes the udev rule for a device.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"

namespace {

void usage(std::FILE* to) {
  std::fputs(
      "usage: cuifctl COMMAND [ARGS]\n"
      "\n"
      "commands:\n"
      "  check FILE.ini            lint a definition file without opening any device\n"
      "  run FILE.ini [SCRIPT|-]   initialise the library and run a script (or lines typed at the terminal)\n"
      "  watch FILE.ini            live view of the link and its events (q quits)\n"
      "  events                    the table of event codes, names and descriptions\n"
      "  devices [FILE.ini]        the HID devices present, and the one the library would open\n"
      "  udev-rule FILE.ini        the udev rule that lets the logged-in user open the file's device\n"
      "\n"
      "Every command takes --help. Exit status: 0 success, 1 the work failed, 2 bad usage or an\n"
      "unreadable file.\n",
      to);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace cuifctl;
  if (argc < 2) {
    usage(stderr);
    return EXIT_USAGE;
  }
  std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    usage(stdout);
    return EXIT_OK;
  }
  CArgs args(command, std::vector<std::string>(argv + 2, argv + argc));
  if (command == "check") return commandCheck(args);
  if (command == "run") return commandRun(args);
  if (command == "watch") return commandWatch(args);
  if (command == "events") return commandEvents(args);
  if (command == "devices") return commandDevices(args);
  if (command == "udev-rule") return commandUdevRule(args);
  std::fprintf(stderr, "cuifctl: unknown command %s (see cuifctl --help)\n", command.c_str());
  return EXIT_USAGE;
}
