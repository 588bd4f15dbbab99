// The trace reader: a strict JSON reader for one object a line, the checks of each kind's keys, and the
// replay plan and comparison built on the result.
#include "sim/trace.h"

#include "sim/json_line.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

namespace sim {
namespace {

// Reads a recorded trace and turns a session of it into something the simulator can play and
// check. CTrace::load reads the file, and CTrace::parse splits it into lines, groups them under
// the header before them and has CLineReader check each key's type and range. CReplayPlan::build
// then makes one session into reports to send, link drops to act out and the texts expected from
// the host, timed from the session's first "open". firstDifference compares those texts with the
// ones that came. parse and build fill their result at the end, so a failure leaves the caller's
// object alone.
constexpr size_t LINE_LIMIT = 1 << 20;
// Times beyond this many seconds are refused: a session is not ten years long, and the microseconds fit.
constexpr double SECONDS_LIMIT = 315360000.0;
constexpr size_t HEX_LIMIT = 65536;  // bytes in one report

// Typed access to the members of one line. It holds a reference to the caller's map, which parse
// fills only after making the reader, so the map must outlive it.
class CLineReader {
 public:
  CLineReader(const std::string& name, int line, std::map<std::string, CJsonValue>& members)
      : prefix("trace " + name + " line " + std::to_string(line) + ": "), members(members) {}

  bool fail(std::string& err, const std::string& why) const {
    err = prefix + why;
    return false;
  }
  const CJsonValue* find(const char* key) const {
    auto it = members.find(key);
    return it == members.end() ? nullptr : &it->second;
  }
  // True with v null means that an optional key is absent, so callers must test v before using it.
  bool typed(const char* key, CJsonValue::Type want, const CJsonValue*& v, bool required, std::string& err) const {
    v = find(key);
    if (!v) return required ? fail(err, std::string("missing key \"") + key + "\"") : true;
    if (v->type != want) {
      return fail(err, std::string("\"") + key + "\" is " + jsonTypeName(v->type) + ", expected " + jsonTypeName(want));
    }
    return true;
  }
  bool text(const char* key, std::string& out, bool required, std::string& err) const {
    const CJsonValue* v;
    if (!typed(key, CJsonValue::Type::String, v, required, err)) return false;
    if (v) out = v->text;
    return true;
  }
  // When an optional key is absent this returns true with present false and leaves out untouched.
  bool integer(const char* key, int64_t lo, int64_t hi, int64_t& out, bool required, bool& present,
               std::string& err) const {
    const CJsonValue* v;
    present = false;
    if (!typed(key, CJsonValue::Type::Number, v, required, err)) return false;
    if (!v) return true;
    if (!v->integral || v->integer < lo || v->integer > hi) {
      return fail(err, std::string("\"") + key + "\" is " + v->text + ", expected a whole number from " +
                           std::to_string(lo) + " to " + std::to_string(hi));
    }
    out = v->integer;
    present = true;
    return true;
  }
  bool integer32(const char* key, int32_t& out, std::string& err) const {
    int64_t v = 0;
    bool present;
    if (!integer(key, INT32_MIN, INT32_MAX, v, true, present, err)) return false;
    // The cast loses nothing, as the range check above has already kept the value within int32_t.
    out = static_cast<int32_t>(v);
    return true;
  }
  bool time(int64_t& us, std::string& err) const {
    const CJsonValue* v;
    if (!typed("t", CJsonValue::Type::Number, v, true, err)) return false;
    // Written as a negated range so that a NaN, for which both comparisons are false, is refused
    // as well.
    if (!(v->number >= 0 && v->number <= SECONDS_LIMIT)) {
      return fail(err, "\"t\" is " + v->text + ", expected seconds from 0 to " + std::to_string(int64_t(SECONDS_LIMIT)));
    }
    // Rounding matters because a decimal fraction is seldom exact in a double: 1.234567 times 1e6
    // may land just below 1234567, and cutting it off would lose a microsecond.
    us = std::llround(v->number * 1e6);
    return true;
  }
  bool hex(std::vector<uint8_t>& out, std::string& err) const {
    const CJsonValue* v;
    if (!typed("hex", CJsonValue::Type::String, v, true, err)) return false;
    const std::string& h = v->text;
    if (h.size() % 2 != 0) return fail(err, "\"hex\" has an odd number of digits");
    if (h.size() / 2 > HEX_LIMIT) return fail(err, "\"hex\" is longer than " + std::to_string(HEX_LIMIT) + " bytes");
    out.clear();
    out.reserve(h.size() / 2);
    // Each pair gives one byte, high digit first, in either case: "0a1F" becomes 10 and 31. An
    // empty string is a valid report of no bytes.
    for (size_t k = 0; k < h.size(); k += 2) {
      int a = digit(h[k]), b = digit(h[k + 1]);
      // The position is that of the pair's first digit, counted from 1, even when the second digit
      // is the bad one.
      if (a < 0 || b < 0) return fail(err, "\"hex\" holds a character that is no hexadecimal digit at " + std::to_string(k + 1));
      out.push_back(static_cast<uint8_t>(a * 16 + b));
    }
    return true;
  }

