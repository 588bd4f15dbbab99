// cuifctl check: lints a definition file without opening any device. Every problem is one line
// FILE:LINE: SEVERITY: KEY: message, as compilers write them so that editors jump to the line, errors
// before warnings; a summary line follows. The simulated CU's scenario is read by the simulator's own
// reader. --json gives the same as one JSON document.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli.h"
#include "defs.h"
#include "library.h"
#include "models.h"
#include "session.h"
#include "sim/scenario.h"
#include "sim/trace.h"
#include "tether/usb_hid_devices.h"
#include "common/system.h"

namespace cuifctl {

namespace {

/// The most a command text, its "#" included, can be: bytes 1 to 60 of the 61-byte output report (the
/// library refuses a longer one).
constexpr size_t REPORT_TEXT_MAX = 60;

/// An error: the loader refuses the file, or a command cannot work. A warning: it works, but is
/// probably not what was meant.
enum class Severity { Error, Warning };

// One finding. When a key or section is absent there is no line of its own to point at, so the
// line is then that of the section that lacks it, of a neighbouring key, or 1.
struct CProblem {
  Severity severity;
  std::string file;  // the definition file, or the scenario it names
  int line;
  std::string key;   // empty when the line says it all
  std::string message;
};

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// Pads to at least three digits: 7 gives cmd_007 and 1000 gives cmd_1000. checkUnreadKeys compares
// the file's keys with this spelling, so a change here changes which keys are told as never read.
std::string indexPrefix(int i) {
  char b[32];
  std::snprintf(b, sizeof b, "cmd_%03d", i);
  return b;
}

/// What a decimal field reads as, when that differs from what is written.
std::string decimalNote(const std::string& text) {
  // Walks over blanks, an optional sign and the digits, leaving three marks: start at the sign or
  // first digit, digits past the sign, i at the first character that is no digit. The value itself
  // comes from parseDecimal, so the note tells what the loader's parsing gives and not what this
  // walk finds.
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  size_t start = i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  int32_t v = parseDecimal(text);
  if (i == digits) return quoted(text) + " is not a number and reads as 0";
  // Text after the digits or a blank before them is enough for a note, even if the number came out
  // as meant: "12ab" stops with i at 2 of 4. A leading plus with clean digits, as in "+5", passes
  // without one.
  if (i != text.size() || start != 0) return quoted(text) + " reads as " + std::to_string(v);
  // Clean digits: only an overflow changes the value.
  long double exact = 0;
  // Summed in floating point because an integer would itself overflow on long digit strings.
  // 4294967297 stays above 2147483647 here and gets the note, while rounding of still larger
  // numbers does not matter for a comparison with the limits.
  for (size_t j = digits; j < i; ++j) exact = exact * 10 + (text[j] - '0');
  // The return above has ruled out leading blanks, so start is 0 here and text[start] is the sign,
  // if there is one.
  if (text[start] == '-') exact = -exact;
  if (exact > 2147483647.0L || exact < -2147483648.0L) {
    return quoted(text) + " does not fit 32 bits and wraps to " + std::to_string(v);
  }
  return "";
}

// Holds references to the file name and the definitions, so both must outlive it. It is meant for
// one run: the problems are gathered in a member that run does not clear, and a second run on the
// same object would return the first run's findings again.
class CChecker {
 public:
  CChecker(const std::string& file, const CDefinitions& defs) : file(file), defs(defs) {}

  // The checks share nothing but the definitions and the growing list, so none depends on another
  // having run. Their order still shows: commandCheck sorts stably, so findings of equal severity,
  // file and line stay in this order, and definitionErrors does not sort at all.
  std::vector<CProblem> run() {
    checkHeaders();
    checkDuplicateKeys();
    checkValuesAsWritten();
    checkTarget();
    checkAddress();
    checkCommands();
    checkUnreadKeys();
    checkNames();
    checkModel();
    return problems;
  }

 private:
  void error(int line, const std::string& key, const std::string& message) {
    problems.push_back({Severity::Error, file, line, key, message});
  }
  void warning(int line, const std::string& key, const std::string& message) {
    problems.push_back({Severity::Warning, file, line, key, message});
  }

  /// Where a problem of an absent key is told: at the section that lacks it, else the top of the file.
  int sectionLine(const char* name) const {
    const CIniSection* s = defs.ini.section(name);
    return s != nullptr ? s->line : 1;
  }
  // A null entry means that the file does not have the key; the fallback then gives the reader a
  // line to start from.
  static int lineOf(const CDefValue& v, int fallback) { return v.entry != nullptr ? v.entry->line : fallback; }
  /// The first line a command's keys stand on, or its section's.
  int commandLine(const CDefCommand& c) const {
    int line = 0;
    for (const CDefValue* v : {&c.name, &c.id, &c.fmt}) {
      if (v->entry != nullptr && (line == 0 || v->entry->line < line)) line = v->entry->line;
    }
    for (const auto& t : c.argTypes) {
      if (t.entry != nullptr && (line == 0 || t.entry->line < line)) line = t.entry->line;
    }
    return line != 0 ? line : sectionLine("COMMANDS");
  }
  int countLine() const { return lineOf(defs.cmdCnt, sectionLine("TARGET")); }
  int keyLine(const char* section, const std::string& key) const {
    const CIniEntry* e = defs.ini.find(section, key);
    return e != nullptr ? e->line : sectionLine(section);
  }

