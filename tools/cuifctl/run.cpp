// cuifctl run: initialises the library with a definition file and runs a script, or lines typed at the
// terminal, printing every event as it arrives; ends with cuif_exit and a summary. At a terminal the typed
// lines are a session: a prompt with editing, history, completion and help, where a bad line is told and
// the session goes on.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli.h"
#include "cuif/events.h"
#include "cuif/impersonator.h"
#include "defs.h"
#include "eventinfo.h"
#include "library.h"
#include "lineedit.h"
#include "script.h"
#include "session.h"
#include "fold.h"
#include "vocabulary.h"
#include "common/system.h"

namespace cuifctl {

using namespace cuiftools;

namespace {

/// How long a refused call waits for the reason the library logs for it (it arrives within milliseconds).
constexpr int REASON_WAIT_MS = 200;

/// One step carried out. The printer makes both its line for people and its JSON object from it, so the
/// two always tell the same.
struct CStepRecord {
  enum Kind { Command, Method, Wait, Flush, Raw };
  Kind kind = Command;
  std::string name;               // the command or method; for a wait, the event as the script names it
  std::vector<std::string> args;  // as the script wrote them
  std::vector<std::string> jsonArgs;  // the same as JSON values of their types (numbers stay numbers)
  std::string unavailable;        // why nothing was called ("not defined in the library"); empty when called
  std::optional<int32_t> id;      // a command's id
  int32_t result = 0;
  // A method's completion flag, the values it handed back and its text.
  bool hasFlag = false;
  std::optional<int16_t> flag;  // empty: not written
  std::vector<std::pair<std::string, int64_t>> outputs;
  std::string text;
  // A wait's event code, whether it arrived (and the event that did), and the last error the library
  // logged before a wait that failed.
  int32_t code = 0;
  bool matched = false;
  std::string matchedName;
  int32_t value = 0;
  std::string lastLogged;
};

/// A double as the shortest JSON number that reads back as the same value.
std::string jsonNumber(double d) {
  char b[40];
  for (int digits = 15; digits <= 17; ++digits) {
    std::snprintf(b, sizeof b, "%.*g", digits, d);
    if (std::strtod(b, nullptr) == d) break;
  }
  return b;
}

/// A step's arguments as JSON values of the types they were read as.
std::vector<std::string> typedJsonArgs(const CStep& s) {
  std::vector<std::string> out;
  for (size_t k = 0; k < s.args.size(); ++k) {
    if (s.kind == CStep::Method && k < s.methodArgs.size()) {
      out.push_back(std::to_string(s.methodArgs[k]));
      continue;
    }
    const int32_t type = s.kind == CStep::Command && s.def != nullptr && k < 4 ? s.def->typeAt(k) : TYPE_UNKNOWN;
    switch (type) {
      case TYPE_INT: out.push_back(std::to_string(s.ints[k])); break;
      case TYPE_DOUBLE: out.push_back(jsonNumber(s.doubles[k])); break;
      case TYPE_BOOL: out.push_back(s.bools[k] ? "true" : "false"); break;
      default: out.push_back(jsonString(s.args[k])); break;
    }
  }
  return out;
}

/// The error-log lines as the event pump delivers them, so that a refused call can say the reason the
/// library logged for it.
class CLoggedLines {
 public:
  void add(const std::string& text, double at) {
    std::lock_guard<std::mutex> lock(mutex);
    ++count;
    last = text;
    lastAt = at;
    arrived.notify_all();
  }
  uint64_t mark() {
    std::lock_guard<std::mutex> lock(mutex);
    return count;
  }
  /// The latest line logged after the mark, waiting a little for the pump to bring it: the library logs
  /// a refusal's reason before the call returns. Empty when none came; when seen is given, the time of
  /// its event.
  std::string since(uint64_t at, int ms, double* seen = nullptr) {
    std::unique_lock<std::mutex> lock(mutex);
    arrived.wait_for(lock, std::chrono::milliseconds(ms), [&] { return count > at; });
    if (count <= at) return "";
    if (seen != nullptr) *seen = lastAt;
    return last;
  }

