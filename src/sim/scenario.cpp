// The scenario reader: one statement a line, every line checked; the first bad one fails the file.
#include "sim/scenario.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "sim/sim_engine.h"

namespace sim {
namespace {

// Turns the text of a scenario into a CScenario that CSimEngine later plays. CScenario::load
// checks the file, reads it within a size limit and hands the text to CScenario::parse, which
// picks the statement by a line's first word and takes the rest apart word by word. Times stay
// relative: the engine counts them from its first connection or, for an "on" entry, from the
// matching command. The result is built in a local object and moved out at the end, so a failure
// leaves the caller's object as it was.
constexpr size_t FILE_LIMIT = 1 << 20;
constexpr size_t ENTRY_LIMIT = 10000;
constexpr uint32_t NUMBER_LIMIT = 999999999;

// The carriage return counts as blank because load opens the file in binary mode: a line ending in
// CR LF still has its CR after getline.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Splits off the next word; rest is what follows it, leading blanks removed.
bool nextWord(std::string& rest, std::string& word) {
  size_t i = 0;
  while (i < rest.size() && isBlank(rest[i])) ++i;
  size_t j = i;
  while (j < rest.size() && !isBlank(rest[j])) ++j;
  word = rest.substr(i, j - i);
  while (j < rest.size() && isBlank(rest[j])) ++j;
  // rest now begins at the next word, so an empty rest means that only blanks were left. parse
  // relies on this to refuse trailing text.
  rest.erase(0, j);
  return !word.empty();
}

bool parseNumber(const std::string& s, uint32_t& out) {
  // Nine digits at most keep the sum within uint32_t. Leading zeros count too, so 0000000001 is
  // refused.
  if (s.empty() || s.size() > 9) return false;
  uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10u + static_cast<uint32_t>(c - '0');
  }
  if (v > NUMBER_LIMIT) return false;
  out = v;
  return true;
}

std::string trimmed(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && isBlank(s[a])) ++a;
  while (b > a && isBlank(s[b - 1])) --b;
  return s.substr(a, b - a);
}

class CLineParser {
 public:
  CLineParser(const std::string& name, int line) : prefix("scenario " + name + " line " + std::to_string(line) + ": ") {}
  bool fail(std::string& err, const std::string& why) const {
    err = prefix + why;
    return false;
  }
  bool number(std::string& rest, const char* what, uint32_t& out, std::string& err) const {
    std::string w;
    if (!nextWord(rest, w)) return fail(err, std::string("missing ") + what);
    if (!parseNumber(w, out)) return fail(err, std::string("bad ") + what + " \"" + w + "\" (0 to 999999999)");
    return true;
  }
  bool sendClause(std::string& rest, std::string& body, std::string& err) const {
    std::string w;
    if (!nextWord(rest, w) || w != "send") return fail(err, "expected \"send\" and a message");
    // The body is all that follows "send", inner blanks included, so a "#" in it belongs to the
    // message and starts no comment.
    body = trimmed(rest);
    if (!validMessageBody(body)) {
      return fail(err, "bad message \"" + body + "\" (1 to " + std::to_string(MESSAGE_BODY_LIMIT) +
                           " printable ASCII characters)");
    }
    return true;
  }

 private:
  std::string prefix;
};

}  // namespace

