// The target a copy of the error log is written to: standard error or a file (also a FIFO or a named pipe),
// opened without waiting for a reader, and written with a time limit, so that a reader that stops reading
// stalls only the thread that writes and never a caller of the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

struct LogSinkRecord;
using LogSink = LogSinkRecord*;

/// The name that selects standard error rather than a file.
constexpr char LOG_SINK_STDERR[] = "stderr";

/// Opens target for appending (created when missing), or standard error for LOG_SINK_STDERR. Never waits: a
/// FIFO (POSIX) that nobody has open for reading, or a pipe (Windows) nobody serves, gives nullptr, and err
/// says which file and why.
LogSink openLogSink(const std::string& target, std::string& err);

enum class SinkWrite {
  Done,     // written > 0 bytes were taken
  Stalled,  // nothing taken within the time limit (a reader that does not read), or interruptLogSink
  Failed,   // the target refused the write; err holds the system's reason
};
/// Writes up to len bytes, waiting at most timeoutMs for the target to take some. A pipe whose reader has
/// gone gives Failed, never the signal that would end the process.
SinkWrite writeLogSink(LogSink s, const char* data, size_t len, uint32_t timeoutMs, size_t& written,
                       std::string& err);
/// Cuts short the writeLogSink under way and every later one (they give Stalled at once). Any thread.
void interruptLogSink(LogSink s);
/// Closes the target (standard error stays open); nullptr is ignored.
void closeLogSink(LogSink s);

}  // namespace platform