 private:
  std::mutex mutex;
  std::condition_variable arrived;
  uint64_t count = 0;
  std::string last;
  double lastAt = 0;
};

/// Everything run prints, in text or as one JSON object per line, from the script's thread and the
/// event pump's alike.
class CPrinter {
 public:
  CPrinter(bool json, const CSessionClock& clock) : json(json), clock(clock) {}

  void event(const CEvent& e) {
    std::lock_guard<std::mutex> lock(mutex);
    if (json) {
      line("{\"t\":" + seconds(e.t) + ",\"event\":" + std::to_string(e.code) + ",\"name\":" + jsonString(e.name) +
           ",\"value\":" + std::to_string(e.value) + (e.code == EV_ERROR_LOGGED ? ",\"log\":" + jsonString(e.logged) : "") +
           "}");
      return;
    }
    // The characters of a version reply arrive one event each: people read them as one text.
    if (e.code == EV_CONTACT && e.value >= 0x20 && e.value < 0x7f) {
      if (version.empty()) versionAt = e.t;
      version += static_cast<char>(e.value);
      return;
    }
    endVersion();
    // A reason is said once; its repeats are counted and told folded before the next step.
    if (e.code == EV_ERROR_LOGGED && repeats.fold(e.logged, e.t)) return;
    char b[160];
    std::snprintf(b, sizeof b, "%9s  %5d  %-16s %d", seconds(e.t).c_str(), static_cast<int>(e.code), e.name.c_str(),
                  static_cast<int>(e.value));
    line(e.code == EV_ERROR_LOGGED && !e.logged.empty() ? b + ("  " + e.logged) : std::string(b));
  }

  void step(const CStepRecord& r) {
    const double t = clock.now();
    std::lock_guard<std::mutex> lock(mutex);
    if (json) {
      line("{\"t\":" + seconds(t) + "," + jsonFields(r) + "}");
    } else {
      endVersion();
      tellRepeats();
      line(stamp(t) + "> " + text(r));
    }
  }

  /// A note of the script (echo).
  void note(const std::string& text) {
    const double t = clock.now();
    std::lock_guard<std::mutex> lock(mutex);
    if (json) {
      line("{\"t\":" + seconds(t) + ",\"echo\":" + jsonString(text) + "}");
    } else {
      endVersion();
      tellRepeats();
      line(stamp(t) + "# " + text);
    }
  }

  void raw(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    endVersion();
    if (!json) tellRepeats();
    line(text);
  }
  bool isJson() const { return json; }

  /// Where lines go instead of standard output (the session's terminal); empty for standard output. Once
  /// this returns, the sink it replaced is called no more.
  void setSink(std::function<void(const std::string&)> to) {
    std::lock_guard<std::mutex> lock(mutex);
    sink = std::move(to);
  }

 private:
  static std::string seconds(double t) {
    char b[32];
    std::snprintf(b, sizeof b, "%.3f", t);
    return b;
  }
  static std::string stamp(double t) {
    char b[32];
    std::snprintf(b, sizeof b, "%9s  ", seconds(t).c_str());
    return b;
  }

