// What monitor and record share: a library started with its trace kept in the process, the trace read
// out in whole lines, and the queues nobody else reads kept empty.
#pragma once

#include <string>
#include <vector>

#include "library.h"

namespace cuifctl {

/// The in-process copy's size: seconds of a busy link (about 200 bytes a report, 2000 reports a second
/// both ways in fast pacing), so a terminal that stalls for a moment loses nothing.
constexpr int32_t TRACE_CAPACITY = 4 * 1024 * 1024;

/// Loads the library, turns its in-process trace on before cuif_init (so the header is kept too),
/// installs the Ctrl-C handlers and runs cuif_init. False after an error line naming the command.
bool startTracedLibrary(const char* command, const std::string& ini, const std::string& libraryPath, CLibrary& lib);

/// Reads the in-process trace in whole lines.
class CTraceReader {
 public:
  explicit CTraceReader(CLibrary& lib) : lib(lib), buffer(256 * 1024) {}
  /// Appends every line waiting now to text, each with its '\n'; the number of lines.
  size_t take(std::string& text);

 private:
  CLibrary& lib;
  std::vector<char> buffer;
};

/// The lines of a text that ends in '\n', without their newlines.
std::vector<std::string> splitLines(const std::string& text);

/// Takes every pending event and error-log line and lets them go: the trace holds them both, and nothing
/// else reads those queues, which would otherwise grow while the tool runs.
void discardPending(CLibrary& lib);

}  // namespace cuifctl
