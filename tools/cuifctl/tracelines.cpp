// Reading trace lines (with the simulator's reader of one JSON object, the one reader of the trace) and
// printing them for people.
#include "tracelines.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <vector>

#include "script.h"
#include "sim/json_line.h"

namespace cuifctl {

namespace {

// One row of the table below: a kind of line and the string and number keys without which
// parseTraceLine refuses it.
struct CRequired {
  const char* kind;
  std::vector<const char*> strings;
  std::vector<const char*> numbers;
};

// parseTraceLine takes the required keys from this table and isKnownTraceKind the known kinds, so
// a kind added here is checked and known at once. It still prints as an empty text until
// displayTraceLine has a branch for it.
const std::vector<CRequired>& requiredKeys() {
  static const std::vector<CRequired> table = {
      {"header", {}, {"format"}},
      {"out", {"text", "hex"}, {"t"}},
      {"in", {"text", "hex"}, {"t"}},
      {"event", {"name"}, {"t", "code", "value"}},
      {"log", {"text"}, {"t"}},
      {"queued", {"text"}, {"t"}},
      {"open", {"device"}, {"t"}},
      {"closed", {}, {"t"}},
      {"dropped", {}, {"t", "count"}},
  };
  return table;
}

// Right-aligned in 12 columns with 6 decimals, so 12.345678 gets three spaces in front and the
// columns of the lines stay in step.
std::string seconds(double t) {
  char b[32];
  std::snprintf(b, sizeof b, "%12.6f", t);
  return b;
}

}  // namespace

std::string CTraceLine::text(const std::string& key) const {
  auto it = strings.find(key);
  return it == strings.end() ? "" : it->second;
}

// The range test is negated so that a NaN, for which every comparison is false, also ends at 0.
// Casting a double that int64_t cannot hold is undefined, hence the limit before the cast. A
// fraction is cut towards zero: 2.9 gives 2.
int64_t CTraceLine::integer(const std::string& key) const {
  auto it = numbers.find(key);
  if (it == numbers.end() || !(std::fabs(it->second) < 9.0e15)) return 0;
  return static_cast<int64_t>(it->second);
}

bool parseTraceLine(const std::string& line, CTraceLine& out, std::string& err) {
  // Clears what an earlier line left, so a caller may reuse one CTraceLine. After a failure out
  // may be partly filled.
  out = CTraceLine{};
  // The one reader of trace lines, the simulator's; this keeps its strings and numbers.
  std::map<std::string, sim::CJsonValue> members;
  sim::CJsonLine json(line);
  if (!json.parseObject(members, err)) return false;
  // Members of other types fall through both branches without an error, so a required key with the
  // wrong type, such as "t" given as a string, is reported below as missing.
  for (auto& [key, v] : members) {
    if (v.type == sim::CJsonValue::Type::String) {
      out.strings.emplace(key, std::move(v.text));
    } else if (v.type == sim::CJsonValue::Type::Number) {
      if (!std::isfinite(v.number)) {
        err = "bad number for \"" + printableText(key) + "\"";
        return false;
      }
      out.numbers.emplace(key, v.number);
    }
  }
  auto kind = out.strings.find("kind");
  if (kind == out.strings.end()) {
    err = "no \"kind\"";
    return false;
  }
  out.kind = kind->second;
  // An unknown kind matches no row and passes this loop unchecked; the test for "t" after it still
  // applies.
  for (const auto& r : requiredKeys()) {
    if (out.kind != r.kind) continue;
    for (const char* k : r.strings) {
      if (!out.strings.count(k)) {
        err = "a \"" + out.kind + "\" line without the text \"" + k + "\"";
        return false;
      }
    }
    for (const char* k : r.numbers) {
      if (!out.numbers.count(k)) {
        err = "a \"" + out.kind + "\" line without the number \"" + k + "\"";
        return false;
      }
    }
  }
  // The table already demands "t" of every known kind but the header, so in effect this catches
  // unknown kinds.
  if (out.kind != "header" && !out.numbers.count("t")) {
    err = "a \"" + printableText(out.kind) + "\" line without the number \"t\"";
    return false;
  }
  auto t = out.numbers.find("t");
  out.t = t == out.numbers.end() ? 0 : t->second;
  return true;
}

bool isKnownTraceKind(const std::string& kind) {
  for (const auto& r : requiredKeys()) {
    if (kind == r.kind) return true;
  }
  return false;
}

// "00312c0000" is 5 bytes; the scan from the end lowers used to 3, giving "00 31 2c, then 2 zero
// bytes". For "0000" used falls to 0 and is raised to 1, giving "00, then 1 zero byte". An empty
// text passes the test and gives an empty result.
std::string displayHex(const std::string& hex) {
  if (hex.size() % 2 != 0 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    return printableText(hex);
  }
  size_t bytes = hex.size() / 2;
  size_t used = bytes;
  while (used > 0 && hex.compare(2 * (used - 1), 2, "00") == 0) --used;
  // Byte 0, the report id, is always shown, so a report of zeros still shows where it starts.
  if (used == 0 && bytes > 0) used = 1;
  std::string out;
  for (size_t k = 0; k < used; ++k) {
    if (k) out.push_back(' ');
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(hex[2 * k])));
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(hex[2 * k + 1])));
  }
  const size_t zeros = bytes - used;
  if (zeros > 0) out += ", then " + std::to_string(zeros) + " zero byte" + (zeros == 1 ? "" : "s");
  return out;
}

std::string displayTraceLine(const CTraceLine& l, bool hex) {
  const std::string at = seconds(l.t) + "  ";
  if (l.kind == "out" || l.kind == "in") {
    std::string s = at + (l.kind == "out" ? "out    " : "in     ") + printableText(l.text("text"));
    if (hex) s += "  [" + displayHex(l.text("hex")) + "]";
    return s;
  }
  // The two extra spaces indent the event under its report.
  if (l.kind == "event") {
    return at + "  event " + std::to_string(l.integer("code")) + " " + printableText(l.text("name")) + " " +
           std::to_string(l.integer("value"));
  }
  if (l.kind == "log") return at + "log    " + printableText(l.text("text"));
  if (l.kind == "queued") {
    std::string s = at + "queued " + printableText(l.text("text"));
    // The table does not require "id", so its presence is tested here; integer() alone would show
    // a missing id as 0.
    if (l.numbers.count("id")) s += "  (command id " + std::to_string(l.integer("id")) + ")";
    return s;
  }
  if (l.kind == "open") return at + "open   " + printableText(l.text("device"));
  if (l.kind == "closed") return at + "closed";
  if (l.kind == "dropped") {
    const int64_t n = l.integer("count");
    return at + "dropped " + std::to_string(n) + " trace line" + (n == 1 ? "" : "s") + " (the reader fell behind)";
  }
  return "";
}

std::string displayTraceHeader(const CTraceLine& h) {
  std::string s = "trace format " + std::to_string(h.integer("format"));
  // Each pair is the key in the trace and the label printed for it. Only "format" is required of a
  // header, so an absent field is skipped.
  static const char* const FIELDS[][2] = {{"library", "library"}, {"os", "os"},           {"model", "model"},
                                          {"address", "address"}, {"pacing", "pacing"},   {"definitions", "file"},
                                          {"start", "started"}};
  for (const auto& f : FIELDS) {
    auto it = h.strings.find(f[0]);
    if (it != h.strings.end()) s += std::string(", ") + f[1] + " " + printableText(it->second);
  }
  return s;
}

}  // namespace cuifctl