  static std::string text(const CStepRecord& r) {
    std::string s;
    switch (r.kind) {
      case CStepRecord::Flush: return "flush";
      case CStepRecord::Raw:
        s = "raw " + r.name + ": ";
        if (!r.unavailable.empty()) return s + r.unavailable;
        return s + (r.result ? "queued" : "refused");
      case CStepRecord::Wait:
        s = "wait " + r.name + ": ";
        if (r.matched) return s + r.matchedName + " " + std::to_string(r.value);
        return s + "timed out";  // its reason is the error_logged line above
      case CStepRecord::Command:
      case CStepRecord::Method: break;
    }
    s = joined(r.name, r.args);
    if (!r.unavailable.empty()) return s + ": " + r.unavailable;
    if (r.kind == CStepRecord::Command) {
      return s + " (id " + std::to_string(r.id.value_or(0)) + "): " + (r.result ? "queued" : "refused");
    }
    s += ": result " + std::to_string(r.result);
    if (r.hasFlag) s += r.flag ? ", flag " + std::to_string(*r.flag) : ", flag not written";
    for (const auto& [name, v] : r.outputs) s += ", " + name + " " + std::to_string(v);
    if (!r.text.empty()) s += ", \"" + r.text + "\"";
    return s;
  }

  static std::string jsonFields(const CStepRecord& r) {
    switch (r.kind) {
      case CStepRecord::Flush: return "\"flush\":true";
      case CStepRecord::Raw: return "\"raw\":" + jsonString(r.name) + ",\"result\":" + std::to_string(r.result);
      case CStepRecord::Wait:
        if (r.matched) return "\"wait\":" + std::to_string(r.code) + ",\"matched\":true,\"value\":" + std::to_string(r.value);
        return "\"wait\":" + std::to_string(r.code) + ",\"matched\":false" +
               (r.lastLogged.empty() ? "" : ",\"lastLogged\":" + jsonString(r.lastLogged));
      case CStepRecord::Command:
      case CStepRecord::Method: break;
    }
    std::string s = (r.kind == CStepRecord::Command ? "\"command\":" : "\"method\":") + jsonString(r.name);
    if (r.id) s += ",\"id\":" + std::to_string(*r.id);
    s += ",\"args\":" + jsonArgs(r.args, r.jsonArgs);
    if (!r.unavailable.empty()) return s + ",\"result\":" + (r.kind == CStepRecord::Command ? "0" : "null");
    s += ",\"result\":" + std::to_string(r.result);
    if (r.hasFlag) s += ",\"flag\":" + (r.flag ? std::to_string(*r.flag) : std::string("null"));
    for (const auto& [name, v] : r.outputs) s += ",\"" + name + "\":" + std::to_string(v);
    if (!r.text.empty()) s += ",\"text\":" + jsonString(r.text);
    return s;
  }

  static std::string jsonArgs(const std::vector<std::string>& args, const std::vector<std::string>& typed) {
    std::string s = "[";
    for (size_t i = 0; i < args.size(); ++i) s += (i ? "," : "") + (i < typed.size() ? typed[i] : jsonString(args[i]));
    return s + "]";
  }

  static std::string joined(const std::string& name, const std::vector<std::string>& args) {
    std::string s = name;
    for (const auto& a : args) s += " " + (a.find(' ') != std::string::npos || a.empty() ? "\"" + a + "\"" : a);
    return s;
  }

  /// Prints a version text collected from its characters' events; called with the mutex held.
  void endVersion() {
    if (version.empty()) return;
    char b[64];
    std::snprintf(b, sizeof b, "%9s  %5d  %-16s ", seconds(versionAt).c_str(), static_cast<int>(EV_CONTACT), "contact");
    line(b + ("version " + version));
    version.clear();
  }

  /// Called with the mutex held. A failed write ends the run (see writeOutput).
  void line(const std::string& s) {
    if (sink) {
      sink(s + "\n");
    } else {
      writeOutput(s + "\n");
    }
  }

  /// The repeats of reasons counted since the last step; called with the mutex held.
  void tellRepeats() {
    for (const auto& f : repeats.take()) {
      char b[64];
      std::snprintf(b, sizeof b, "%9s  %5d  %-16s ", seconds(f.lastAt).c_str(), static_cast<int>(EV_ERROR_LOGGED),
                    "error_logged");
      line(b + repeatedText(f.count) + ": " + f.text);
    }
  }
  CRepeatFolder repeats;

