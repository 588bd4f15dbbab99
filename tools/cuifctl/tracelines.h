// The lines of a link trace as cuifctl reads them: one JSON object a line, its kind and its fields, and
// the text a person reads for each.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace cuifctl {

/// One trace line. Only the top-level strings and numbers are kept; other values (and unknown keys) are
/// checked for form and passed over, so a later format's additions do not stop an older reader.
struct CTraceLine {
  std::string kind;
  double t = 0;  // seconds since the header (0 for the header)
  std::map<std::string, std::string> strings;
  std::map<std::string, double> numbers;

  /// The string field, or "" when absent.
  std::string text(const std::string& key) const;
  /// The number field as a 64-bit integer, or 0 when absent.
  int64_t integer(const std::string& key) const;
};

/// Parses one line (without its newline). False with err for a line that is not one JSON object, or
/// that lacks a key its kind requires. Unknown kinds parse: the reader passes over them.
bool parseTraceLine(const std::string& line, CTraceLine& out, std::string& err);

/// True for the kinds a monitor shows (and knows the fields of).
bool isKnownTraceKind(const std::string& kind);

/// What the monitor prints for a line: "  12.345678  in     1,C,150"; events indented under the report
/// that gave them. With hex, reports also show their bytes. Empty for a line not shown (the header, an
/// unknown kind).
std::string displayTraceLine(const CTraceLine& line, bool hex);

/// The header as one line for people: format, library, OS, model, address, pacing, start.
std::string displayTraceHeader(const CTraceLine& header);

/// Bytes as space-separated lowercase hex pairs from the trace's hex text, a run of trailing zero bytes
/// told by its length ("00 31 2c, then 58 zero bytes"); the hex text as it is when it is not hex.
std::string displayHex(const std::string& hex);

}  // namespace cuifctl