  void checkValue(const CDefValue& v, const std::string& absentNote, int fallback) {
    // The three cases exclude each other, so a value gets at most one problem here. The null test
    // has to come first, since the other branches read the entry. absentNote goes into the two
    // errors and tells what follows from the absence; the warning about a long value leaves it
    // out.
    if (v.entry == nullptr) {
      error(fallback, v.key, "missing" + absentNote);
    } else if (!v.present()) {
      error(v.entry->line, v.key, "the value \"__failed__\" reads as absent" + absentNote);
    } else if (v.entry->value.size() > INI_VALUE_MAX) {
      warning(v.entry->line, v.key, "value of " + std::to_string(v.entry->value.size()) +
                                        " characters; only the first 63 are read (" + quoted(v.text()) + ")");
    }
  }

  /// A header without its "]" is told once, at its line; the rest is checked as if it were closed, so
  /// its keys do not each count as unknown in the section before it.
  void checkHeaders() {
    // The key is left empty because the whole line is at fault; the printed form then drops its
    // KEY part and the JSON form writes null.
    for (const auto& h : defs.ini.unclosedHeaders()) {
      error(h.line, "", "section header " + quoted(h.text) + " has no closing \"]\"; the library reads no section "
                        "there, so the keys below it belong to the section before it");
    }
  }

  void checkDuplicateKeys() {
    std::set<std::string> seenSections;
    for (const auto& s : defs.ini.sections()) {
      // Section names and keys are both compared in lower case, so [target] after [TARGET] counts
      // as a repeat.
      std::string lower = lowerCase(s.name);
      if (!seenSections.insert(lower).second) {
        warning(s.line, "[" + s.name + "]", "section appears again; only the first [" + s.name + "], at line " +
                                                std::to_string(defs.ini.section(s.name)->line) + ", is read");
        // Nothing in a repeated section is read, so its keys are not compared among themselves;
        // the one warning covers them.
        continue;
      }
      std::map<std::string, int> firstLine;
      for (const auto& e : s.entries) {
        // emplace leaves an existing entry alone, so a third occurrence is also told against the
        // first line and not against the second.
        auto [it, fresh] = firstLine.emplace(lowerCase(e.key), e.line);
        if (!fresh) {
          warning(e.line, e.key, "appears again; the first, at line " + std::to_string(it->second) + ", is the one read");
        }
      }
    }
  }

  /// What a value holds that its writer probably did not mean to be part of it.
  void checkValuesAsWritten() {
    for (const auto& section : defs.ini.sections()) {
      for (const auto& e : section.entries) {
        if (e.cutAtNul) {
          warning(e.line, e.key, "the value holds a NUL byte after " + quoted(e.value) + "; nothing after it is read");
        }
        // A semicolon counts as a misplaced comment when a space or tab stands before it: "12 ;
        // units" is told, "a;b" is not. One at position 0 is skipped too, which also keeps
        // e.value[p - 1] inside the string. The break limits this to one warning per value,
        // however many semicolons follow.
        for (size_t p = e.value.find(';'); p != std::string::npos; p = e.value.find(';', p + 1)) {
          if (p == 0 || (e.value[p - 1] != ' ' && e.value[p - 1] != '\t')) continue;
          warning(e.line, e.key, "a \";\" after the value is part of it: the value is " + quoted(e.value) +
                             " (a comment needs a line of its own)");
          break;
        }
      }
    }
  }

  static bool isHexId(const std::string& s, bool& inRange) {
    // The prefix is skipped only if something follows it. A bare "0x" therefore starts at 0 and
    // fails in the loop on its x.
    size_t i = (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) ? 2 : 0;
    if (i == s.size()) return false;
    for (size_t k = i; k < s.size(); ++k) {
      const char c = s[k];
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    }
    // The range is judged by the number of digits after the prefix: 0x1FC9 has four and is in
    // range, 0x11FC9 has five and is not. inRange is left untouched when the function returns
    // false, so callers set it beforehand.
    inRange = s.size() - i <= 4;
    return true;
  }

