// The definition file as the library reads it: the library's own reader, compiled in, with what the
// loader throws away kept (full value lengths, line numbers, every key present), so the tools can say
// what a file gives and where it goes wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class CProfileFile;
struct CProfileEntry;
}

namespace cuifctl {

/// The longest value the library's reader hands on; longer values arrive cut.
constexpr size_t INI_VALUE_MAX = 63;

struct CIniEntry {
  std::string key;    // as written, trimmed
  std::string value;  // trimmed, one pair of surrounding quotes removed, not cut; up to a NUL byte
  int line = 0;
  bool cutAtNul = false;  // the line held a NUL byte in the value, and the value ends before it
  bool hasValue = true;   // false for a line without "=": the key reads as absent
};

struct CIniSection {
  std::string name;
  int line = 0;
  std::vector<CIniEntry> entries;  // in file order, duplicates included
};

/// A line that starts a section header but has no closing "]": the library reads no section there.
struct CIniUnclosed {
  int line = 0;
  std::string text;  // the line, trimmed
};

class CIniFile {
 public:
  CIniFile();
  ~CIniFile();
  CIniFile(const CIniFile&) = delete;
  CIniFile& operator=(const CIniFile&) = delete;
  /// A moved reading keeps its entries where they were, so what points into it stays good.
  CIniFile(CIniFile&&) noexcept;
  CIniFile& operator=(CIniFile&&) noexcept;

  /// Reads the file; false with err set when it cannot be read. With recover, a header without its "]"
  /// opens its section all the same (what its writer meant), so the rest of the file can be checked.
  bool load(const std::string& path, std::string& err, bool recover = false);
  /// Parses text as if read from a file.
  void parse(const std::string& text, bool recover = false);
  /// The header lines without a closing "]", in file order.
  const std::vector<CIniUnclosed>& unclosedHeaders() const { return unclosed; }

  /// The first section of that name (case-insensitive), or nullptr.
  const CIniSection* section(const std::string& name) const;
  /// The entry the library's reader answers with: the first key of that name (case-insensitive) in the
  /// first section of that name; nullptr when absent.
  const CIniEntry* find(const std::string& section, const std::string& key) const;

  const std::vector<CIniSection>& sections() const { return all; }

  /// The library's reading of the text, which the loader reads.
  const platform::CProfileFile& profile() const { return *file; }
  /// The entry of a line of the library's reading.
  const CIniEntry* entryOf(const platform::CProfileEntry* line) const;

  /// Name comparisons made since the text was read, indexing and lookups included: the work, which grows
  /// as n log n in the file's lines plus log n per lookup.
  uint64_t comparisons() const;
  /// Lookups (section and find) made since the text was read.
  uint64_t lookups() const { return looked; }

 private:
  std::unique_ptr<platform::CProfileFile> file;
  std::vector<CIniSection> all;
  std::vector<CIniUnclosed> unclosed;
  std::vector<const CIniEntry*> atLine;  // the entry of each line, by line number
  std::vector<int32_t> sectionAtLine;   // the section of each header line, by line number; -1 elsewhere
  mutable uint64_t looked = 0;
};

/// Case-insensitive ASCII equality.
bool equalsIgnoreCase(const std::string& a, const std::string& b);
/// ASCII lower case of one character.
char lowerAscii(char c);

}  // namespace cuifctl