 private:
  static int digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  std::string prefix;
  std::map<std::string, CJsonValue>& members;
};

bool parseHeader(const CLineReader& r, CTraceSession& s, std::string& err) {
  int64_t format = 0;
  bool present;
  const CJsonValue* v;
  // format is looked at twice: here for its type and wholeness, to give a plain message, and then
  // by integer for its range.
  if (!r.typed("format", CJsonValue::Type::Number, v, true, err)) return false;
  if (!v->integral) return r.fail(err, "\"format\" is " + v->text + ", expected a whole number");
  if (!r.integer("format", INT32_MIN, INT32_MAX, format, true, present, err)) return false;
  // The version is checked before the other keys, so a file of another format is refused for its
  // version and not for a key it lacks.
  if (format != TRACE_FORMAT) {
    return r.fail(err, "unknown format version " + v->text + " (this reader knows version " +
                           std::to_string(TRACE_FORMAT) + ")");
  }
  s.format = static_cast<int32_t>(format);
  return r.text("library", s.library, true, err) && r.text("os", s.os, true, err) &&
         r.text("definitions", s.definitions, true, err) && r.text("model", s.model, true, err) &&
         r.text("address", s.address, true, err) && r.text("pacing", s.pacing, true, err) &&
         r.text("start", s.start, true, err);
}

// One timed line of a known kind; known false for a kind this reader does not know (skipped).
bool parseTimed(const CLineReader& r, const std::string& kind, CTraceLine& l, bool& known, std::string& err) {
  using K = CTraceLine::Kind;
  static const std::map<std::string, K> KINDS = {{"out", K::Out},       {"in", K::In},         {"event", K::Event},
                                                 {"log", K::Log},       {"queued", K::Queued}, {"open", K::Open},
                                                 {"closed", K::Closed}, {"dropped", K::Dropped}};
  auto it = KINDS.find(kind);
  known = it != KINDS.end();
  // Leaves before the time is read, so a line of an unknown kind needs no "t" and takes no part in
  // the order check in parse.
  if (!known) return true;
  l.kind = it->second;
  if (!r.time(l.us, err)) return false;
  bool present;
  switch (l.kind) {
    case K::Out:
    case K::In:
      return r.text("text", l.text, true, err) && r.hex(l.bytes, err);
    case K::Event:
      return r.integer32("code", l.code, err) && r.text("name", l.name, true, err) && r.integer32("value", l.value, err);
    case K::Log:
      return r.text("text", l.text, true, err);
    case K::Queued: {
      int64_t id = 0;
      if (!r.text("text", l.text, true, err) || !r.integer("id", INT32_MIN, INT32_MAX, id, false, present, err)) return false;
      // The id is optional. hasId tells a recorded 0 from the 0 that id holds when the key is
      // absent.
      l.hasId = present;
      l.id = static_cast<int32_t>(id);
      return true;
    }
    case K::Open:
      return r.text("device", l.device, true, err);
    case K::Closed:
      return true;
    case K::Dropped:
      return r.integer("count", 0, INT64_MAX, l.count, true, present, err);
  }
  return true;
}

}  // namespace

bool CTrace::parse(const std::string& text, const std::string& name, CTrace& out, std::string& err) {
  CTrace trace;
  size_t pos = 0;
  int lineNo = 0;
  int64_t lastUs = 0;
  if (text.empty()) {
    err = "trace " + name + " line 1: no header: the file is empty";
    return false;
  }
  while (pos < text.size()) {
    ++lineNo;
    size_t end = text.find('\n', pos);
    const bool lastUnended = end == std::string::npos;
    if (lastUnended) end = text.size();
    std::string line = text.substr(pos, end - pos);
    // After an unended last line pos passes the end of the text, and after a final newline it
    // equals the size. Both stop the loop, so a trailing newline makes no extra empty line.
    pos = end + 1;
    std::map<std::string, CJsonValue> members;
    CLineReader r(name, lineNo, members);
    if (line.size() > LINE_LIMIT) return r.fail(err, "longer than " + std::to_string(LINE_LIMIT) + " bytes");
    std::string why;
    CJsonLine json(line);
    if (!json.parseObject(members, why)) {
      if (lastUnended) why += " (the file ends inside this line: was the recording cut short?)";
      return r.fail(err, why);
    }
    std::string kind;
    if (!r.text("kind", kind, true, err)) return false;
    // A file may hold several sessions: each header opens a new one, and its times start again
    // from 0.
    if (kind == "header") {
      CTraceSession s;
      s.line = lineNo;
      if (!parseHeader(r, s, err)) return false;
      trace.sessions.push_back(std::move(s));
      lastUs = 0;
      continue;
    }
    if (trace.sessions.empty()) {
      return r.fail(err, "no header: the first line must be {\"kind\":\"header\",\"format\":1,...}, not kind \"" +
                             kind + "\"");
    }
    CTraceLine l;
    l.line = lineNo;
    bool known = false;
    if (!parseTimed(r, kind, l, known, err)) return false;
    if (!known) continue;
    // Equal times are allowed, so several lines may share one microsecond. The replay depends on
    // this order, as the engine plays frames and drops from front to back.
    if (l.us < lastUs) {
      return r.fail(err, "time goes backwards: \"t\" " + secondsText(l.us) + " after " + secondsText(lastUs));
    }
    lastUs = l.us;
    trace.sessions.back().lines.push_back(std::move(l));
  }
  out = std::move(trace);
  return true;
}

bool CTrace::load(const std::string& path, CTrace& out, std::string& err) {
  std::error_code ec;
  auto st = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(st)) {
    err = "trace " + path + ": " + (ec ? ec.message() : "no such file");
    return false;
  }
  if (!std::filesystem::is_regular_file(st)) {
    err = "trace " + path + ": not a regular file";
    return false;
  }
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    err = "trace " + path + ": cannot be opened";
    return false;
  }
  std::string text;
  char buf[65536];
  // The limit is tested after each chunk, so a file that grows while it is read cannot take more
  // than one chunk beyond it.
  while (f.read(buf, sizeof buf) || f.gcount() > 0) {
    text.append(buf, static_cast<size_t>(f.gcount()));
    if (text.size() > TRACE_FILE_LIMIT) {
      err = "trace " + path + ": larger than 1 GiB";
      return false;
    }
  }
  if (f.bad()) {
    err = "trace " + path + ": read error";
    return false;
  }
  return parse(text, path, out, err);
}