  /// The transport the vid and pid texts pick, and whether it can be reached with them.
  void checkAddress() {
    // checkTarget already tells an absent vid or pid; going on would judge the text that stands in
    // for the missing value and report the same fault twice.
    if (!defs.vid.present() || !defs.pid.present()) return;
    const std::string vid = defs.vid.text();
    const std::string pid = defs.pid.text();
    if (equalsIgnoreCase(vid, "pipe")) {
      if (pid.empty()) error(lineOf(defs.pid, sectionLine("TARGET")), defs.pid.key, "vid \"pipe\" needs the socket path as pid");
      return;
    }
    if (equalsIgnoreCase(vid, "sim")) {
      checkScenario(pid);
      return;
    }
    bool vidInRange = false;
    bool pidInRange = false;
    if (!isHexId(vid, vidInRange)) {
      error(lineOf(defs.vid, sectionLine("TARGET")), defs.vid.key, "unknown vid scheme " + quoted(vid) +
                              ": a hexadecimal USB vendor id (0x1FC9), \"pipe\" or \"sim\" picks the device");
      // With no scheme known there is no telling what the pid should look like, so it is left
      // alone. A vid that is merely out of range does not stop here: the pid is still checked, and
      // both faults come out in one run.
      return;
    }
    if (!vidInRange) error(lineOf(defs.vid, sectionLine("TARGET")), defs.vid.key, "vendor id " + quoted(vid) + " is out of range (at most 0xFFFF)");
    // The product id may carry a selector after "@" that picks one of several units.
    const size_t at = pid.find('@');
    // Without an "@", at is npos and substr takes the whole text, so the same test serves pids
    // with and without a selector.
    const std::string product = pid.substr(0, at);
    if (!isHexId(product, pidInRange)) {
      error(lineOf(defs.pid, sectionLine("TARGET")), defs.pid.key, quoted(product) + " is no hexadecimal USB product id, which a hexadecimal vid needs");
    } else if (!pidInRange) {
      error(lineOf(defs.pid, sectionLine("TARGET")), defs.pid.key, "product id " + quoted(product) + " is out of range (at most 0xFFFF)");
    } else if (at != std::string::npos && vidInRange) {
      // Reached when both ids are in range and a selector is there. Otherwise the parser could
      // fail on an id that has just been told, and the pid line would carry a second message for
      // the same fault.
      CUsbHidAddress address;
      std::string why;
      if (!parseUsbHidAddress(vid, pid, address, why)) {
        error(lineOf(defs.pid, sectionLine("TARGET")), defs.pid.key, why + "; no device is ever opened");
      } else if (!usbHidSelectorUsable(address, why)) {
        // Right on another system (a node selector on Linux), so a warning.
        warning(lineOf(defs.pid, sectionLine("TARGET")), defs.pid.key, why + "; on this system no device is ever opened");
      }
    }
  }

  void checkScenario(const std::string& pid) {
    const int pidLine = lineOf(defs.pid, sectionLine("TARGET"));
    if (pid.empty()) {
      error(pidLine, defs.pid.key, "vid \"sim\" needs korvan, pelidor or the path of a scenario file as pid");
      return;
    }
    // These two names stand for themselves in any case of letters and need no file, so the path
    // checks below must not see them.
    if (equalsIgnoreCase(pid, "korvan") || equalsIgnoreCase(pid, "pelidor")) return;
    // The error code selects the filesystem calls that do not throw. A path that cannot be looked
    // up then ends as a problem in the report instead of an exception that ends the check.
    std::error_code ec;
    // The library takes a relative path from the definition file's own folder, as here.
    std::filesystem::path full(pid);
    std::string where;
    // The second test matters on Windows, where a path such as \sim\a.txt or C:a.txt counts as
    // relative although it names a root or a drive. Such a path is left as written and not joined
    // to the definition file's folder.
    if (full.is_relative() && !full.has_root_path()) {
      const std::filesystem::path folder = std::filesystem::absolute(file, ec).parent_path();
      // Named as the user named the definition file, so that a message's path opens from here.
      full = (std::filesystem::path(file).parent_path() / full).lexically_normal();
      where = " (a relative path is taken from the definition file's folder; here that is " + folder.string() + ")";
    }
    const auto status = std::filesystem::status(full, ec);
    if (!std::filesystem::exists(status)) {
      error(pidLine, defs.pid.key, "no scenario file " + pid + where);
      return;
    }
    if (!std::filesystem::is_regular_file(status)) {
      error(pidLine, defs.pid.key, "the scenario " + pid + " is not a regular file");
      return;
    }
    std::string err;
    // A recorded trace is read by the replay's own reader, which names the line of the first fault.
    const std::string ext = full.extension().string();
    // The extension alone, in any case of letters, decides between the two readers. A trace's
    // error is told whole at the pid line, whereas a scenario's error is taken apart below to
    // point into the scenario itself.
    if (equalsIgnoreCase(ext, ".jsonl")) {
      sim::CTrace trace;
      if (!sim::CTrace::load(full.string(), trace, err)) error(pidLine, defs.pid.key, err);
      return;
    }
    // The simulator's own reader, so that what passes here also runs; it stops at the first bad line.
    sim::CScenario scenario;
    if (sim::CScenario::load(full.string(), scenario, err)) return;
    const std::string atLine = "scenario " + full.string() + " line ";
    if (err.rfind(atLine, 0) == 0) {
      size_t end = atLine.size();
      // The digit loop stops once line reaches 100000000, so the result has at most nine digits
      // and fits an int. Any digits left over make the test for ": " fail, and the message falls
      // through to the pid line.
      int line = 0;
      while (end < err.size() && err[end] >= '0' && err[end] <= '9' && line < 100000000) line = line * 10 + (err[end++] - '0');
      if (line > 0 && err.compare(end, 2, ": ") == 0) {
        problems.push_back({Severity::Error, full.string(), line, "", err.substr(end + 2)});
        return;
      }
    }
    error(pidLine, defs.pid.key, err);
  }

