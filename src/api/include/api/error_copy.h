// The copy of the error log that CUIF_LOG asks for: each line, as it is logged, with a time stamp, to
// standard error or to a file, and to the debugger where the OS has one.
#pragma once

#include <memory>
#include <string>

#include "link/link.h"

/// The environment variable read at cuif_init: "stderr", or the path of a file the lines are appended to.
constexpr char ERROR_COPY_VARIABLE[] = "CUIF_LOG";

/// The copy for this target; nullptr when the target is empty, or when the file cannot be opened (then
/// err says which file and why).
std::unique_ptr<CErrorLogCopy> makeErrorCopy(const std::string& target, std::string& err);

/// "2026-03-01T12:00:00.250Z": the UTC time stamp that starts each copied line.
std::string errorCopyTimeStamp();
