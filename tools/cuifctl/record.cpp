// cuifctl record: the trace of a session written to a file, read in-process from the library, for a
// replay (cuif-sim --replay) or to send to whoever maintains the CU's side.
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "cli.h"
#include "defs.h"
#include "library.h"
#include "script.h"
#include "tracelines.h"
#include "tracing.h"
#include "common/system.h"

namespace cuifctl {

using namespace cuiftools;

namespace {

// Seven days, or 604800 s. It caps --seconds and is also the deadline when the option is absent,
// which keeps the conversion to the steady clock's integer ticks far from overflow.
constexpr double MAX_SECONDS = 7 * 24 * 3600.0;

void help() {
  std::puts(
      "usage: cuifctl record FILE.ini OUT.jsonl [--seconds N] [--library PATH]\n"
      "\n"
      "Initialises the library with FILE.ini and writes the trace of the session to OUT.jsonl (replaced if\n"
      "it exists): JSON Lines, the header first, then every report both ways, every event, every error-log\n"
      "line and every text queued (docs/trace-format.md). The trace is read from the library in the\n"
      "process (cuif_enableTrace, cuif_getTrace); CUIF_TRACE is not needed and, if set, writes its own copy\n"
      "as well. The session ends after N seconds (a decimal number) or on Ctrl-C; then cuif_exit, the\n"
      "last lines (the link's closing) and a summary on standard error. The file holds whole lines only.\n"
      "cuif-sim --replay OUT.jsonl plays the CU's side of it again.\n"
      "\n"
      "  --seconds N       end after N seconds (default: at Ctrl-C)\n"
      "  --library PATH    the cuif library to load (default: the installed one beside the tool, else the\n"
      "                    one of the build tree)\n"
      "\n"
      "Exit status: 0 when the time ran out and every line was written, 130 after Ctrl-C, 1 when lines\n"
      "were dropped (the summary says how many), the file could not be written, the library cannot be\n"
      "loaded or has no trace, or cuif_init fails, 2 bad usage, an unreadable definition file or an output\n"
      "file that cannot be created.");
}

// The whole text must be one number: "1.5" passes, while "10s" leaves end at the "s" and fails.
// Empty text needs its own test, because strtod then leaves end on the terminating zero as if all
// had been read. "1e999" sets errno and "inf" is stopped by isfinite. out is written even when the
// result is false.
bool parseSeconds(const std::string& text, double& out) {
  char* end = nullptr;
  errno = 0;
  out = std::strtod(text.c_str(), &end);
  return !text.empty() && errno == 0 && end != nullptr && *end == '\0' && std::isfinite(out) && out > 0 &&
         out <= MAX_SECONDS;
}

/// Counts the lines written by kind, and the lines the library dropped.
struct CTally {
  // Holds only lines that could be parsed; the others are counted in unreadable.
  std::map<std::string, uint64_t> byKind;
  // Counts unreadable lines too, so it can exceed the sum of byKind.
  uint64_t lines = 0;
  uint64_t dropped = 0;
  uint64_t unreadable = 0;
  // Stays false for a trace without any lines, which therefore fails the header check as well.
  bool headerFirst = false;

  // Needs whole lines: each call splits its text afresh, so a line spread over two calls would be
  // counted as two pieces.
  void add(const std::string& text) {
    for (const auto& l : splitLines(text)) {
      CTraceLine line;
      std::string err;
      if (!parseTraceLine(l, line, err)) {
        ++unreadable;
      } else {
        // lines is 0 only for the very first line over all calls. An unreadable first line raises
        // it too, so a header that comes second does not count as first.
        if (lines == 0) headerFirst = line.kind == "header";
        ++byKind[line.kind];
        // One such line stands for count lost ones: two of them with counts 5 and 7 add 12 to
        // dropped but only 2 to lines.
        if (line.kind == "dropped") dropped += static_cast<uint64_t>(line.integer("count"));
      }
      ++lines;
    }
  }