  void checkTarget() {
    if (defs.ini.section("TARGET") == nullptr) error(1, "[TARGET]", "section missing");
    checkValue(defs.targetName, "", sectionLine("TARGET"));
    checkValue(defs.vid, "", sectionLine("TARGET"));
    checkValue(defs.pid, "", sectionLine("TARGET"));
    checkValue(defs.cmdCnt, "; no command is read", sectionLine("TARGET"));
    if (defs.cmdCnt.present()) {
      // The count passes through the same decimal parsing as the ids, so "12x" is worth a warning:
      // it changes how many commands are read without stopping the load.
      std::string note = decimalNote(defs.cmdCnt.text());
      if (!note.empty()) warning(lineOf(defs.cmdCnt, sectionLine("TARGET")), defs.cmdCnt.key, note);
    }
    const std::string name = defs.targetName.text();
    // The name differs from a model's name by case alone. The file still loads, but without a
    // model, and checkModel would then return without a word, so this is where the user learns of
    // it.
    if (defs.targetName.present() && modelCommands(name) == nullptr &&
        (equalsIgnoreCase(name, "Korvan") || equalsIgnoreCase(name, "Pelidor"))) {
      warning(lineOf(defs.targetName, sectionLine("TARGET")), defs.targetName.key, quoted(name) + " selects no model: the model names Korvan and Pelidor are case-sensitive");
    }
  }

  static bool hasAnyKey(const CDefCommand& c) {
    if (c.name.entry || c.id.entry || c.fmt.entry || !c.argTypes.empty()) return true;
    return false;
  }

  void checkCommands() {
    // With a count of 0 or less no command is asked for, so a missing section does no harm and is
    // not an error.
    if (defs.count > 0 && defs.ini.section("COMMANDS") == nullptr) error(countLine(), "[COMMANDS]", "section missing");
    std::vector<int> empty;
    for (const auto& c : defs.commands) {
      if (hasAnyKey(c)) {
        checkCommand(c);
      } else {
        // Commands with no key at all are gathered and told in one problem at cmd_cnt. Sent
        // through checkCommand they would give three errors each, and a count that is too high
        // would bury the rest of the report.
        empty.push_back(c.index);
      }
    }
    if (empty.empty()) return;
    // Commands without a single key, as runs of indices.
    std::string runs;
    size_t n = 0;
    for (size_t i = 0; i < empty.size(); ++i) {
      // Finds the last index j of a run of consecutive numbers and then lets the outer loop go on
      // behind it. Empty commands 3, 4, 5 and 9 become "cmd_003 to cmd_005, cmd_009"; n adds up to
      // 4 and chooses "have" over "has".
      size_t j = i;
      while (j + 1 < empty.size() && empty[j + 1] == empty[j] + 1) ++j;
      runs += (runs.empty() ? "" : ", ") + indexPrefix(empty[i]) + (j > i ? " to " + indexPrefix(empty[j]) : "");
      n += j - i + 1;
      i = j;
    }
    error(lineOf(defs.cmdCnt, sectionLine("TARGET")), defs.cmdCnt.key, std::to_string(defs.count) + " commands, but " + runs + (n == 1 ? " has" : " have") +
                             " no keys (read as a command named \"__failed__\" with id 0)");
  }

  void checkCommand(const CDefCommand& c) {
    checkValue(c.name, "", commandLine(c));
    checkValue(c.id, "; the command is stored under id 0", commandLine(c));
    checkValue(c.fmt, "; the command is sent as \"__failed__#\"", commandLine(c));
    if (c.id.present()) {
      std::string note = decimalNote(c.id.text());
      if (!note.empty()) warning(lineOf(c.id, commandLine(c)), c.id.key, note);
    }
    for (size_t k = 0; k < c.argTypes.size(); ++k) {
      checkValue(c.argTypes[k], "", commandLine(c));
      if (c.typeAt(k) == TYPE_UNKNOWN) {
        error(lineOf(c.argTypes[k], commandLine(c)), c.argTypes[k].key, "unknown argument type " + quoted(c.argTypes[k].text()) +
                                   " (the types are int, double, char_string and bool, case-sensitive)");
      }
    }
    // Type keys the loader never reaches: past a gap, or past the fourth.
    for (int k = static_cast<int>(c.argTypes.size()) + 1; k < 10; ++k) {
      // The loop starts one past the number of types found. With two types, arg2 is the gap that
      // ended the list, so it is known to be absent, and a key for arg3 up to arg9 is one that
      // lies behind the gap.
      std::string key = c.prefix + "_arg" + std::to_string(k) + "_type";
      if (defs.ini.find("COMMANDS", key) == nullptr) continue;
      if (k >= 4 && c.argTypes.size() == 4) {
        warning(keyLine("COMMANDS", key), key, "never read: a command has at most four arguments");
      } else {
        warning(keyLine("COMMANDS", key), key, "never read: " + c.prefix + "_arg" + std::to_string(c.argTypes.size()) +
                     "_type is absent, so the argument list ends there");
      }
    }
    // A full list of four makes the loop above start at 5, so arg4, the first key past the limit,
    // needs this look of its own.
    if (c.argTypes.size() == 4) {
      std::string key = c.prefix + "_arg4_type";
      if (defs.ini.find("COMMANDS", key) != nullptr) warning(keyLine("COMMANDS", key), key, "never read: a command has at most four arguments");
    }
    checkPlaceholders(c);
    checkTemplateFits(c);
    if (!c.kept) {
      // Relies on keptIndex being a valid position in the commands whenever kept is false; it is
      // used without a further test.
      const CDefCommand& holder = defs.commands[static_cast<size_t>(c.keptIndex)];
      error(lineOf(c.id, commandLine(c)), c.id.key, "id " + std::to_string(c.idValue) + " is already used by " + holder.prefix + " (" +
                        holder.name.text() + "); this record (" + c.name.text() + ") is dropped");
    }
  }

