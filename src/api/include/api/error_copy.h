// The copy of the error log that CUIF_LOG asks for: each line, with the time it was logged, to standard
// error or to a file, and to the debugger where the OS has one. A line is only queued where it is logged;
// a writer thread of the copy's own writes it, so a target that stops taking lines never holds up the link.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "link/link.h"

/// The environment variable read at cuif_init: "stderr", or the path of a file the lines are appended to.
constexpr char ERROR_COPY_VARIABLE[] = "CUIF_LOG";

/// Bytes of stamped lines held for the writer. A line that does not fit is dropped and counted, and the
/// count is written, as a line of its own, ahead of the next line that fits.
constexpr size_t ERROR_COPY_QUEUE_BYTES = 262144;
/// How long the end of a copy waits for its writer to write what is queued, and then, once the write under
/// way is cut short, for the writer to end; a writer still stuck after that is left to end on its own.
constexpr uint32_t ERROR_COPY_DRAIN_MS = 500;
constexpr uint32_t ERROR_COPY_GIVE_UP_MS = 500;

/// The copy for this target, with its writer running; nullptr when the target is empty, or when it cannot
/// be opened or its writer cannot be started (then err says which target and why).
std::unique_ptr<CErrorLogCopy> makeErrorCopy(const std::string& target, std::string& err);

/// The room formatTimeStamp needs, with the NUL.
constexpr size_t ERROR_COPY_STAMP_SIZE = 32;
/// Writes the UTC time stamp that starts each copied line, "2026-03-01T12:00:00.250Z", into text (at least
/// ERROR_COPY_STAMP_SIZE bytes) and returns its length. Allocates nothing.
size_t formatTimeStamp(char* text);
std::string errorCopyTimeStamp();