  bool json;
  const CSessionClock& clock;
  std::mutex mutex;
  std::string version;  // version characters not yet printed
  double versionAt = 0;
  std::function<void(const std::string&)> sink;
};

class CRunner {
 public:
  CRunner(const std::string& ini, const std::string& scriptName, CLibrary& lib, const CDefinitions& defs,
          CPrinter& out, CEventPump& pump, const CSessionClock& clock, CLoggedLines& logged)
      : ini(ini), scriptName(scriptName), lib(lib), defs(defs), out(out), pump(pump), clock(clock), logged(logged) {}

  /// Carries out one step; false when the script must end (quit, a failed wait, Ctrl-C).
  bool execute(const CStep& s) {
    switch (s.kind) {
      case CStep::Command: return sendCommand(s);
      case CStep::Method: return callMethod(s);
      case CStep::Wait: return wait(s);
      case CStep::Raw: return sendRaw(s);
      case CStep::Sleep: return sleep(s.ms);
      case CStep::Echo:
        out.note(s.name);
        return true;
      case CStep::Flush: {
        lib.flush();
        CStepRecord r;
        r.kind = CStepRecord::Flush;
        out.step(r);
        return true;
      }
      case CStep::Quit: return false;
    }
    return true;
  }

  /// A session at a terminal: errors are told without a line number, and neither a bad line, a refused
  /// step nor a failed wait ends it or fails it; the person sees each and goes on.
  void keepGoing() { session = true; }

  /// Reports a script line that could not be parsed (typed input goes on after it).
  void badLine(int line, const std::string& err) {
    std::fprintf(stderr, "%s%s\n", where(line).c_str(), err.c_str());
    anyBadLine = true;
  }

  /// A bad script line counts as bad usage, as it does in a file; a refused step as failed work.
  int status() const {
    if (session) return EXIT_OK;
    return anyBadLine ? EXIT_USAGE : failed ? EXIT_FAILED : EXIT_OK;
  }