bool validMessageBody(const std::string& body) {
  if (body.empty() || body.size() > MESSAGE_BODY_LIMIT) return false;
  for (char c : body) {
    // Bytes from 0x80 up are refused whether char is signed or not: a signed one is negative and
    // fails the first test, an unsigned one fails the second.
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

bool CScenario::parse(const std::string& text, const std::string& name, CScenario& out, std::string& err) {
  CScenario sc;
  std::istringstream in(text);
  std::string raw;
  int lineNo = 0;
  while (std::getline(in, raw)) {
    ++lineNo;
    CLineParser p(name, lineNo);
    std::string rest = raw;
    std::string kw;
    if (!nextWord(rest, kw) || kw[0] == '#') continue;
    if (kw == "model") {
      std::string m;
      CSimOptions probe;
      // probe only serves the lookup. The name is kept as typed, and the engine's constructor
      // looks it up again without regard to case.
      if (!nextWord(rest, m) || !CSimOptions::forModel(m, probe)) return p.fail(err, "unknown model \"" + m + "\" (korvan or pelidor)");
      if (!rest.empty()) return p.fail(err, "unexpected text after the model name");
      sc.model = m;
    } else if (kw == "version") {
      std::string v = trimmed(rest);
      // The engine answers VER?# with "VER," and this text, so a comma here would add a field to
      // the reply.
      if (!validMessageBody(v) || v.find(',') != std::string::npos) return p.fail(err, "bad version text \"" + v + "\"");
      sc.setsVersion = true;
      sc.version = v;
    } else if (kw == "heartbeat" || kw == "interval") {
      uint32_t v;
      if (!p.number(rest, "milliseconds", v, err)) return false;
      if (!rest.empty()) return p.fail(err, "unexpected text after the milliseconds");
      if (kw == "heartbeat") {
        // The flag keeps "heartbeat 0", which turns heartbeats off, apart from a scenario that
        // does not mention them.
        sc.setsHeartbeat = true;
        sc.heartbeatMs = v;
      } else {
        sc.setsInterval = true;
        sc.intervalMs = v;
      }
    } else if (kw == "at" || kw == "every" || kw == "on") {
      if (sc.entries.size() >= ENTRY_LIMIT) return p.fail(err, "more than " + std::to_string(ENTRY_LIMIT) + " statements");
      CScenarioEntry e;
      e.line = lineNo;
      if (kw == "at") {
        e.kind = CScenarioEntry::Kind::At;
        if (!p.number(rest, "time", e.atMs, err)) return false;
      } else if (kw == "every") {
        e.kind = CScenarioEntry::Kind::Every;
        if (!p.number(rest, "period", e.periodMs, err)) return false;
        if (e.periodMs == 0) return p.fail(err, "the period must be at least 1 ms");
        // Without "from" the first message comes one period after the start: "every 1000" fires at
        // 1000, 2000 and so on, while "every 1000 from 200 repeat 3" fires at 200, 1200 and 2200.
        e.atMs = e.periodMs;
        // "from" and "repeat" may come in either order, and the last value given wins. Any other
        // word is put back for sendClause to judge.
        for (;;) {
          std::string save = rest, w;
          nextWord(rest, w);
          if (w == "from") {
            if (!p.number(rest, "start time", e.atMs, err)) return false;
          } else if (w == "repeat") {
            if (!p.number(rest, "count", e.repeat, err)) return false;
            if (e.repeat == 0) return p.fail(err, "the count must be at least 1 (leave it out for ever)");
          } else {
            rest = save;
            break;
          }
        }
      } else {
        e.kind = CScenarioEntry::Kind::On;
        if (!nextWord(rest, e.trigger)) return p.fail(err, "missing the command name");
        // The engine cuts a command's name at its first "," or "#", so a trigger holding either
        // could never match.
        if (e.trigger.find_first_of(",#") != std::string::npos || !validMessageBody(e.trigger)) {
          return p.fail(err, "bad command name \"" + e.trigger + "\" (no \",\" or \"#\")");
        }
        std::string save = rest, w;
        nextWord(rest, w);
        if (w == "after") {
          // For an "on" entry atMs is the delay after the command; left at 0, the reply is queued
          // at once.
          if (!p.number(rest, "delay", e.atMs, err)) return false;
        } else {
          rest = save;
        }
      }
      if (!p.sendClause(rest, e.body, err)) return false;
      sc.entries.push_back(std::move(e));
    } else {
      return p.fail(err, "unknown statement \"" + kw + "\"");
    }
  }
  out = std::move(sc);
  return true;
}

bool CScenario::load(const std::string& path, CScenario& out, std::string& err) {
  std::error_code ec;
  auto st = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(st)) {
    err = "scenario " + path + ": " + (ec ? ec.message() : "no such file");
    return false;
  }
  if (!std::filesystem::is_regular_file(st)) {
    err = "scenario " + path + ": not a regular file";
    return false;
  }
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    err = "scenario " + path + ": cannot be opened";
    return false;
  }
  std::string text;
  char buf[4096];
  // The last read comes up short and fails, yet gcount still tells how many bytes it got; the next
  // one gets none and ends the loop.
  while (f.read(buf, sizeof buf) || f.gcount() > 0) {
    text.append(buf, static_cast<size_t>(f.gcount()));
    if (text.size() > FILE_LIMIT) {
      err = "scenario " + path + ": larger than 1 MiB";
      return false;
    }
  }
  if (f.bad()) {
    err = "scenario " + path + ": read error";
    return false;
  }
  return parse(text, path, out, err);
}

}  // namespace sim
