// The process-wide registry: command definitions read once per process, and lookups by name and id.
// It holds definitions only; the running system that cuif_init builds from them is the api layer's.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "commands/name_index.h"

class CLoadListener;
namespace platform {
class CProfileSource;
}

/// Argument type codes of the definition file.
enum : int32_t { ARG_UNKNOWN = 0, ARG_INT = 1, ARG_DOUBLE = 2, ARG_CHAR_STRING = 3, ARG_BOOL = 4 };

/// One command definition.
struct CCommandDef {
  std::string name;
  int32_t id = -1;
  int32_t argCount = 0;
  int32_t argTypes[4] = {0, 0, 0, 0};
  std::string fmt;
};

class CCommandRegistry {
 public:
  /// The process-wide registry, created when the library loads (or on first use) and never destroyed.
  static CCommandRegistry& getInstance();

  /// Reads the definition file; true when every expected key was present and every type name known.
  bool load(const char* path);
  /// The same from a reader of the file (path names it, for definitionFolder), each command read told to
  /// listener when there is one. A reader that offers a section's lines at once has them read in one pass.
  bool load(const platform::CProfileSource& file, const char* path, CLoadListener* listener = nullptr);
  void buildNameIndex();
  /// The id bound to the name (the largest id among records of that name), -1 when none (also for null).
  int32_t idFromName(const char* name) const;
  /// The definition stored under id, or nullptr.
  const CCommandDef* findCommand(int32_t id) const;

  /// Tests only: forget everything, as a freshly loaded library would have it. No running system may exist.
  void resetForTesting();

  // Definition fields, written only by the first load.
  bool loaded = false;
  std::map<int32_t, std::unique_ptr<CCommandDef>> commands;
  CNameIndex nameIndex;  // found by the very bytes of a name
  std::string targetName;
  std::string vid;
  std::string pid;
  /// The folder the definition file was read from, made absolute when it was read: a path inside the file
  /// (a simulated CU's scenario or trace) is taken from there, wherever the host runs.
  std::string definitionFolder;
  /// TARGET cmd_cnt as the loader converted it: the indices it read run from 0 below it.
  int32_t commandCount = 0;
  /// [LINK] pacing=fast: the link's opt-in fast pacing. Absent (or any other value): the default pacing.
  bool fastPacing = false;
};

/// The text the private-profile reader gives for an absent key; the loader takes it, and only it, as absent.
inline constexpr char PROFILE_ABSENT[] = "__failed__";
/// Our own section of the definition file and its key; the default rules hold without it.
inline constexpr char SECTION_LINK[] = "LINK";
inline constexpr char KEY_PACING[] = "pacing";
inline constexpr char PACING_DEFAULT[] = "default";
inline constexpr char PACING_FAST[] = "fast";

/// A value read from the definition file holds at most this many characters.
constexpr size_t PROFILE_VALUE_MAX = 63;

/// One read through the private-profile reader: the value, cut to 63 characters, or "__failed__".
void readProfileValue(const char* section, const char* key, std::string& out, const char* path);
namespace platform {
struct CProfileEntry;
}
/// The same, answered by one reader of the file for the whole load.
void readProfileValue(const char* section, const char* key, std::string& out, const platform::CProfileSource& file);

/// The lines that gave one command's values, for a tool that explains a file: nullptr where a key is
/// absent (no line has it, or its line has no value) or where the reader cannot tell which line it was.
struct CCommandLines {
  const platform::CProfileEntry* argTypes[4] = {nullptr, nullptr, nullptr, nullptr};  // the type keys read
  const platform::CProfileEntry* name = nullptr;
  const platform::CProfileEntry* id = nullptr;
  const platform::CProfileEntry* fmt = nullptr;
};

/// Told each step of a load: cuifctl explains a file with the library's own load.
class CLoadListener {
 public:
  /// One command index read, in ascending order: its record as read and the lines of its keys. stored
  /// false: an earlier record holds its id, and this one is dropped. (A listener hears what it wants.)
  virtual void commandRead(int32_t, const CCommandDef&, bool /*stored*/, const CCommandLines&) {}
  /// Indices from to to - 1 have no key at all: each reads as the all-absent record (name and template
  /// "__failed__", id 0), which an earlier index gave already, so each is dropped.
  virtual void absentRead(int32_t /*from*/, int32_t /*to*/) {}
  /// One reason the load's result is false: the key, and why ("missing", an unknown type...). The keys of
  /// the indices told by absentRead are not told one by one.
  virtual void failed(const std::string& /*key*/, const std::string& /*why*/) {}

 protected:
  ~CLoadListener() = default;
};

/// The type code of an argument type name (exact, case-sensitive): ARG_UNKNOWN for any other text.
int32_t argTypeCode(std::string_view name);

/// Decimal conversion of the definition file: white space, optional sign, digits; the rest ignored;
/// no digits gives 0; overflow wraps modulo 2^32.
int32_t parseDecimal(const char* text);
