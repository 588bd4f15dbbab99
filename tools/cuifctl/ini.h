// The definition file as the library reads it: an INI reader with the library reader's rules, which
// also keeps what that reader throws away (full value lengths, line numbers, every key present), so the
// tools can say what a file gives and where it goes wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

  /// Name comparisons made since the text was read, indexing and lookups included: the work, which grows
  /// as n log n in the file's lines plus log n per lookup.
  uint64_t comparisons() const { return compared; }
  /// Lookups (section and find) made since the text was read.
  uint64_t lookups() const { return looked; }

 private:
  struct CNamed {
    std::string lower;  // the name in lower case
    size_t at;          // its place in the file
  };
  using CTable = std::vector<CNamed>;
  int compare(const std::string& a, const std::string& b) const;
  void sortTable(CTable& table) const;
  const CNamed* first(const CTable& table, const std::string& lower) const;

  std::vector<CIniSection> all;
  std::vector<CIniUnclosed> unclosed;
  // Sorted tables, equal names in file order, so that the first of a name is found in log n: a scan per
  // lookup made a check of 10,000 commands take 20 s.
  CTable byName;              // sections by name
  std::vector<CTable> byKey;  // for each section, its entries by key
  mutable uint64_t compared = 0;
  mutable uint64_t looked = 0;
};

/// Case-insensitive ASCII equality.
bool equalsIgnoreCase(const std::string& a, const std::string& b);
/// ASCII lower case of one character.
char lowerAscii(char c);

}  // namespace cuifctl
