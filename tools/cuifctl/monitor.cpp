// cuifctl monitor: every report both ways as it crosses the link, whatever the model, with the events
// each inbound report gave; lines typed on standard input go to the CU as they are.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <string>
#include <thread>

#include "cli.h"
#include "defs.h"
#include "library.h"
#include "models.h"
#include "script.h"
#include "tracelines.h"
#include "tracing.h"
#include "common/system.h"

namespace cuifctl {

using namespace cuiftools;

namespace {

void help() {
  std::puts(
      "usage: cuifctl monitor FILE.ini [--hex] [--json] [--library PATH]\n"
      "\n"
      "Initialises the library with FILE.ini and shows every report that crosses the link, both ways, as\n"
      "it happens: seconds since start, the direction (out to the CU, in from it) and the report's text.\n"
      "Each report from the CU is followed by the events it gave. Any model is shown, also one the\n"
      "library has no decoder for (its reports show, without events). Texts queued for sending, the\n"
      "library's error-log lines and the device's opening and closing show too.\n"
      "\n"
      "A line typed on standard input is sent to the CU as it is, through cuif_sendText: printable ASCII,\n"
      "ending in #, at most 60 bytes, e.g. BP,120,80#. A text the library would refuse is not sent, and\n"
      "the reason is told on standard error; monitoring goes on.\n"
      "\n"
      "  --hex             show each report's bytes too (a run of trailing zero bytes as its length)\n"
      "  --json            print the trace lines themselves, the header first (docs/trace-format.md)\n"
      "  --library PATH    the cuif library to load (default: the installed one beside the tool, else the\n"
      "                    one of the build tree)\n"
      "\n"
      "Ctrl-C ends with cuif_exit. Exit status: 130 after Ctrl-C, 1 when the library cannot be loaded, has\n"
      "no trace, or cuif_init fails, or the output could not be written, 2 bad usage or an unreadable file.");
}

class CMonitor {
 public:
  CMonitor(CLibrary& lib, bool hex, bool json) : lib(lib), reader(lib), hex(hex), json(json) {}

  /// Prints every line waiting now.
  void show() {
    std::string text;
    if (reader.take(text) == 0) return;
    if (json) {
      writeOutput(text);
      return;
    }
    std::string out;
    for (const auto& l : splitLines(text)) {
      CTraceLine line;
      std::string err;
      if (!parseTraceLine(l, line, err)) {
        std::fprintf(stderr, "cuifctl monitor: unreadable trace line (%s): %s\n", printableText(err).c_str(),
                     printableText(l).c_str());
        continue;
      }
      if (line.kind == "header") {
        out += "monitor: " + displayTraceHeader(line) + "\n";
        continue;
      }
      std::string shown = displayTraceLine(line, hex);
      if (!shown.empty()) out += shown + "\n";
    }
    if (!out.empty()) writeOutput(out);
  }

  /// Sends one typed line as it is; a text the library would refuse is told, and not sent.
  void send(const std::string& typed) {
    std::string text = typed;
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.pop_back();
    if (text.empty()) return;
    const std::string problem = rawTextProblem(text);
    if (!problem.empty()) {
      std::fprintf(stderr, "cuifctl monitor: not sent: \"%s\" %s\n", printableText(text).c_str(), problem.c_str());
      return;
    }
    if (lib.sendText == nullptr) {
      std::fprintf(stderr, "cuifctl monitor: not sent: %s does not export cuif_sendText (an older build)\n",
                   lib.path().c_str());
      return;
    }
    if (lib.sendText(text.c_str()) != 1) {
      std::fprintf(stderr, "cuifctl monitor: not sent: cuif_sendText refused \"%s\" (no link)\n",
                   printableText(text).c_str());
    }
  }

 private:
  CLibrary& lib;
  CTraceReader reader;
  bool hex;
  bool json;
};

}  // namespace

int commandMonitor(CArgs& args) {
  if (args.wantsHelp()) {
    help();
    return EXIT_OK;
  }
  const bool hex = args.flag("--hex");
  const bool json = args.flag("--json");
  std::string libraryPath;
  if (!args.option("--library", libraryPath)) return EXIT_USAGE;
  std::string ini;
  if (!args.positional(ini, "FILE.ini") || !args.noMore()) return EXIT_USAGE;
  CDefinitions defs;
  std::string err;
  if (!defs.load(ini, err)) {
    std::fprintf(stderr, "cuifctl monitor: %s\n", err.c_str());
    return EXIT_USAGE;
  }
  const bool atTerminal = outputIsTerminal();
  // The library prints two diagnostics of its own on standard output; among trace lines they would be
  // lines that are no JSON, so they go to standard error.
  if (json) keepOutputForJson();
  CLibrary lib;
  if (!startTracedLibrary("monitor", ini, libraryPath, lib)) return EXIT_FAILED;
  if (modelCommands(defs.targetName.text()) == nullptr) {
    std::fprintf(stderr,
                 "cuifctl monitor: the library has no decoder for the model \"%s\": its reports show, without events\n",
                 printableText(defs.targetName.text()).c_str());
  }
  if (atTerminal) {
    std::fprintf(stderr, "cuifctl monitor: a line typed here goes to the CU as it is (e.g. BP,120,80#); Ctrl-C ends\n");
  }
  CMonitor monitor(lib, hex, json);
  bool inputOpen = true;
  while (!endRequested()) {
    monitor.show();
    discardPending(lib);
    if (!inputOpen) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    // The end of input ends no monitor: it runs on until Ctrl-C.
    InputState st = waitForInput(10);
    if (st != InputState::Ready) continue;
    std::string line;
    if (readInputLine(line)) {
      monitor.send(line);
    } else {
      inputOpen = false;
    }
  }
  lib.exit();
  // The link's last lines: its closing.
  monitor.show();
  return EXIT_OK;
}

}  // namespace cuifctl
