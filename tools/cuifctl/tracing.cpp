// Starting a traced session and reading its trace.
#include "tracing.h"

#include <cstdio>

#include "cuif/events.h"
#include "common/system.h"

namespace cuifctl {

using namespace cuiftools;

bool startTracedLibrary(const char* command, const std::string& ini, const std::string& libraryPath, CLibrary& lib) {
  std::string err;
  if (!lib.open(libraryPath, err)) {
    std::fprintf(stderr, "cuifctl %s: %s\n", command, err.c_str());
    return false;
  }
  // An export the loaded library lacks is a null pointer here, so both are tested before the first
  // call through either.
  if (lib.enableTrace == nullptr || lib.getTrace == nullptr) {
    std::fprintf(stderr, "cuifctl %s: %s does not export cuif_enableTrace and cuif_getTrace (an older build)\n", command,
                 lib.path().c_str());
    return false;
  }
  if (lib.enableTrace(TRACE_CAPACITY) != 1) {
    std::fprintf(stderr, "cuifctl %s: cuif_enableTrace(%d) failed (no memory for the trace's buffer?)\n", command,
                 static_cast<int>(TRACE_CAPACITY));
    return false;
  }
  installEndHandlers();
  if (lib.init(ini.c_str()) != 1) {
    std::fprintf(stderr, "cuifctl %s: cuif_init failed for %s (cuifctl check %s lists its problems)\n", command,
                 ini.c_str(), ini.c_str());
    // From here on cuif_init has been called, so its failure is followed by cuif_exit; the earlier
    // returns come before it and need none.
    lib.exit();
    return false;
  }
  return true;
}

// Calls the library until it has nothing more to give, since one call returns at most a buffer
// full. text is appended to and not cleared, while the count covers only the lines added by this
// call.
size_t CTraceReader::take(std::string& text) {
  size_t lines = 0;
  for (;;) {
    const int32_t got = lib.getTrace(buffer.data(), static_cast<int32_t>(buffer.size()));
    // Every line the library writes is far shorter than the buffer, so 0 means none is waiting.
    if (got <= 0) return lines;
    text.append(buffer.data(), static_cast<size_t>(got));
    // The comparison yields 1 for a newline and 0 otherwise, so the sum is the number of lines.
    for (int32_t i = 0; i < got; ++i) lines += buffer[static_cast<size_t>(i)] == '\n';
  }
}

// Empty lines are kept: "a\n\nb\n" gives "a", "" and "b". A last piece without a newline is kept
// as a line too, and an empty text gives no lines.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') continue;
    lines.emplace_back(text, start, i - start);
    start = i + 1;
  }
  if (start < text.size()) lines.emplace_back(text, start);
  return lines;
}

void discardPending(CLibrary& lib) {
  for (;;) {
    int32_t value = 0;
    const int32_t code = lib.getEvent(value);
    // Either code ends the loop; any other is an event, dropped here.
    if (code == EV_NO_EVENT || code == 0) break;
  }
  if (lib.getErrorLog == nullptr) return;
  char b[8192];
  // Each call overwrites b with the next piece, and a result of 0 or less ends the loop.
  while (lib.getErrorLog(b, sizeof b) > 0) {
  }
}

}  // namespace cuifctl
