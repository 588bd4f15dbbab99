// The command definitions as the library's own loader builds them from a definition file, with the keys
// and lines they came from, for the tools' lint and for typing script arguments.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ini.h"

namespace cuifctl {

enum : int32_t { TYPE_UNKNOWN = 0, TYPE_INT = 1, TYPE_DOUBLE = 2, TYPE_CHAR_STRING = 3, TYPE_BOOL = 4 };

/// The loader's name for a type code, "?" for 0.
const char* typeName(int32_t code);
/// The loader's code for a type name (exact, case-sensitive), 0 when unknown.
int32_t typeCode(const std::string& name);

/// The definition file's decimal conversion: white space, optional sign, digits, the rest ignored;
/// no digits gives 0; overflow wraps modulo 2^32.
int32_t parseDecimal(const std::string& text);

/// One value as the loader reads it: absent, or the text cut to 63 characters.
struct CDefValue {
  std::string key;              // the key the loader asks for
  const CIniEntry* entry = nullptr;  // what answers it, nullptr when absent
  bool present() const;         // false also for a value that really is "__failed__"
  std::string text() const;     // the value as the loader stores it ("__failed__" when absent)
};

struct CDefCommand {
  int index = 0;               // its NNN in the keys
  std::string prefix;          // "cmd_NNN"
  CDefValue name, id, fmt;
  std::vector<CDefValue> argTypes;  // the type keys read, 0 to 4
  int32_t idValue = 0;
  bool kept = false;           // false: dropped, an earlier command has the same id
  int keptIndex = -1;          // for a dropped one, the index of the command that holds the id
  int32_t typeAt(size_t k) const;
};

struct CDefinitions {
  CIniFile ini;
  CDefValue targetName, vid, pid, cmdCnt;
  int32_t count = 0;
  std::vector<CDefCommand> commands;       // index 0 .. count-1, all read, kept or dropped
  std::map<int32_t, size_t> byId;          // id -> position in commands (the kept record)
  std::map<std::string, int32_t> byName;   // name -> largest id, as the library's lookup answers
  bool loadResult = false;                 // what the library's load of the text returned

  /// Reads the file through the loader's steps; false with err set when it cannot be read.
  bool load(const std::string& path, std::string& err, bool recover = false);
  /// Builds from INI text already parsed into ini.
  void build();
  /// The kept record that a lookup by name gives, or nullptr.
  const CDefCommand* byNameLookup(const std::string& nameText) const;
  /// The kept record the impersonators bind a name to (the smallest id), or nullptr.
  const CDefCommand* bindingFor(const std::string& nameText) const;
  /// Why no kept command carries the name although the file names it: its record is dropped (an id
  /// already used) or stands beyond cmd_cnt. Empty when the file does not name it at all.
  std::string whyAbsent(const std::string& nameText) const;
  /// True when every expected key was present and every type known (what the loader returns).
  bool loaderOk() const;
};

}  // namespace cuifctl