  /// cuif_exit drops what the worker has not sent yet, so the end of a script gives the last commands
  /// time to reach the CU: a poll cycle takes well under this.
  void letLastCommandsGo() {
    const auto settle = std::chrono::milliseconds(700);
    while (!endRequested() && std::chrono::steady_clock::now() - lastSend < settle) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  uint64_t sentCount() const { return sent; }
  uint64_t refusedCount() const { return refused; }

 private:
  /// True where a person reads standard output and standard error in one place: a reason the
  /// error_logged line has told is then pointed at, not told again.
  bool onScreen() const { return !out.isJson() && outputsShareATerminal(); }
  static std::string secondsText(double t) {
    char b[32];
    std::snprintf(b, sizeof b, "%.3f", t);
    return b;
  }
  /// A reason the library logged, for a refusal's line.
  std::string loggedReason(const std::string& why, double at) const {
    if (why.empty()) return "";
    return onScreen() ? "; its reason is the error_logged line at " + secondsText(at) + " s above" : ": " + why;
  }

  /// "script:3: " before a message about a script's line; "error: " in a session, where lines have no
  /// numbers on the screen.
  std::string where(int line) const {
    return session ? "error: " : scriptName + ":" + std::to_string(line) + ": ";
  }

  void refuse(const CStep& s, const std::string& why) {
    const std::string what = s.kind == CStep::Raw ? "raw " + printableText(s.name) : s.name;
    std::fprintf(stderr, "%s%s refused: %s\n", where(s.line).c_str(), what.c_str(), why.c_str());
    ++refused;
    failed = true;
  }

  static CStepRecord recordOf(CStepRecord::Kind kind, const CStep& s) {
    CStepRecord r;
    r.kind = kind;
    r.name = s.name;
    r.args = s.args;
    r.jsonArgs = typedJsonArgs(s);
    return r;
  }

  bool sendCommand(const CStep& s) {
    CStepRecord r = recordOf(CStepRecord::Command, s);
    int32_t id = lib.getCmdIdFromString(s.name.c_str());
    auto it = defs.byId.find(id);
    if (id == -1 || it == defs.byId.end()) {
      r.unavailable = "not defined in the library";
      out.step(r);
      refuse(s, "the library knows no command of that name");
      return true;
    }
    const CDefCommand& def = defs.commands[it->second];
    const void* p[4];
    argumentPointers(s, def, p);
    r.id = id;
    const uint64_t before = logged.mark();
    r.result = lib.sendToCU(id, p[0], p[1], p[2], p[3]);
    lastSend = std::chrono::steady_clock::now();
    out.step(r);
    if (r.result) {
      ++sent;
    } else {
      double at = 0;
      const std::string why = logged.since(before, REASON_WAIT_MS, &at);
      refuse(s, "cuif_sendToCU returned 0" + loggedReason(why, at));
    }
    return true;
  }

  // The script's parser has held the text to the library's rules already, so a refusal here means the
  // link is gone (or the library is older than the rules the tool knows).
  bool sendRaw(const CStep& s) {
    CStepRecord r;
    r.kind = CStepRecord::Raw;
    r.name = s.name;
    if (lib.sendText == nullptr) {
      r.unavailable = "not exported by the library";
      out.step(r);
      refuse(s, "the library does not export cuif_sendText (an older build)");
      return true;
    }
    r.result = lib.sendText(s.name.c_str());
    lastSend = std::chrono::steady_clock::now();
    out.step(r);
    if (r.result) {
      ++sent;
    } else {
      const std::string problem = rawTextProblem(s.name);
      refuse(s, "cuif_sendText returned 0" + (problem.empty() ? std::string(" (no link)") : ": the text " + problem));
    }
    return true;
  }

  bool callMethod(const CStep& s) {
    CStepRecord r = recordOf(CStepRecord::Method, s);
    CManikinComImpersonator* obj = lib.getImpersonator ? lib.getImpersonator() : nullptr;
    if (obj == nullptr) {
      r.unavailable = "no impersonator";
      out.step(r);
      refuse(s, lib.getImpersonator ? "the target of " + ini + " selects no model, so there is no impersonator"
                                    : "the library does not export CManikinComImpersonator::get");
      return true;
    }
    CMethodCall call;
    const uint64_t before = logged.mark();
    s.method->call(obj, s.methodArgs.data(), call, lib.freeString);
    lastSend = std::chrono::steady_clock::now();
    r.result = call.result;
    r.hasFlag = call.hasFlag;
    if (call.hasFlag && call.flagWritten) r.flag = call.flag;
    for (const auto& [name, v] : call.outputs) r.outputs.emplace_back(name, v);
    r.text = call.text;
    out.step(r);
    bool accepted = call.result == 0 && (!call.hasFlag || (call.flagWritten && call.flag == VARIANT_TRUE));
    if (accepted) {
      ++sent;
    } else {
      // What the library logged for the call, else what the definition file lacks for the method.
      double at = 0;
      const std::string told = logged.since(before, REASON_WAIT_MS, &at);
      const std::string unbound = told.empty() ? unboundReason(defs, s.name) : "";
      refuse(s, (call.result != 0 ? "result " + std::to_string(call.result) : "flag not VARIANT_TRUE") +
                    (told.empty() ? (unbound.empty() ? "" : ": " + unbound) : loggedReason(told, at)));
    }
    return true;
  }

  bool wait(const CStep& s) {
    CStepRecord r;
    r.kind = CStepRecord::Wait;
    r.name = s.args[0];
    r.code = s.code;
    CEvent got;
    bool ended = false;
    if (pump.waitFor(s.code, s.ms, waitCursor, got, ended)) {
      r.matched = true;
      r.matchedName = got.name;
      r.value = got.value;
      out.step(r);
      return true;
    }
    if (ended) return false;
    // A link that does not come up, or an event that does not arrive, most often has its reason in the
    // error log.
    CEvent last;
    std::string reason;
    if (pump.lastReason(last) && !last.logged.empty()) {
      r.lastLogged = last.logged;
      reason = onScreen() ? "; the last logged error is the line at " + secondsText(last.t) + " s above"
                          : "; last logged error: " + last.logged;
    }
    out.step(r);
    // In a session the wait's own line just printed says it all, and the person decides what next.
    if (session) return true;
    std::fprintf(stderr, "%s:%d: wait %s: no event %d within %d ms%s\n", scriptName.c_str(), s.line,
                 s.args[0].c_str(), static_cast<int>(s.code), s.ms, reason.c_str());
    failed = true;
    return false;
  }

  bool sleep(int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
      if (endRequested()) return false;
      auto left = until - std::chrono::steady_clock::now();
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(20)));
    }
    return true;
  }