  uint64_t of(const char* kind) const {
    auto it = byKind.find(kind);
    return it == byKind.end() ? 0 : it->second;
  }
};

}  // namespace

// Arguments and the definition file are checked before the output is created, since creating it
// empties an existing file. From then on each return must have closed out.
int commandRecord(CArgs& args) {
  if (args.wantsHelp()) {
    help();
    return EXIT_OK;
  }
  std::string libraryPath;
  std::string secondsText;
  if (!args.option("--library", libraryPath) || !args.option("--seconds", secondsText)) return EXIT_USAGE;
  std::string ini;
  std::string outPath;
  if (!args.positional(ini, "FILE.ini") || !args.positional(outPath, "OUT.jsonl") || !args.noMore()) return EXIT_USAGE;
  // Zero means no limit was given; parseSeconds refuses 0, so the two cannot be confused.
  double seconds = 0;
  if (!secondsText.empty() && !parseSeconds(secondsText, seconds)) {
    args.usageError("--seconds: \"" + printableText(secondsText) + "\" is not a number of seconds above 0 (at most 604800)");
    return EXIT_USAGE;
  }
  CDefinitions defs;
  std::string err;
  if (!defs.load(ini, err)) {
    std::fprintf(stderr, "cuifctl record: %s\n", err.c_str());
    return EXIT_USAGE;
  }
  // The file is made before anything is opened, so a bad path costs no session.
  std::FILE* out = std::fopen(outPath.c_str(), "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "cuifctl record: cannot create %s: %s\n", outPath.c_str(), std::strerror(errno));
    return EXIT_USAGE;
  }
  CLibrary lib;
  if (!startTracedLibrary("record", ini, libraryPath, lib)) {
    std::fclose(out);
    return EXIT_FAILED;
  }
  if (outputIsTerminal()) {
    std::fprintf(stderr, "cuifctl record: recording to %s (%s)\n", outPath.c_str(),
                 seconds > 0 ? ("for " + secondsText + " s, or until Ctrl-C").c_str() : "Ctrl-C ends");
  }
  CTraceReader reader(lib);
  CTally tally;
  // The errno of the first failure. Once set, it ends the loop and stops further writing.
  int writeError = 0;
  // Whole lines are written at once and flushed, so the file never ends inside a line it was given.
  auto writeWaiting = [&] {
    std::string text;
    if (reader.take(text) == 0 || writeError != 0) return;
    // Cleared so that an older error is not reported for this write; EIO stands in when the
    // failure sets none.
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0) {
      writeError = errno != 0 ? errno : EIO;
      return;
    }
    // Reached only after a successful flush, so the summary leaves out text whose write failed.
    tally.add(text);
  };
  const auto start = std::chrono::steady_clock::now();
  const auto until = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(seconds > 0 ? seconds : MAX_SECONDS));
  while (!endRequested() && writeError == 0 && std::chrono::steady_clock::now() < until) {
    writeWaiting();
    discardPending(lib);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Taken before the library exits, so the time shown leaves out the shutdown.
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Must precede the last writeWaiting, which collects the lines that exiting adds, and out must
  // still be open for them.
  lib.exit();
  writeWaiting();  // the link's closing
  // Closing can fail too, but an earlier write error is kept as the first cause.
  if (std::fclose(out) != 0 && writeError == 0) writeError = errno != 0 ? errno : EIO;

  if (writeError != 0) {
    std::fprintf(stderr, "cuifctl record: cannot write %s: %s (the lines before the failure are in it)\n",
                 outPath.c_str(), std::strerror(writeError));
    return EXIT_FAILED;
  }
  std::fprintf(stderr,
               "cuifctl record: %llu lines in %.1f s to %s: %llu reports out, %llu in, %llu events, %llu logged\n",
               static_cast<unsigned long long>(tally.lines), took, outPath.c_str(),
               static_cast<unsigned long long>(tally.of("out")), static_cast<unsigned long long>(tally.of("in")),
               static_cast<unsigned long long>(tally.of("event")), static_cast<unsigned long long>(tally.of("log")));
  // The checks below are independent, so a trace with several faults gets a message for each.
  int status = EXIT_OK;
  if (tally.dropped > 0) {
    std::fprintf(stderr, "cuifctl record: %llu trace lines were dropped (the buffer was full): the record has gaps\n",
                 static_cast<unsigned long long>(tally.dropped));
    status = EXIT_FAILED;
  }
  if (!tally.headerFirst) {
    std::fprintf(stderr, "cuifctl record: the trace does not start with its header\n");
    status = EXIT_FAILED;
  }
  if (tally.unreadable > 0) {
    std::fprintf(stderr, "cuifctl record: %llu lines of the trace are not trace lines\n",
                 static_cast<unsigned long long>(tally.unreadable));
    status = EXIT_FAILED;
  }
  return status;
}

}  // namespace cuifctl
