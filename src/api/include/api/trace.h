// The trace of the link: everything that crosses it, as JSON Lines with a versioned header, to the target
// CUIF_TRACE names and to the copy kept in the process for cuif_getTrace. Each line is built where it
// happens, into a buffer on the stack, and only queued: a writer thread writes the file, and the host takes
// the copy's lines. A line that finds no room is dropped and counted, and a "dropped" line tells the count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "link/link.h"

/// The environment variable read at the cuif_init that creates the link: "stderr", or a file appended to.
constexpr char TRACE_VARIABLE[] = "CUIF_TRACE";
/// The version of the lines' format (docs/trace-format.md).
constexpr int32_t TRACE_FORMAT = 1;
/// Bytes of lines held for the file's writer: over a second of a link at full speed both ways.
constexpr size_t TRACE_QUEUE_BYTES = 1u << 20;
/// How long the file's writer lets lines gather before it writes them: a link at full speed gives some
/// 2000 lines a second, which would otherwise each wake it.
constexpr uint32_t TRACE_BATCH_MS = 20;
/// The bounds of the copy kept in the process.
constexpr int32_t TRACE_CAPACITY_MIN = 8192;
constexpr int32_t TRACE_CAPACITY_MAX = 64 << 20;
/// A text in a line (a logged line, a queued text, a header field) holds at most this many of its bytes;
/// with every byte escaped a line still fits TRACE_LINE_MAX.
constexpr size_t TRACE_TEXT_MAX = 1024;
constexpr size_t TRACE_LINE_MAX = 8192;

/// What the header says about the link.
struct CTraceHeader {
  std::string definitions;
  std::string model;
  std::string address;
  bool fastPacing = false;
};

/// The trace for a new link: to target (empty: no file) and to the copy in the process, if it is on.
/// nullptr when neither is asked for; also when the target cannot be opened and the copy is off. err then
/// says which target and why (the link runs on without the file).
std::unique_ptr<CLinkTrace> makeLinkTrace(const CTraceHeader& header, const std::string& target, std::string& err);

/// cuif_enableTrace: 1 when the copy is on with capacity bytes (or off for 0), 0 for a bad capacity or
/// no memory. Turned on while a link without a trace runs, it gives that link one (makeTraceHere).
int32_t enableTraceCopy(int32_t capacity);
/// cuif_getTrace: whole lines moved out of the copy, as cuif_getErrorLog moves the log's.
int32_t takeTraceLines(char* buffer, int32_t size);

/// The name a trace line gives an event ("EV_LINK_UP"), by its code and value as cuif_getEvent delivers
/// them; "EV_UNKNOWN" for a code the library never delivers.
const char* traceEventName(int32_t code, int32_t value);

/// Writes the header line (with its '\n') for the given start (UTC microseconds since 1970).
std::string traceHeaderLine(const CTraceHeader& header, int64_t startMicros);
