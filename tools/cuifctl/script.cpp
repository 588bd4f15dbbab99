// Parsing cuifctl scripts: every line is checked, and its arguments converted to the types it needs,
// before anything is sent.
#include "script.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "eventinfo.h"

namespace cuifctl {

namespace {

// Accepts the text only when all of it is one number within lo to hi, both inclusive. On failure
// out keeps its old value. Hexadecimal is read as a magnitude, not as a bit pattern: with 32-bit
// bounds 0xFFFFFFFF is 4294967295 and refused, so minus one has to be written -1 or -0x1.
bool parseInteger(const std::string& text, int64_t lo, int64_t hi, int64_t& out) {
  if (text.empty()) return false;
  // strtoll sets errno on overflow but never clears it, so a value left by an earlier call would
  // make a good number look bad.
  errno = 0;
  char* end = nullptr;
  // Decimal, or hexadecimal with 0x; never octal, so 080 is eighty.
  size_t digits = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  // The prefix is looked for after the sign, so -0x10 gives digits = 1, base 16 and the value -16.
  int base = text.compare(digits, 2, "0x") == 0 || text.compare(digits, 2, "0X") == 0 ? 16 : 10;
  long long v = std::strtoll(text.c_str(), &end, base);
  // In order: overflow of long long, no digits at all ("abc", "-"), text left after the number
  // ("12x", or "0x", where reading stops at the x), and the caller's range.
  if (errno != 0 || end == text.c_str() || *end != '\0' || v < lo || v > hi) return false;
  out = v;
  return true;
}

// Matches whole words without regard to case. Any other text, 2 included, is refused and leaves
// out as it was.
bool parseBool(const std::string& text, uint8_t& out) {
  static const char* const YES[] = {"1", "true", "on", "yes"};
  static const char* const NO[] = {"0", "false", "off", "no"};
  for (const char* y : YES) {
    if (equalsIgnoreCase(text, y)) {
      out = 1;
      return true;
    }
  }
  for (const char* n : NO) {
    if (equalsIgnoreCase(text, n)) {
      out = 0;
      return true;
    }
  }
  return false;
}

// Builds the type list quoted in the argument count error, such as "a, b" for two types.
std::string signatureOf(const CDefCommand& def) {
  std::string s;
  for (size_t k = 0; k < def.argTypes.size(); ++k) s += std::string(k ? ", " : "") + typeName(def.typeAt(k));
  return s.empty() ? "no arguments" : s;
}

std::string signatureOf(const CMethod& m) {
  std::string s;
  for (size_t k = 0; k < m.params.size(); ++k) s += std::string(k ? ", " : "") + paramName(m.params[k]);
  return s.empty() ? "no arguments" : s;
}

// Needs step.def set. The count is checked first, so that argument k and declared type k always
// belong together in the loop below.
bool parseCommandArgs(CStep& step, std::string& err) {
  const CDefCommand& def = *step.def;
  if (step.args.size() != def.argTypes.size()) {
    err = step.name + " takes " + std::to_string(def.argTypes.size()) + " argument" +
          (def.argTypes.size() == 1 ? "" : "s") + " (" + signatureOf(def) + "), not " + std::to_string(step.args.size());
    return false;
  }
  // Values are stored by argument position, not packed by type: for an int followed by a double,
  // ints[0] and doubles[1] are filled and the other slots stay zero. argumentPointers relies on
  // the same layout.
  for (size_t k = 0; k < step.args.size(); ++k) {
    const std::string& a = step.args[k];
    int64_t v = 0;
    switch (def.typeAt(k)) {
      case TYPE_INT:
        if (!parseInteger(a, INT32_MIN, INT32_MAX, v)) {
          err = step.name + " argument " + std::to_string(k + 1) + ": \"" + a + "\" is not a 32-bit integer";
          return false;
        }
        step.ints[k] = static_cast<int32_t>(v);
        break;
      case TYPE_DOUBLE: {
        char* end = nullptr;
        double d = std::strtod(a.c_str(), &end);
        // With no number to read, strtod leaves end at the start, so the test for left-over text
        // catches that too, except for an empty argument, which needs its own test. isfinite
        // refuses "inf", "nan" and overflow such as 1e999.
        if (a.empty() || *end != '\0' || !std::isfinite(d)) {
          err = step.name + " argument " + std::to_string(k + 1) + ": \"" + a + "\" is not a number";
          return false;
        }
        step.doubles[k] = d;
        break;
      }
      case TYPE_BOOL:
        if (!parseBool(a, step.bools[k])) {
          err = step.name + " argument " + std::to_string(k + 1) + ": \"" + a + "\" is not a bool (0/1, true/false, on/off)";
          return false;
        }
        break;
      default:  // char_string: the text as written; an unknown type is never read by the library
        break;
    }
  }
  return true;
}

// The counterpart of parseCommandArgs for step.method, which must be set. The values are appended
// to methodArgs, so the step has to come in with that list empty.
bool parseMethodArgs(CStep& step, std::string& err) {
  const CMethod& m = *step.method;
  if (step.args.size() != m.params.size()) {
    err = step.name + " takes " + std::to_string(m.params.size()) + " argument" + (m.params.size() == 1 ? "" : "s") +
          " (" + signatureOf(m) + "), not " + std::to_string(step.args.size());
    return false;
  }
  for (size_t k = 0; k < step.args.size(); ++k) {
    int64_t lo = 0;
    int64_t hi = 0;
    paramRange(m.params[k], lo, hi);
    int64_t v = 0;
    uint8_t b = 0;
    // The bool reading applies only where the integer reading fails. "true" and "on" become -1,
    // the VARIANT_BOOL true, while "1" is also an integer and stays 1.
    if (m.params[k] == Param::Short && parseBool(step.args[k], b) && !parseInteger(step.args[k], lo, hi, v)) {
      v = b ? -1 : 0;  // a VARIANT_BOOL switch written as true/false
    } else if (!parseInteger(step.args[k], lo, hi, v)) {
      err = step.name + " argument " + std::to_string(k + 1) + ": \"" + step.args[k] + "\" is not a " +
            paramName(m.params[k]) + " (" + std::to_string(lo) + " to " + std::to_string(hi) + ")";
      return false;
    }
    step.methodArgs.push_back(static_cast<int32_t>(v));
  }
  return true;
}

// The upper limit is 24 hours in milliseconds, which also keeps the cast to int in range. ms is
// written only on success.
bool parseMs(const std::string& text, const char* what, int& ms, std::string& err) {
  int64_t v = 0;
  if (!parseInteger(text, 0, 86400000, v)) {
    err = std::string(what) + ": \"" + text + "\" is not a time in milliseconds";
    return false;
  }
  ms = static_cast<int>(v);
  return true;
}

}  // namespace

// Help text only: the parser compares the words itself and does not read this table. The 10000 in
// the wait entry is plain text, so it has to be changed along with WAIT_DEFAULT_MS.
const std::vector<CStatement>& statements() {
  static const std::vector<CStatement> table = {
      {"wait", "EVENT [MS]", "wait for an event by code or name, 10000 ms unless given"},
      {"sleep", "MS", "let time pass while events print"},
      {"raw", "TEXT", "send TEXT to the CU as it is (cuif_sendText), e.g. BP,1,2#"},
      {"echo", "TEXT", "print a note"},
      {"flush", "", "cuif_flush: forget remembered settings, resend SMD,7#"},
      {"quit", "", "end"},
  };
  return table;
}

// A quote groups only at the start of a word; inside an unquoted word it is an ordinary character.
// A closing quote ends the word even with no blank after it, so "a"b gives two words, and "" gives
// one empty word. Carriage return counts as a blank, so lines ending in CRLF parse the same.
bool splitWords(const std::string& line, std::vector<std::string>& words, std::string& err) {
  words.clear();
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    if (i >= line.size()) break;
    std::string w;
    if (line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char c = line[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        // A backslash escapes only a quote or another backslash, and the escaped character is
        // consumed here so that it cannot close the word: "a\"b" gives a"b. Before any other
        // character the backslash is kept.
        if (c == '\\' && i < line.size() && (line[i] == '"' || line[i] == '\\')) c = line[i++];
        w.push_back(c);
      }
      if (!closed) {
        err = "unterminated quote";
        return false;
      }
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') w.push_back(line[i++]);
    }
    words.push_back(w);
  }
  return true;
}