std::vector<std::string> reportTexts(const std::vector<uint8_t>& report) {
  std::string payload;
  // Skips byte 0 and stops at the first zero byte, then cuts after each "#": a payload "A#B,1#C"
  // gives "A#", "B,1#" and "C". CSimEngine::onReport splits in the same way, and the two must stay
  // alike for expected and recorded texts to match.
  for (size_t k = 1; k < report.size() && report[k] != 0; ++k) payload.push_back(static_cast<char>(report[k]));
  std::vector<std::string> out;
  size_t start = 0;
  while (start < payload.size()) {
    size_t hash = payload.find('#', start);
    size_t end = hash == std::string::npos ? payload.size() : hash + 1;
    out.push_back(payload.substr(start, end - start));
    start = end;
  }
  return out;
}

bool CReplayPlan::build(const CTraceSession& session, double speed, CReplayPlan& out, std::string& err) {
  // The negated test also refuses a NaN. An infinite speed would squeeze all times to 0.
  if (!(speed > 0) || !std::isfinite(speed)) {
    err = "replay speed must be above 0";
    return false;
  }
  CReplayPlan plan;
  plan.speed = speed;
  bool opened = false;
  bool away = false;  // after a "closed", until the next "open"
  CReplayDrop drop;
  int64_t closedSince = 0;
  auto scaled = [&](int64_t since, int line, uint32_t& out) {
    // Microseconds become milliseconds at the chosen speed, rounded to the nearest: 1500400 at
    // speed 2 gives 750.2 and so 750.
    double ms = std::floor(static_cast<double>(since) / 1000.0 / speed + 0.5);
    // The bound lies below 2147483647, the largest signed 32-bit value, so the engine's signed
    // comparison of times still holds.
    if (ms > 2000000000.0) {
      err = "trace line " + std::to_string(line) + ": at this speed it falls more than 23 days after the start";
      return false;
    }
    out = static_cast<uint32_t>(ms);
    return true;
  };
  for (const CTraceLine& l : session.lines) {
    if (!opened && l.kind == CTraceLine::Kind::Open) {
      opened = true;
      // The first "open" is the zero of the plan, as the first connection is the zero of the
      // engine's script clock.
      plan.originUs = l.us;
      continue;
    }
    if (!opened) continue;  // nothing crosses a link before its first open
    const int64_t since = l.us - plan.originUs;
    // A second "closed" while the link is already down is ignored, so the drop keeps its earliest
    // time.
    if (l.kind == CTraceLine::Kind::Closed && !away) {
      away = true;
      closedSince = since;
      drop.line = l.line;
      if (!scaled(since, l.line, drop.atMs)) return false;
    } else if (l.kind == CTraceLine::Kind::Open && away) {
      away = false;
      // With the origin at 2.0 s, a "closed" at 5.0 s and an "open" at 6.5 s give a drop at 3000
      // ms for 1500 ms; speed 2 halves both.
      if (!scaled(since - closedSince, l.line, drop.forMs)) return false;
      // A drop is stored only once the link opens again, so a "closed" with no later "open" adds
      // none.
      plan.drops.push_back(drop);
    } else if (l.kind == CTraceLine::Kind::In) {
      uint32_t ms = 0;
      if (!scaled(since, l.line, ms)) return false;
      plan.frames.push_back({ms, l.bytes, l.line});
    } else if (l.kind == CTraceLine::Kind::Dropped) {
      plan.droppedLines += l.count;
    } else if (l.kind == CTraceLine::Kind::Out) {
      // The expected texts come from the report's bytes and not from the line's "text" key. One
      // report may give several, and their time stays in recorded microseconds, not scaled by the
      // speed.
      for (std::string& t : reportTexts(l.bytes)) plan.expected.push_back({std::move(t), since, l.line});
    }
  }
  if (!opened) {
    err = "the session of line " + std::to_string(session.line) +
          " has no \"open\" line: the recording never reached a device, so there is nothing to play";
    return false;
  }
  out = std::move(plan);
  return true;
}

