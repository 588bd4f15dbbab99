// cuifctl: the host tool of the cuif library. It loads the library at run time as any host does and
// lints definition files, runs scripts against a CU, shows a live view of the link, monitors and records
// every report, lists events and the devices present, and writes the udev rule for a device.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"
#include "common/system.h"

namespace {

void usage(std::FILE* to) {
  std::fputs(
      "usage: cuifctl COMMAND [ARGS]\n"
      "\n"
      "commands:\n"
      "  check FILE.ini            lint a definition file without opening any device\n"
      "  commands FILE.ini         the file's commands, their types, and the model's methods bound to them\n"
      "  run FILE.ini [SCRIPT|-]   initialise the library and run a script (or lines typed at the terminal)\n"
      "  watch FILE.ini            live view of the link and its events (q quits)\n"
      "  monitor FILE.ini          every report both ways as it happens, and its events; typed lines go raw\n"
      "  record FILE.ini OUT.jsonl\n"
      "                            write the trace of a session to a file (--seconds N, or until Ctrl-C)\n"
      "  events                    the table of event codes, names and descriptions\n"
      "  devices [FILE.ini]        the HID devices present, and the one the library would open\n"
      "  udev-rule FILE.ini        the udev rule that lets the logged-in user open the file's device\n"
      "  doctor FILE.ini           the bring-up checklist: each step passed or failed, and what to do next\n"
      "  bridge FILE.ini --broker mqtt://HOST:PORT --unit NAME\n"
      "                            publish the unit's state, events and log to an MQTT broker, take commands\n"
      "  serve FILE.ini            a session shown and driven in a browser (a dashboard on 127.0.0.1)\n"
      "\n"
      "Every command takes --help; check, commands, run, events and devices take --json (JSON alone on\n"
      "standard output). cuifctl --version prints the tool's version. Exit status: 0 success,\n"
      "1 the work failed (also when the output could not be written), 2 bad usage or an unreadable file,\n"
      "130 ended by Ctrl-C.\n",
      to);
}

int runCommand(const std::string& command, cuifctl::CArgs& args) {
  using namespace cuifctl;
  if (command == "check") return commandCheck(args);
  if (command == "commands") return commandCommands(args);
  if (command == "run") return commandRun(args);
  if (command == "watch") return commandWatch(args);
  if (command == "monitor") return commandMonitor(args);
  if (command == "record") return commandRecord(args);
  if (command == "events") return commandEvents(args);
  if (command == "devices") return commandDevices(args);
  if (command == "udev-rule") return commandUdevRule(args);
  if (command == "doctor") return commandDoctor(args);
  if (command == "bridge") return commandBridge(args);
  if (command == "serve") return commandServe(args);
  std::fprintf(stderr, "cuifctl: unknown command %s (see cuifctl --help)\n", command.c_str());
  return EXIT_USAGE;
}

/// A signal that ended the work gives 128 + its number; output that could not be written fails the
/// work, quietly when its reader has simply gone.
int finalStatus(int status) {
  using namespace cuiftools;
  if (endSignal() != 0) return 128 + endSignal();
  errno = 0;
  int error = outputError();
  if (error == 0 && (std::fflush(stdout) != 0 || std::ferror(stdout))) error = errno != 0 ? errno : EIO;
  if (error == 0) return status;
  if (!readerWentAway(error)) std::fprintf(stderr, "cuifctl: cannot write the output: %s\n", std::strerror(error));
  return status == cuifctl::EXIT_OK ? cuifctl::EXIT_FAILED : status;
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
    return finalStatus(EXIT_OK);
  }
  if (command == "--version") {
    std::printf("cuifctl %s\n", CUIF_VERSION);
    return finalStatus(EXIT_OK);
  }
  CArgs args(command, std::vector<std::string>(argv + 2, argv + argc));
  return finalStatus(runCommand(command, args));
}