namespace {

/// The line from position from on, without the blanks around it.
std::string restOfLine(const std::string& line, size_t from) {
  size_t p = line.find_first_not_of(" \t", from);
  std::string rest = p == std::string::npos ? "" : line.substr(p);
  while (!rest.empty() && (rest.back() == '\r' || rest.back() == ' ' || rest.back() == '\t')) rest.pop_back();
  return rest;
}

// Returns true with out empty for a blank or comment line, and fills out only once the whole step
// has been parsed. The script's own words are tried first, then the definition file, then the
// methods, so a command sharing a statement's word cannot be reached from a script. err may still
// hold raw bytes here; parseStep escapes them.
bool parseStepText(const std::string& line, int lineNo, const CDefinitions& defs, std::optional<CStep>& out,
                   std::string& err) {
  out.reset();
  // A raw text is taken before the line is split into words: its quotes are the CU's, not the script's.
  const size_t first = line.find_first_not_of(" \t");
  // The character after the word is tested so that a longer name starting with "raw" is not taken
  // for it. The size test comes first, as a line ending right after "raw" has no such character.
  if (first != std::string::npos && line.compare(first, 3, "raw") == 0 &&
      (first + 3 == line.size() || line[first + 3] == ' ' || line[first + 3] == '\t' || line[first + 3] == '\r')) {
    CStep step;
    step.kind = CStep::Raw;
    step.line = lineNo;
    step.name = restOfLine(line, first + 3);
    std::string problem = rawTextProblem(step.name);
    if (!problem.empty()) {
      err = "raw: " + (step.name.empty() ? std::string("no text given") : "\"" + step.name + "\" " + problem);
      return false;
    }
    out = std::move(step);
    return true;
  }
  std::vector<std::string> words;
  if (!splitWords(line, words, err)) return false;
  // Only a '#' that starts the first word makes a comment; later ones belong to the arguments.
  // Indexing is valid even for an empty quoted word, where [0] yields the terminating null.
  if (words.empty() || words[0][0] == '#') return true;
  CStep step;
  step.line = lineNo;
  step.name = words[0];
  step.args.assign(words.begin() + 1, words.end());
  const std::string& w = words[0];
  if (w == "wait") {
    step.kind = CStep::Wait;
    if (step.args.empty() || step.args.size() > 2) {
      err = "wait takes an event (code or name) and an optional time in milliseconds";
      return false;
    }
    if (!eventCodeFromText(step.args[0], step.code)) {
      err = "wait: \"" + step.args[0] + "\" is no event code or name (see cuifctl events)";
      return false;
    }
    // The default goes in first, and parseMs replaces it only when a second argument is given.
    step.ms = WAIT_DEFAULT_MS;
    if (step.args.size() == 2 && !parseMs(step.args[1], "wait", step.ms, err)) return false;
  } else if (w == "sleep") {
    step.kind = CStep::Sleep;
    if (step.args.size() != 1) {
      err = "sleep takes a time in milliseconds";
      return false;
    }
    if (!parseMs(step.args[0], "sleep", step.ms, err)) return false;
  } else if (w == "echo") {
    step.kind = CStep::Echo;
    // The text is taken from the line rather than from the split words, so its quotes and inner
    // spacing are printed as written.
    step.name = restOfLine(line, line.find_first_not_of(" \t") + w.size());
  } else if (w == "flush" || w == "quit") {
    step.kind = w == "flush" ? CStep::Flush : CStep::Quit;
    if (!step.args.empty()) {
      err = w + " takes no argument";
      return false;
    }
  } else if (const CDefCommand* def = defs.byNameLookup(w)) {
    step.kind = CStep::Command;
    step.def = def;
    if (!parseCommandArgs(step, err)) return false;
  } else if (const CMethod* m = findMethod(w)) {
    step.kind = CStep::Method;
    step.method = m;
    if (!parseMethodArgs(step, err)) return false;
  } else if (std::string why = defs.whyAbsent(w); !why.empty()) {
    err = "\"" + w + "\" is no command here: " + why;
    return false;
  } else {
    err = "\"" + w + "\" is neither a command of the definition file nor a method of the older interface";
    return false;
  }
  out = std::move(step);
  return true;
}

}  // namespace

