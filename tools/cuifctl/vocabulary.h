// The words a line typed into cuifctl run may use, all taken from the statement table and the definition
// file: what Tab offers at the cursor, and what help prints.
#pragma once

#include <string>
#include <vector>

#include "defs.h"
#include "methods.h"

namespace cuifctl {

/// What may stand at the cursor.
struct CCompletion {
  size_t start = 0;                  // where the word being completed begins in the text left of the cursor
  std::vector<std::string> matches;  // the words that may replace it, in the order to show them
  std::string hint;                  // what the line's first word takes, when no word is offered
};

class CVocabulary {
 public:
  /// withMethods: the file's target selects a model, so there is an impersonator to call methods on.
  CVocabulary(const CDefinitions& defs, const std::string& fileName, bool withMethods);

  /// What completes the last word of before, the text left of the cursor. Words match by prefix in any
  /// letter case and are offered in their own spelling.
  CCompletion complete(const std::string& before) const;
  /// The text help prints: every statement, command and method; or, given a name, what that one takes.
  /// False (with the text saying why) for a name that is none of them.
  bool help(const std::string& name, int width, std::string& text) const;
  /// True for a line that asks for help (help, or help NAME); name is what follows.
  static bool isHelp(const std::string& line, std::string& name);

 private:
  std::string hintFor(const std::string& first) const;

  const CDefinitions& defs;
  std::string fileName;
  bool withMethods = false;
  std::vector<std::string> firstWords;  // statements, help, commands, methods
};

/// A command's argument types, "int int" ("" for none).
std::string argumentTypes(const CDefCommand& def);
/// A method's parameter types, "int int".
std::string argumentTypes(const CMethod& m);

}  // namespace cuifctl