  void checkPlaceholders(const CDefCommand& c) {
    if (!c.fmt.present()) return;
    // Two views of the template: fmt is what the loader keeps after cutting, full is what the file
    // says. Placeholders are counted in the first, and the second serves to explain why one is
    // missing.
    const std::string fmt = c.fmt.text();
    const std::string full = c.fmt.entry->value;
    std::map<int, int> seen;  // placeholder index -> occurrences in the text the loader keeps
    for (size_t p = fmt.find("<arg"); p != std::string::npos; p = fmt.find("<arg", p + 1)) {
      // Counts exactly one digit followed by ">", so a two-digit placeholder is not counted. The
      // length test comes first and keeps both index reads inside the text.
      if (p + 5 < fmt.size() && fmt[p + 4] >= '0' && fmt[p + 4] <= '9' && fmt[p + 5] == '>') ++seen[fmt[p + 4] - '0'];
    }
    const int declared = static_cast<int>(c.argTypes.size());
    for (const auto& [k, n] : seen) {
      std::string ph = "<arg" + std::to_string(k) + ">";
      // Tested before the count, so an undeclared placeholder that appears several times gets the
      // one warning that it is sent as written, and none about being filled once.
      if (k >= declared) {
        warning(lineOf(c.fmt, commandLine(c)), c.fmt.key, "placeholder " + ph + " has no declared argument; it is sent as written");
      } else if (n > 1) {
        warning(lineOf(c.fmt, commandLine(c)), c.fmt.key, "placeholder " + ph + " appears " + std::to_string(n) + " times; only the first is filled");
      }
    }
    for (int k = 0; k < declared; ++k) {
      if (seen.count(k)) continue;
      std::string ph = "<arg" + std::to_string(k) + ">";
      // In a template of 70 characters with the second argument's placeholder at position 60, the
      // kept 63 end in "<ar". It is therefore not in seen, but full still has it, and the message
      // names the cut as the cause.
      std::string where = full.find(ph) != std::string::npos ? " (it lies beyond the 63 characters that are read)" : "";
      warning(lineOf(c.argTypes[static_cast<size_t>(k)], commandLine(c)), c.argTypes[static_cast<size_t>(k)].key,
              "argument " + std::to_string(k + 1) + " has no placeholder " + ph + " in " + c.fmt.key + where +
              "; its value is never written");
    }
  }

  /// A template whose text, with every value at its shortest, does not fit one report: the library
  /// refuses every call of the command.
  void checkTemplateFits(const CDefCommand& c) {
    // Works out a lower bound: literal bytes count as they are, each filled placeholder as its
    // shortest value, plus the "#". "SET " followed by one double placeholder gives 1 + 4 + 4 = 9.
    // A template of 59 literal characters gives 60 and just fits; one of 60 gives 61 and is told.
    if (!c.fmt.present()) return;
    const std::string fmt = c.fmt.text();
    size_t at[4] = {};
    size_t shortest[4] = {};
    bool filled[4] = {};
    for (size_t k = 0; k < c.argTypes.size() && k < 4; ++k) {
      const int32_t code = c.typeAt(k);
      if (code == TYPE_UNKNOWN) continue;  // its placeholder is sent as written
      // find gives the first occurrence, which is the one that is filled. A repeat of the same
      // placeholder is not in at[] and so counts below as six literal bytes.
      at[k] = fmt.find("<arg" + std::to_string(k) + ">");
      // filled[k] stays false here, which keeps the npos in at[k] from being used as a position.
      if (at[k] == std::string::npos) continue;
      filled[k] = true;
      shortest[k] = code == TYPE_DOUBLE ? 4 : code == TYPE_CHAR_STRING ? 0 : 1;  // "0.00", "", "0"
    }
    size_t length = 1;  // the "#"
    for (size_t i = 0; i < fmt.size();) {
      size_t k = 0;
      while (k < 4 && !(filled[k] && at[k] == i)) ++k;
      if (k < 4) {
        length += shortest[k];
        // A placeholder with its one digit is six characters long, so the walk jumps over all of
        // it; anything else moves it on by one byte.
        i += 6;
      } else {
        ++length;
        ++i;
      }
    }
    if (length > REPORT_TEXT_MAX) {
      warning(lineOf(c.fmt, commandLine(c)), c.fmt.key, "every text of this template is at least " + std::to_string(length) +
                             " bytes with its \"#\" (each value at its shortest); a report carries " +
                             std::to_string(REPORT_TEXT_MAX) + ", so every call is refused");
    }
  }