// The pointers lead into s itself, so s must stay alive and unchanged until the call that reads
// them is done. The types come from def, not from s.def.
void argumentPointers(const CStep& s, const CDefCommand& def, const void* (&p)[4]) {
  // An argument of a type the library does not know is read as nothing, from zeros that outlive the call.
  static const char UNREAD[8] = {};
  for (size_t k = 0; k < 4; ++k) p[k] = nullptr;
  for (size_t k = 0; k < def.argTypes.size() && k < s.args.size() && k < 4; ++k) {
    switch (def.typeAt(k)) {
      case TYPE_INT: p[k] = &s.ints[k]; break;
      case TYPE_DOUBLE: p[k] = &s.doubles[k]; break;
      case TYPE_BOOL: p[k] = &s.bools[k]; break;
      case TYPE_CHAR_STRING: p[k] = s.args[k].c_str(); break;
      default: p[k] = UNREAD; break;
    }
  }
}

std::string rawTextProblem(const std::string& text) {
  if (text.empty()) return "is empty";
  if (text.back() != '#') return "has no closing '#' (every text to the CU ends in one)";
  // Positions in the message count from 1. The unsigned cast keeps a byte such as 0xE9 from
  // turning negative where char is signed, which would print it with extra F digits.
  for (size_t k = 0; k < text.size(); ++k) {
    const unsigned char c = static_cast<unsigned char>(text[k]);
    if (c < 0x20 || c > 0x7E) {
      char b[96];
      std::snprintf(b, sizeof b, "has the byte 0x%02X at position %zu, outside printable ASCII", c, k + 1);
      return b;
    }
  }
  // The closing '#' counts towards the limit: 60 bytes with it pass, 61 do not.
  if (text.size() > RAW_TEXT_MAX) {
    return "is " + std::to_string(text.size()) + " bytes, longer than one report's payload of " +
           std::to_string(RAW_TEXT_MAX);
  }
  return "";
}