  const std::string& ini;
  const std::string& scriptName;
  CLibrary& lib;
  const CDefinitions& defs;
  CPrinter& out;
  CEventPump& pump;
  const CSessionClock& clock;
  CLoggedLines& logged;
  size_t waitCursor = 0;  // a wait matches events after the one the last wait matched
  std::chrono::steady_clock::time_point lastSend{};
  bool failed = false;
  bool anyBadLine = false;
  bool session = false;
  uint64_t sent = 0;
  uint64_t refused = 0;
};

void printSummary(CPrinter& out, CEventPump& pump, const CRunner& runner, double seconds, const std::string& library) {
  auto counts = pump.counts();
  if (out.isJson()) {
    std::string ev = "{";
    bool first = true;
    for (const auto& [key, n] : counts) {
      ev += (first ? "" : ",") + jsonString(key.second) + ":{\"code\":" + std::to_string(key.first) +
            ",\"count\":" + std::to_string(n) + "}";
      first = false;
    }
    char t[32];
    std::snprintf(t, sizeof t, "%.3f", seconds);
    out.raw("{\"summary\":{\"seconds\":" + std::string(t) + ",\"sent\":" + std::to_string(runner.sentCount()) +
            ",\"refused\":" + std::to_string(runner.refusedCount()) + ",\"library\":" + jsonString(library) +
            ",\"events\":" + ev + "}}}");
    return;
  }
  char head[160];
  std::snprintf(head, sizeof head, "summary: %.1f s, %llu command%s sent, %llu refused", seconds,
                static_cast<unsigned long long>(runner.sentCount()), runner.sentCount() == 1 ? "" : "s",
                static_cast<unsigned long long>(runner.refusedCount()));
  out.raw(head);
  out.raw("  library " + library);
  if (counts.empty()) {
    out.raw("  no events");
    return;
  }
  for (const auto& [key, n] : counts) {
    char b[128];
    std::snprintf(b, sizeof b, "  %5d  %-16s %llu", static_cast<int>(key.first), key.second.c_str(),
                  static_cast<unsigned long long>(n));
    out.raw(b);
  }
}