  /// Keys of the two sections that the loader never asks for.
  void checkUnreadKeys() {
    // The names must be written here in lower case, because the file's keys are lowered before the
    // lookup.
    static const std::set<std::string> TARGET_KEYS = {"name", "vid", "pid", "cmd_cnt"};
    if (const CIniSection* t = defs.ini.section("TARGET")) {
      for (const auto& e : t->entries) {
        if (!TARGET_KEYS.count(lowerCase(e.key))) warning(e.line, e.key, "unknown key in [TARGET]; never read");
      }
    }
    // Our own section: the link's pacing, "default" (as without the key) or "fast".
    if (const CIniSection* l = defs.ini.section("LINK")) {
      for (const auto& e : l->entries) {
        if (lowerCase(e.key) != "pacing") {
          // The key's name is matched in any case of letters, but its value is not: "Fast" gets
          // the warning below.
          warning(e.line, e.key, "unknown key in [LINK]; never read");
        } else if (e.value != "fast" && e.value != "default") {
          warning(e.line, e.key, quoted(e.value) + " is neither fast nor default; the default pacing is used");
        }
      }
    }
    const CIniSection* s = defs.ini.section("COMMANDS");
    if (s == nullptr) return;
    std::set<int> beyond;
    for (const auto& e : s->entries) {
      std::string key = lowerCase(e.key);
      int index = -1;
      std::string field;
      if (!splitCommandKey(key, index, field)) {
        warning(e.line, e.key, "unknown key in [COMMANDS]; never read");
        continue;
      }
      // Rebuilds the key as the loader would ask for it and compares. cmd_7_id splits into index 7
      // and field id, is rebuilt as cmd_007_id, and is told as never read because the two differ.
      // Letter case plays no part, since key is already lowered.
      std::string canonical = indexPrefix(index) + "_" + field;
      if (key != canonical) {
        warning(e.line, e.key, "never read: the key of command " + std::to_string(index) + " is written " + canonical);
      } else if (index >= defs.count) {
        // Gathered in a set so that the many keys past the count give one warning. The set is
        // ordered, so its two ends are the lowest and the highest index.
        beyond.insert(index);
      }
    }
    if (!beyond.empty()) {
      int lo = *beyond.begin();
      int hi = *beyond.rbegin();
      std::string range = lo == hi ? indexPrefix(lo) : indexPrefix(lo) + " to " + indexPrefix(hi);
      // A negative count reads no commands, just as 0 does, so the message gives it as 0.
      const int32_t counted = defs.count < 0 ? 0 : defs.count;
      warning(lineOf(defs.cmdCnt, sectionLine("TARGET")), defs.cmdCnt.key, (defs.cmdCnt.present() ? "counts " : "absent, so the loader counts ") +
                               std::to_string(counted) + " command" + (counted == 1 ? "" : "s") +
                               ", but the file has keys for " + range + (lo == hi ? " too; it is" : " too; they are") +
                               " never read");
    }
  }

  /// cmd_<digits>_<name|id|fmt|argK_type>; false for anything else.
  static bool splitCommandKey(const std::string& key, int& index, std::string& field) {
    // Expects the key in lower case already. Both results are written as the parts are recognised,
    // so after a false return index and field may hold leftovers and must not be used.
    if (key.rfind("cmd_", 0) != 0) return false;
    size_t p = 4;
    size_t d = p;
    while (p < key.size() && key[p] >= '0' && key[p] <= '9') ++p;
    // At most nine digits are let through, so stoi gets no more than 999999999 and cannot throw
    // for being out of range.
    if (p == d || p >= key.size() || key[p] != '_' || p - d > 9) return false;
    index = std::stoi(key.substr(d, p - d));
    field = key.substr(p + 1);
    if (field == "name" || field == "id" || field == "fmt") return true;
    // "arg", one digit and "_type" make nine characters. The size is tested first, which makes the
    // look at field[3] valid.
    return field.size() == 9 && field.rfind("arg", 0) == 0 && field[3] >= '0' && field[3] <= '9' &&
           field.substr(4) == "_type";
  }

  void checkNames() {
    // Groups the records of byId by name. Each list keeps byId's order, and that order carries
    // meaning below: the last record is told as the one a lookup by name gives, the first as the
    // one the impersonator binds. The pointers stay valid because the definitions are not changed
    // during the check.
    std::map<std::string, std::vector<const CDefCommand*>> byName;
    for (const auto& [id, pos] : defs.byId) {
      if (defs.commands[pos].name.present()) byName[defs.commands[pos].name.text()].push_back(&defs.commands[pos]);
    }
    // Without a target name or a matching model this is null, and the remark about the
    // impersonator is left out, since it concerns the model's own commands.
    const auto* model = defs.targetName.present() ? modelCommands(defs.targetName.text()) : nullptr;
    for (const auto& [name, records] : byName) {
      if (records.size() < 2) continue;
      std::string ids;
      for (const auto* r : records) ids += (ids.empty() ? "" : ", ") + std::to_string(r->idValue) + " (" + r->prefix + ")";
      std::string message = "name " + quoted(name) + " is carried by ids " + ids + "; a lookup by name gives " +
                            std::to_string(records.back()->idValue);
      if (model) {
        for (const auto& mc : *model) {
          if (name == mc.name) message += ", the impersonator binds " + std::to_string(records.front()->idValue);
        }
      }
      warning(lineOf(records.back()->name, commandLine(*records.back())), records.back()->name.key, message);
    }
  }

