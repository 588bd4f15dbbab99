// The script language of cuifctl run: one step a line.
//   NAME ARG...       a command of the definition file, its arguments typed by the file
//   Method ARG...     a method of the older interface, called on the impersonator
//   wait EVENT [MS]   wait for an event (code or name), 10000 ms unless given
//   sleep MS          let time pass (events keep printing)
//   raw TEXT          send TEXT to the CU as it is (cuif_sendText), e.g. raw BP,120,80#
//   echo TEXT         print a note
//   flush             cuif_flush
//   quit              end the script
// Blank lines and lines starting with '#' are skipped; "..." groups a text argument with spaces.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "defs.h"
#include "methods.h"

namespace cuifctl {

constexpr int WAIT_DEFAULT_MS = 10000;

struct CStep {
  enum Kind { Command, Method, Wait, Sleep, Echo, Flush, Quit, Raw } kind = Quit;
  int line = 0;
  std::string name;               // command or method name, the event as written, or the text (echo, raw)
  std::vector<std::string> args;  // as written
  // Command: the definition the name gives (its types), and the parsed values.
  const CDefCommand* def = nullptr;
  int32_t ints[4] = {0, 0, 0, 0};
  double doubles[4] = {0, 0, 0, 0};
  uint8_t bools[4] = {0, 0, 0, 0};
  // Method.
  const CMethod* method = nullptr;
  std::vector<int32_t> methodArgs;
  // Wait and sleep.
  int32_t code = 0;
  int ms = 0;
};

/// The pointers cuif_sendToCU reads a typed command's arguments through, by the types def declares (the
/// library reads each by its declared type); null past the step's arguments.
void argumentPointers(const CStep& s, const CDefCommand& def, const void* (&p)[4]);

/// The most bytes one report carries after its id byte, and so the longest raw text.
constexpr size_t RAW_TEXT_MAX = 60;

/// Why cuif_sendText would refuse this text (the rules the library applies), or "" when it would take
/// it: empty, no closing '#', a byte outside printable ASCII, longer than one report's payload.
std::string rawTextProblem(const std::string& text);

/// A statement of the script language, for help and completion: its word, what follows it, what it does.
struct CStatement {
  const char* word;
  const char* args;
  const char* what;
};
/// Every statement word the parser knows, in the order help lists them. A statement added to the parser
/// is added here too, so that help shows it and Tab completes it.
const std::vector<CStatement>& statements();

/// Splits a line into words; "..." keeps spaces and \" \\ inside. False with err on an open quote.
bool splitWords(const std::string& line, std::vector<std::string>& words, std::string& err);
/// The text with every byte outside printable ASCII written as \xNN.
std::string printableText(const std::string& text);
/// A command of the definition file or a method of the older interface, named with its arguments as
/// words: looked up, checked and typed as a script line of those words is (the dashboard's requests).
/// False with err, in printable ASCII.
bool callStep(const std::string& name, const std::vector<std::string>& args, const CDefinitions& defs, CStep& out,
              std::string& err);
/// Parses one line; std::nullopt for a blank or comment line. False with err for a bad line, in printable
/// ASCII (the line's own bytes escaped).
bool parseStep(const std::string& line, int lineNo, const CDefinitions& defs, std::optional<CStep>& out,
               std::string& err);

}  // namespace cuifctl