void help() {
  std::puts(
      "usage: cuifctl run FILE.ini [SCRIPT | -] [--json] [--library PATH]\n"
      "\n"
      "Initialises the library with FILE.ini and runs SCRIPT, or the lines typed at the terminal (no SCRIPT,\n"
      "or -). One step a line:\n"
      "  NAME ARG...       a command of the definition file; its arguments are typed by the file\n"
      "                    (int, double, char_string, bool: 0/1, true/false, on/off), e.g. BPSET 120 80\n"
      "  Method ARG...     a method of the older interface, called on the impersonator, e.g. SetBP 120 80;\n"
      "                    prints its result and completion flag\n"
      "  wait EVENT [MS]   wait for an event by code or name (see cuifctl events), 10000 ms unless given;\n"
      "                    it matches events after the one the previous wait matched\n"
      "  sleep MS          let time pass while events print\n"
      "  raw TEXT          send TEXT to the CU as it is (cuif_sendText), e.g. raw BP,120,80#: the rest\n"
      "                    of the line, printable ASCII ending in #, at most 60 bytes\n"
      "  echo TEXT         print a note\n"
      "  flush             cuif_flush: forget remembered settings, resend SMD,7#\n"
      "  quit              end\n"
      "Lines starting with # are comments; \"...\" keeps spaces in a text argument.\n"
      "\n"
      "Every event prints as it arrives: seconds since start, code, name, value; error_logged also prints\n"
      "the line of the library's error log, and a wait that fails ends with the last reason logged. The\n"
      "characters of a version reply print as one text; a reason logged again is not printed again but\n"
      "counted, and told as \"repeated N times\" before the next step. --json prints one JSON object per\n"
      "line instead, every event as it came, arguments as numbers, booleans or texts by their types; the\n"
      "library's own printed lines go to standard error then, so standard output is JSON alone. A refused\n"
      "command or method says why when the library logged a reason. The end of the script, of input, or\n"
      "Ctrl-C ends with cuif_exit and a summary of events by name and of commands sent and refused;\n"
      "commands sent in the last 0.7 s are given that time to reach the CU first.\n"
      "\n"
      "At a terminal (standard input and output, without --json) the typed lines are a session: a prompt\n"
      "with line editing, the history of earlier sessions (Up, Down; kept in $XDG_STATE_HOME/cuif/history,\n"
      "else ~/.local/state/cuif/history), Tab completion of the statements, the file's commands, the\n"
      "methods and event names, and what a command takes; help [NAME] lists them all or tells one. Events\n"
      "print above the line being typed. A bad line, a refused command or a failed wait is told and the\n"
      "session goes on; it ends with status 0 after quit or Ctrl-D. On Windows the console's own line\n"
      "input is used, with the same prompt and help.\n"
      "\n"
      "  --library PATH    the cuif library to load (default: the installed one beside the tool, else the\n"
      "                    one of the build tree)\n"
      "\n"
      "Exit status: 0 success, 1 a command was refused, a wait failed, cuif_init failed or the output\n"
      "could not be written (a closed pipe ends the run quietly), 2 bad usage, an unreadable file or a bad\n"
      "script line (in a file or piped in), 130 after Ctrl-C.");
}

/// Lines typed at a terminal, with a prompt, editing, history and completion where the platform has
/// them, and help; every error is told and the session goes on until quit, Ctrl-D or Ctrl-C.
void runSession(const std::string& ini, const CDefinitions& defs, CLibrary& lib, CPrinter& out, CEventPump& pump,
                CRunner& runner) {
  runner.keepGoing();
  const bool methods = lib.getImpersonator != nullptr && lib.getImpersonator() != nullptr;
  const CVocabulary words(defs, ini, methods);
  std::string note;
  auto editor = openLineEditor("cuif> ", [&words](const std::string& before) { return words.complete(before); }, note);
  // Everything printed from here on, the events first of all, goes above the line being typed.
  out.setSink([&editor](const std::string& text) { editor->print(text); });
  std::fprintf(stderr, "cuifctl run: %s, target %s; %s\n", ini.c_str(), defs.targetName.text().c_str(),
               editor->features().c_str());
  if (!editor->historyFile().empty()) std::fprintf(stderr, "cuifctl run: history in %s\n", editor->historyFile().c_str());
  std::fprintf(stderr, "Type help for what you may type; quit or Ctrl-D ends.\n");
  if (!note.empty()) std::fprintf(stderr, "cuifctl run: %s\n", note.c_str());
  pump.start();
  int lineNo = 0;
  std::string line;
  while (!endRequested() && editor->readLine(line)) {
    ++lineNo;
    std::string name;
    if (CVocabulary::isHelp(line, name)) {
      int cols = 80;
      int rows = 24;
      terminalSize(cols, rows);
      std::string text;
      if (words.help(name, cols, text)) {
        out.raw(text.substr(0, text.size() - 1));
      } else {
        std::fprintf(stderr, "error: %s", text.c_str());
      }
      continue;
    }
    std::string err;
    std::optional<CStep> step;
    if (!parseStep(line, lineNo, defs, step, err)) {
      runner.badLine(lineNo, err);
    } else if (step && !runner.execute(*step)) {
      break;
    }
  }
  out.setSink(nullptr);
}

}  // namespace