CTextDifference firstDifference(const std::vector<CExpectedText>& expected, const std::vector<std::string>& actual,
                                const std::vector<uint32_t>& actualMs, bool complete) {
  CTextDifference d;
  const size_t n = std::min(expected.size(), actual.size());
  size_t k = 0;
  while (k < n && expected[k].text == actual[k]) ++k;
  // Without complete, a shorter actual list that matches so far is no difference, since more may
  // follow. With 3 expected and 2 matching, complete reports index 2 with only an expected text.
  // An extra actual text is a difference either way.
  if (k == n && (actual.size() <= expected.size()) && (!complete || actual.size() == expected.size())) return d;
  d.found = true;
  d.index = k;
  if (k < expected.size()) {
    d.haveExpected = true;
    d.expected = expected[k];
  }
  if (k < actual.size()) {
    d.haveActual = true;
    d.actual = actual[k];
    // A text with no matching entry in actualMs gets time 0.
    d.actualMs = k < actualMs.size() ? actualMs[k] : 0;
  }
  return d;
}

std::string secondsText(int64_t us) {
  char buf[32];
  // The sign is written apart because the whole seconds of -500000 are 0 and would lose it; the
  // result is "-0.500000". The fraction is padded to six digits, so 1500 gives "0.001500".
  std::snprintf(buf, sizeof buf, "%s%lld.%06lld", us < 0 ? "-" : "", static_cast<long long>(std::llabs(us) / 1000000),
                static_cast<long long>(std::llabs(us) % 1000000));
  return buf;
}

}  // namespace sim
