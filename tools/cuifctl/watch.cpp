// cuifctl watch: a live view of the link for bringing up hardware: the link state and one line per event
// code with its name, last value, count and age (and the last logged error under its event, wrapped to the
// terminal's width), redrawn in place; q or Ctrl-C quits.
#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "cli.h"
#include "cuif/events.h"
#include "defs.h"
#include "library.h"
#include "session.h"
#include "common/system.h"

namespace cuifctl {

using namespace cuiftools;

namespace {

const char* const ENTER_SCREEN = "\x1b[?1049h\x1b[?25l";  // alternate screen, cursor hidden
const char* const LEAVE_SCREEN = "\x1b[?25h\x1b[?1049l";

/// text in lines of at most cols columns, each starting with indent: broken at spaces, and a word longer
/// than a line (a long path) broken where the line ends, so that nothing of a reason is cut off.
std::vector<std::string> wrapped(const std::string& text, int cols, const std::string& indent) {
  const size_t width = static_cast<size_t>(std::max(cols - static_cast<int>(indent.size()), 20));
  std::vector<std::string> out;
  std::string line;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    size_t end = text.find(' ', i);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(i, end - i);
    i = end;
    if (word.empty()) break;
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      out.push_back(indent + line);
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += word;
    while (line.size() > width) {
      out.push_back(indent + line.substr(0, width));
      line.erase(0, width);
    }
  }
  if (!line.empty() || out.empty()) out.push_back(indent + line);
  return out;
}

struct CRow {
  std::string name;
  int32_t last = 0;
  uint64_t count = 0;
  double at = 0;
  std::string logged;  // the latest reason in the error log, under the row of its event
};

class CView {
 public:
  void add(const CEvent& e) {
    std::lock_guard<std::mutex> lock(mutex);
    CRow& r = rows[{e.code, e.name}];
    r.name = e.name;
    r.last = e.value;
    ++r.count;
    r.at = e.t;
    // A line that only says no device is open would hide the reason it follows.
    if (e.code == EV_ERROR_LOGGED && (namesAReason(e.logged) || r.logged.empty())) r.logged = e.logged;
    if (e.code == EV_LINK_UP && e.value == 0) {
      state = "up";
      since = e.t;
    } else if (e.code == EV_LINK_LOST) {
      state = "lost";
      since = e.t;
    }
  }

  std::vector<std::string> render(double now, const std::string& header, int cols) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> lines = wrapped(header, cols, "");
    char b[256];
    std::snprintf(b, sizeof b, "link: %s (for %.1f s)   running %.1f s", state.c_str(), now - since, now);
    lines.push_back(b);
    lines.push_back("");
    std::snprintf(b, sizeof b, "%5s  %-16s %11s %9s %9s", "code", "name", "last value", "count", "age");
    lines.push_back(b);
    for (const auto& [key, r] : rows) {
      std::snprintf(b, sizeof b, "%5d  %-16s %11d %9llu %7.1f s", static_cast<int>(key.first), r.name.c_str(),
                    static_cast<int>(r.last), static_cast<unsigned long long>(r.count), now - r.at);
      lines.push_back(b);
      // The reason on lines of its own, under the row's name: a narrow terminal wraps it, never cuts it.
      if (!r.logged.empty()) {
        for (auto& l : wrapped(r.logged, cols, "       ")) lines.push_back(std::move(l));
      }
    }
    if (rows.empty()) lines.push_back("  (no events yet)");
    lines.push_back("");
    lines.push_back("q quits");
    return lines;
  }

 private:
  std::mutex mutex;
  std::map<std::pair<int32_t, std::string>, CRow> rows;
  std::string state = "connecting";
  double since = 0;
};

void help() {
  std::puts(
      "usage: cuifctl watch FILE.ini [--library PATH]\n"
      "\n"
      "Initialises the library with FILE.ini and shows the link live: its state, and one line per event\n"
      "code with name, last value, count and age, redrawn in place; under the row of error_logged, the\n"
      "latest reason in the library's error log, wrapped to the terminal's width. q or Ctrl-C quits (the\n"
      "terminal is restored). It needs a terminal; cuifctl run gives a log of the events instead.\n"
      "\n"
      "Exit status: 0 after q, 130 after Ctrl-C, 1 when the library cannot be loaded or cuif_init fails,\n"
      "2 bad usage, an unreadable file or no terminal.");
}

}  // namespace

int commandWatch(CArgs& args) {
  if (args.wantsHelp()) {
    help();
    return EXIT_OK;
  }
  CSessionClock clock;
  std::string libraryPath;
  if (!args.option("--library", libraryPath)) return EXIT_USAGE;
  std::string ini;
  if (!args.positional(ini, "FILE.ini") || !args.noMore()) return EXIT_USAGE;
  if (!outputIsTerminal()) {
    std::fprintf(stderr, "cuifctl watch: standard output is no terminal to draw the view on (cuifctl run logs the events)\n");
    return EXIT_USAGE;
  }
  CDefinitions defs;
  std::string err;
  if (!defs.load(ini, err)) {
    std::fprintf(stderr, "cuifctl watch: %s\n", err.c_str());
    return EXIT_USAGE;
  }
  CLibrary lib;
  if (!startLibrary("watch", ini, libraryPath, lib)) return EXIT_FAILED;
  CView view;
  CEventPump pump(lib, clock, [&view](const CEvent& e) { view.add(e); });
  pump.start();
  const std::string header = "cuifctl watch " + ini + "   target " + defs.targetName.text() + ", vid " +
                             defs.vid.text() + ", pid " + defs.pid.text();
  {
    CRawTerminal term(LEAVE_SCREEN);
    writeOutput(ENTER_SCREEN);
    while (!endRequested()) {
      int cols = 80;
      int rows = 24;
      terminalSize(cols, rows);
      std::string frame = "\x1b[H";
      int n = 0;
      for (auto& l : view.render(clock.now(), header, cols)) {
        if (++n > rows) break;
        if (static_cast<int>(l.size()) > cols) l.resize(static_cast<size_t>(cols));
        frame += l + "\x1b[K\r\n";
      }
      frame += "\x1b[J";
      writeOutput(frame);
      int key = term.readKey(200);
      if (key == 'q' || key == 'Q') break;
    }
    // Without a terminal on standard input the raw mode, and with it the restore, never began.
    if (!term.active()) writeOutput(LEAVE_SCREEN);
  }
  std::fflush(stdout);
  pump.stop();
  lib.exit();
  return EXIT_OK;
}

}  // namespace cuifctl