std::string printableText(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c <= 0x7E) {
      out.push_back(static_cast<char>(c));
    } else {
      // Room for the backslash, the x, two hex digits and the terminating null. A backslash in the
      // text itself is not escaped, so the result is for reading, not for converting back.
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\x%02X", c);
      out += esc;
    }
  }
  return out;
}

// Unlike parseStep, this does not know the script's statements: a word such as wait is looked up
// as a command or method name. On failure out is left partly filled and must not be used.
bool callStep(const std::string& name, const std::vector<std::string>& args, const CDefinitions& defs, CStep& out,
              std::string& err) {
  // Clears values and methodArgs left from an earlier use of out. name and args must therefore not
  // refer to members of out.
  out = CStep{};
  out.name = name;
  out.args = args;
  bool ok = false;
  if (const CDefCommand* def = defs.byNameLookup(name)) {
    out.kind = CStep::Command;
    out.def = def;
    ok = parseCommandArgs(out, err);
  } else if (const CMethod* m = findMethod(name)) {
    out.kind = CStep::Method;
    out.method = m;
    ok = parseMethodArgs(out, err);
  } else if (std::string why = defs.whyAbsent(name); !why.empty()) {
    err = "\"" + name + "\" is no command here: " + why;
  } else {
    err = "\"" + name + "\" is neither a command of the definition file nor a method of the older interface";
  }
  if (!ok) err = printableText(err);
  return ok;
}

// The error quotes what the line holds, which may be any bytes: it is told with the others escaped, so a
// terminal or a log never receives control characters from a script.
bool parseStep(const std::string& line, int lineNo, const CDefinitions& defs, std::optional<CStep>& out,
               std::string& err) {
  if (parseStepText(line, lineNo, defs, out, err)) return true;
  err = printableText(err);
  return false;
}

}  // namespace cuifctl