int commandRun(CArgs& args) {
  if (args.wantsHelp()) {
    help();
    return EXIT_OK;
  }
  CSessionClock clock;
  bool json = args.flag("--json");
  // Before the library is loaded, so none of its own lines reach the JSON.
  if (json) keepOutputForJson();
  std::string libraryPath;
  if (!args.option("--library", libraryPath)) return EXIT_USAGE;
  std::string ini;
  std::string script;
  if (!args.positional(ini, "FILE.ini")) return EXIT_USAGE;
  args.optionalPositional(script);
  if (!args.noMore()) return EXIT_USAGE;

  CDefinitions defs;
  std::string err;
  if (!defs.load(ini, err)) {
    std::fprintf(stderr, "cuifctl run: %s\n", err.c_str());
    return EXIT_USAGE;
  }

  // A script file is checked whole before anything is opened; typed lines one by one.
  const bool fromInput = script.empty() || script == "-";
  const std::string scriptName = fromInput ? "<stdin>" : script;
  std::vector<CStep> steps;
  if (!fromInput) {
    std::ifstream in(script, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cuifctl run: cannot open %s\n", script.c_str());
      return EXIT_USAGE;
    }
    std::string line;
    int lineNo = 0;
    bool bad = false;
    while (std::getline(in, line)) {
      ++lineNo;
      std::optional<CStep> step;
      if (!parseStep(line, lineNo, defs, step, err)) {
        std::fprintf(stderr, "%s:%d: %s\n", script.c_str(), lineNo, err.c_str());
        bad = true;
      } else if (step) {
        steps.push_back(std::move(*step));
      }
    }
    if (bad) return EXIT_USAGE;
  }

  CLibrary lib;
  if (!startLibrary("run", ini, libraryPath, lib)) return EXIT_FAILED;
  CPrinter out(json, clock);
  CLoggedLines logged;
  CEventPump pump(lib, clock, [&out, &logged](const CEvent& e) {
    // Printed first, so that a refusal told after it can point at its line.
    out.event(e);
    if (e.code == EV_ERROR_LOGGED && !e.logged.empty()) logged.add(e.logged, e.t);
  });
  CRunner runner(ini, scriptName, lib, defs, out, pump, clock, logged);
  if (fromInput && !json && inputIsTerminal() && outputIsTerminal()) {
    runSession(ini, defs, lib, out, pump, runner);
  } else if (fromInput) {
    pump.start();
    if (!json && outputIsTerminal()) {
      std::fprintf(stderr, "cuifctl run: type commands, one a line (quit or Ctrl-D ends, see --help)\n");
    }
    int lineNo = 0;
    bool go = true;
    while (go && !endRequested()) {
      InputState st = waitForInput(100);
      if (st == InputState::Ended) break;
      if (st == InputState::Timeout) continue;
      std::string line;
      if (!readInputLine(line)) break;
      ++lineNo;
      std::optional<CStep> step;
      if (!parseStep(line, lineNo, defs, step, err)) {
        runner.badLine(lineNo, err);
      } else if (step) {
        go = runner.execute(*step);
      }
    }
  } else {
    pump.start();
    for (const auto& s : steps) {
      if (endRequested() || !runner.execute(s)) break;
    }
  }
  runner.letLastCommandsGo();
  pump.stop();
  lib.exit();
  printSummary(out, pump, runner, clock.now(), lib.path());
  return runner.status();
}

}  // namespace cuifctl