  void checkModel() {
    if (!defs.targetName.present()) return;
    const std::string target = defs.targetName.text();
    const auto* model = modelCommands(target);
    if (model == nullptr) return;
    for (const auto& mc : *model) {
      // From here each command of the model takes one of two ways: unbound, it gets a warning and
      // the loop goes on; bound, its declared arguments are held against the cells that the
      // sending method passes.
      const CDefCommand* rec = defs.bindingFor(mc.name);
      if (rec == nullptr) {
        // The impersonator refuses a method whose command is unbound; it never sends id 0 in its place.
        std::string effect = *mc.sentBy == '\0' ? "no method sends it, it only takes part in binding"
                                                 : std::string(mc.sentBy) + " is refused";
        const std::string why = defs.whyAbsent(mc.name);
        // Told where the name stands when the file has it (a dropped record, a key past cmd_cnt).
        int line = sectionLine("COMMANDS");
        // Looks for a dropped record of the same name so that the warning lands where the user
        // wrote it. If none is found, line keeps the section's own line.
        for (const auto& c : defs.commands) {
          if (!c.kept && c.name.present() && c.name.text() == mc.name) line = lineOf(c.name, line);
        }
        warning(line, "[COMMANDS]", target + " command " + mc.name + " is missing; " + effect + (why.empty() ? "" : " (" + why + ")"));
        continue;
      }
      // An empty sentBy marks a command that no method sends, so there is no call whose arguments
      // could disagree with the declaration.
      if (*mc.sentBy == '\0') continue;
      const size_t declared = rec->argTypes.size();
      const size_t passed = mc.cells.size();
      // Told at the first argument too many: with three declared and two passed that is
      // argTypes[2]. The opposite case, fewer declared than passed, is not told here, and the loop
      // below then compares just the declared ones.
      if (declared > passed) {
        error(lineOf(rec->argTypes[passed], commandLine(*rec)), rec->argTypes[passed].key, std::string(mc.name) + " declares " + std::to_string(declared) +
                                           " arguments but " + mc.sentBy + " passes " + std::to_string(passed) +
                                           "; every call is refused");
      }
      for (size_t k = 0; k < declared && k < passed; ++k) {
        int32_t code = rec->typeAt(k);
        // checkCommand has already told an unknown type as an error, so it is passed over here and
        // does not get a second one.
        if (code == TYPE_UNKNOWN || typeReadsCell(code, mc.cells[k])) continue;
        error(lineOf(rec->argTypes[k], commandLine(*rec)), rec->argTypes[k].key, std::string(mc.name) + " argument " + std::to_string(k + 1) + " is " + typeName(code) +
                                      ", but " + mc.sentBy + " passes " + cellDescription(mc.cells[k]));
      }
    }
  }

  static std::string lowerCase(std::string s) {
    for (auto& ch : s) ch = lowerAscii(ch);
    return s;
  }

