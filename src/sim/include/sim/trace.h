// A recorded trace of the link (JSON Lines, format 1) read back, and what the simulated CU needs to play
// the CU's side of it again: the inbound reports with their times, and the outbound texts to compare.
//
// A file is one or more sessions, each a header line followed by its timed lines (a trace written to the
// same path twice holds two). Every line is checked; the first bad one fails the whole file with an error
// naming the file, the line and the reason, so nothing is ever played from a file that did not parse.
// Unknown keys and unknown kinds are skipped, so a later writer's additions do not stop this reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

/// The format version this reader knows.
constexpr int32_t TRACE_FORMAT = 1;

struct CTraceLine {
  enum class Kind { Out, In, Event, Log, Queued, Open, Closed, Dropped };
  Kind kind = Kind::Log;
  int64_t us = 0;              // "t", in microseconds since the session's header
  std::string text;            // out, in, log, queued
  std::vector<uint8_t> bytes;  // out, in: "hex"
  std::string name;            // event
  int32_t code = 0;            // event
  int32_t value = 0;           // event
  bool hasId = false;          // queued
  int32_t id = 0;              // queued
  std::string device;          // open
  int64_t count = 0;           // dropped
  int line = 0;                // the line of the file
};

struct CTraceSession {
  int32_t format = TRACE_FORMAT;
  // The header's texts.
  std::string library, os, definitions, model, address, pacing, start;
  int line = 0;  // the header's line
  std::vector<CTraceLine> lines;
};

struct CTrace {
  std::vector<CTraceSession> sessions;  // at least one after a successful parse

  /// Parses a trace's text; name is what errors call it ("trace /tmp/a.jsonl line 3: ...").
  static bool parse(const std::string& text, const std::string& name, CTrace& out, std::string& err);
  /// Reads and parses a trace file.
  static bool load(const std::string& path, CTrace& out, std::string& err);
};

/// The largest trace file read (a session of 1000 reports a second both ways for half an hour).
constexpr uint64_t TRACE_FILE_LIMIT = 1ull << 30;

/// One command text the host sent, as the CU splits a report at "#", with its time since time zero.
struct CExpectedText {
  std::string text;
  int64_t us = 0;
  int line = 0;  // the trace line of its report
};

/// One report to play, at its time since the host connected.
struct CReplayFrame {
  uint32_t atMs = 0;
  std::vector<uint8_t> bytes;
  int line = 0;
};

/// A connection that ended and was opened again: the CU is away from atMs for forMs.
struct CReplayDrop {
  uint32_t atMs = 0;
  uint32_t forMs = 0;
  int line = 0;  // the "closed" line
};

/// The CU's side of one session: time zero is the session's first "open" line, and every time is divided
/// by the speed (2 plays twice as fast). A "closed" line followed by an "open" is played as the CU going
/// away for that time, so the host loses the link and opens it again as it did; the last "closed" (the
/// host's own end) is not played.
struct CReplayPlan {
  std::vector<CReplayFrame> frames;     // the "in" lines, in order
  std::vector<CReplayDrop> drops;       // in order
  std::vector<CExpectedText> expected;  // the texts of the "out" lines, in order (times not scaled)
  int64_t originUs = 0;                 // the first "open" line's time
  int64_t droppedLines = 0;             // the "dropped" lines' counts: what the recording lacks
  double speed = 1.0;

  /// False with err set when the session never opened a device or the speed is not above 0.
  static bool build(const CTraceSession& session, double speed, CReplayPlan& out, std::string& err);
};

/// The command texts of an output report's payload: bytes 1 up to the first zero byte, split after each
/// "#"; a trailing piece without "#" is one text too. The same rule the simulated CU records by.
std::vector<std::string> reportTexts(const std::vector<uint8_t>& report);

/// The first place where the texts the host sent differ from the recorded ones.
struct CTextDifference {
  bool found = false;
  size_t index = 0;         // position in the sequence
  bool haveExpected = false;
  CExpectedText expected;   // what the recording has there
  bool haveActual = false;
  std::string actual;       // what the host sent there
  uint32_t actualMs = 0;    // when, since the host connected
};

/// Compares what the host sent so far with the recording. complete: the host will send nothing more, so a
/// recorded text not yet seen is a difference too.
CTextDifference firstDifference(const std::vector<CExpectedText>& expected, const std::vector<std::string>& actual,
                                const std::vector<uint32_t>& actualMs, bool complete);

/// "1.234567" seconds from microseconds.
std::string secondsText(int64_t us);

}  // namespace sim