  const std::string& file;
  const CDefinitions& defs;
  std::vector<CProblem> problems;
};

}  // namespace

int commandCheck(CArgs& args) {
  if (args.wantsHelp()) {
    std::puts(
        "usage: cuifctl check FILE.ini [--strict] [--json]\n"
        "\n"
        "Lints a command-definition file without opening any device. Every problem is printed as a\n"
        "compiler prints it, FILE:LINE: error: KEY: message (or warning:), errors first, followed by a\n"
        "one-line summary that names the file read. A simulated CU's scenario file (vid sim) is read by\n"
        "the simulator's own reader, and its first bad line is told as SCENARIO:LINE: error: message.\n"
        "\n"
        "  error    the loader refuses the file, or a command cannot work: missing keys, unknown argument\n"
        "           types, dropped duplicate ids, a vid that picks no transport, hexadecimal ids out of\n"
        "           range, a missing or bad scenario file, a model's method that cannot call its command,\n"
        "           a section header without its \"]\" (told once; the rest is checked as if it were there)\n"
        "  warning  it works, but is probably not meant: a model's command name that is absent, values cut\n"
        "           at 63 characters or at a NUL byte, a \";\" after a value, names carried by several ids,\n"
        "           placeholders without arguments and arguments without placeholders, keys never read,\n"
        "           a template whose text can never fit one report (60 bytes with its \"#\")\n"
        "\n"
        "  --strict   warnings fail the check too\n"
        "  --json     one JSON document: the file, the path read, every problem (file, line, severity,\n"
        "             key, message), the counts and what the library gets\n"
        "\n"
        "Argument numbers count from 1 (argument 1 is <arg0>). Exit status: 0 no errors (and with --strict\n"
        "no warnings), 1 otherwise, 2 bad usage or an unreadable file.");
    return 0;
  }
  const bool strict = args.flag("--strict");
  const bool json = args.flag("--json");
  std::string file;
  if (!args.positional(file, "FILE.ini") || !args.noMore()) return EXIT_USAGE;
  if (json) keepOutputForJson();
  // What the library gets, and the same read with any unclosed header closed, to check the rest.
  CDefinitions defs;
  CDefinitions recovered;
  std::string err;
  // The second load is skipped if the first fails, so err belongs to the load that failed.
  if (!defs.load(file, err) || !recovered.load(file, err, true)) {
    std::fprintf(stderr, "cuifctl check: %s\n", err.c_str());
    return EXIT_USAGE;
  }
  std::vector<CProblem> problems = CChecker(file, recovered).run();
  // Errors first; then the definition file's in line order, then the scenario's.
  std::stable_sort(problems.begin(), problems.end(), [&file](const CProblem& a, const CProblem& b) {
    // Compares the enum's values, so Error must stay declared before Warning for errors to come
    // first.
    if (a.severity != b.severity) return a.severity < b.severity;
    if ((a.file == file) != (b.file == file)) return a.file == file;
    return a.line < b.line;
  });
  size_t errors = 0;
  for (const auto& p : problems) errors += p.severity == Severity::Error ? 1 : 0;
  // Holds because there are two severities; a third would be counted among the warnings here.
  const size_t warnings = problems.size() - errors;
  const size_t kept = defs.byId.size();
  const std::string target = defs.targetName.present() ? defs.targetName.text() : "(none)";
  const bool hasModel = modelCommands(target) != nullptr;
  const std::string read = fullPathOf(file);
  // Warnings alone leave the status at success unless --strict is given. Both output forms return
  // this same status, and the JSON field passed is derived from it.
  const int status = errors > 0 || (strict && warnings > 0) ? EXIT_FAILED : EXIT_OK;
  if (json) {
    std::string o = "{\"file\":" + jsonString(file) + ",\"read\":" + jsonString(read) + ",\"problems\":[";
    for (size_t i = 0; i < problems.size(); ++i) {
      const CProblem& p = problems[i];
      // The line break before each object puts every problem on a line of its own and is plain
      // whitespace to a JSON parser.
      o += std::string(i ? "," : "") + "\n{\"file\":" + jsonString(p.file) + ",\"line\":" + std::to_string(p.line) +
           ",\"severity\":\"" + (p.severity == Severity::Error ? "error" : "warning") + "\",\"key\":" +
           (p.key.empty() ? "null" : jsonString(p.key)) + ",\"message\":" + jsonString(p.message) + "}";
    }
    o += "],\n\"errors\":" + std::to_string(errors) + ",\"warnings\":" + std::to_string(warnings) + ",\"target\":" +
         (defs.targetName.present() ? jsonString(target) : "null") + ",\"model\":" + (hasModel ? jsonString(target) : "null") +
         ",\"commands\":" + std::to_string(kept) + ",\"vid\":" + jsonString(defs.vid.text()) + ",\"pid\":" +
         jsonString(defs.pid.text()) + ",\"loads\":" + (defs.loaderOk() ? "true" : "false") + ",\"passed\":" +
         (status == EXIT_OK ? "true" : "false") + "}\n";
    cuiftools::writeOutput(o);
    return status;
  }
  std::string out;
  for (const auto& p : problems) {
    out += p.file + ":" + std::to_string(p.line) + ": " + (p.severity == Severity::Error ? "error" : "warning") + ": " +
           (p.key.empty() ? "" : p.key + ": ") + p.message + "\n";
  }
  auto count = [](size_t n, const char* what) { return std::to_string(n) + " " + what + (n == 1 ? "" : "s"); };
  // Names just the counts that are not zero: two errors and one warning give "2 errors, 1
  // warning", one warning alone gives "1 warning".
  std::string found = problems.empty() ? "no problems"
                      : errors == 0   ? count(warnings, "warning")
                      : warnings == 0 ? count(errors, "error")
                                      : count(errors, "error") + ", " + count(warnings, "warning");
  out += file + ": " + found + "; target " + target + " (" + (hasModel ? target : "no model") + "), " +
         std::to_string(kept) + " command" + (kept == 1 ? "" : "s") + ", vid " + defs.vid.text() + ", pid " +
         defs.pid.text() + (defs.loaderOk() ? "" : "; the library's loader fails on it, so cuif_init returns 0") +
         "; read " + read + "\n";
  cuiftools::writeOutput(out);
  return status;
}

// Runs the same checks for a caller that has loaded the definitions itself, and drops the
// warnings. The lines look like those of cuifctl check but come in the order of the checks, not
// sorted by line. With vid sim this also opens and reads the scenario file, and an error may then
// name that file instead of the definition file.
std::vector<std::string> definitionErrors(const std::string& file, const CDefinitions& defs) {
  std::vector<std::string> out;
  for (const auto& p : CChecker(file, defs).run()) {
    if (p.severity == Severity::Error)
      out.push_back(p.file + ":" + std::to_string(p.line) + ": error: " + (p.key.empty() ? "" : p.key + ": ") + p.message);
  }
  return out;
}

}  // namespace cuifctl
