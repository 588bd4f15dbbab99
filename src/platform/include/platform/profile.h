// The private-profile (INI) reader, answering as the Windows reader does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

/// Copies the value of key in section of the file at path into out (at most size - 1 characters, always
/// terminated), or def when the file, section or key is absent or the file cannot be read. Returns the
/// number of characters copied. The system's reader on Windows (a bare file name is looked for in the
/// Windows directory), readProfileString elsewhere.
uint32_t getPrivateProfileString(const char* section, const char* key, const char* def, char* out, size_t size,
                                 const char* path);

/// Our own reader, with the same answers, on every platform (a relative path is taken from the current
/// directory).
uint32_t readProfileString(const char* section, const char* key, const char* def, char* out, size_t size,
                           const char* path);

/// Where the system's reader takes a file name from: on Windows a bare name (no folder, no drive) is in the
/// Windows directory; elsewhere, and for any other name, the name as given.
std::string systemProfilePath(const char* path);

/// The whole of the regular file at path into out; false when it cannot be opened or read or is no regular
/// file. What is opened is what is checked, so a FIFO or a device put in the file's place meanwhile is
/// never waited on.
bool readRegularFile(const char* path, std::string& out);

/// One key=value line of a section: the name and the value as the reader gives them (trimmed, one pair of
/// quotes removed, not cut). A line without "=" is a key without a value (hasValue false, value empty).
struct CProfileEntry {
  std::string_view key;
  std::string_view value;
  bool hasValue = true;
  uint32_t line = 0;  // counted from 1 (0 where the reader cannot tell)
};

/// One section header as written, and the lines below it up to the next header.
struct CProfileSection {
  std::string_view name;
  uint32_t line = 0;
  std::vector<CProfileEntry> entries;  // file order, repeated keys and keys without a value too
};

/// A line that opens a section header and never closes it: no header (its lines stay in the section before).
struct CProfileUnclosed {
  uint32_t line = 0;
  std::string_view text;  // the line, trimmed
};

/// What a loader asks of a definition file: a key at a time, or a section's lines at once where the
/// reader vouches that they give its answers. Both readers below are one.
class CProfileSource {
 public:
  /// getPrivateProfileString(section, key, def, out, size, path)'s answer for the file.
  virtual uint32_t get(const char* section, const char* key, const char* def, char* out, size_t size) const = 0;
  /// Every line of the section's first occurrence in file order, when the answer get gives for a key is
  /// the first of these lines whose key equals it letter case aside (its value cut at a NUL and to the
  /// buffer; the default where that line has no value, or where no line has the key): a loader then reads
  /// the section in one pass. nullptr where the reader cannot vouch for that, and get is the way.
  virtual const std::vector<CProfileEntry>* batch(const char* section) const = 0;
  /// The names of the section's keys in file order: every key for which get can give anything but the
  /// default is among them (on Windows a character outside ASCII shows as 0x7F).
  virtual std::vector<std::string_view> keyNames(const char* section) const = 0;

 protected:
  ~CProfileSource() = default;
};

/// Which file a name means: the one the system's reader would read, or the name as given.
enum class ProfilePath { AsTheSystemTakesIt, AsGiven };

/// One reading of an INI file with our reader: every later question is answered from memory, with the
/// answers readProfileString gives for the file as it was when read. A file that cannot be read answers
/// as absent.
class CProfileFile final : public CProfileSource {
 public:
  explicit CProfileFile(const char* path, ProfilePath where = ProfilePath::AsTheSystemTakesIt);
  /// How text already in memory reads. With recover, a header without its "]" opens its section all the
  /// same (what its writer meant), so that a tool can check the rest of the file.
  struct FromText {};
  CProfileFile(FromText, std::string text, bool recover = false);
  ~CProfileFile();
  CProfileFile(const CProfileFile&) = delete;
  CProfileFile& operator=(const CProfileFile&) = delete;

  /// Whether the file could be read (a file that cannot answers every key as absent).
  bool readable() const;
  /// readProfileString's answer for this file.
  uint32_t get(const char* section, const char* key, const char* def, char* out, size_t size) const override;
  /// entries(section): this reader's answers are its lines.
  const std::vector<CProfileEntry>* batch(const char* section) const override;
  std::vector<std::string_view> keyNames(const char* section) const override;
  /// Every line of the section's first occurrence in file order, repeated keys and keys without a value
  /// too (get answers with the first); empty when the section is absent. Valid while this object lives.
  const std::vector<CProfileEntry>& entries(const char* section) const;
  /// The section get reads for name (its first occurrence), or nullptr.
  const CProfileSection* section(const char* name) const;
  /// The line get answers key of section with: the first of the key in that section, with a value or
  /// without (then get gives the default); nullptr when none.
  const CProfileEntry* find(std::string_view section, std::string_view key) const;
  /// Every header in file order, a repeated one again, each with its lines.
  size_t sectionCount() const;
  const CProfileSection& sectionAt(size_t i) const;
  /// The header lines without a closing "]", in file order.
  const std::vector<CProfileUnclosed>& unclosedHeaders() const;
  /// Name comparisons made so far, reading included: the work, which grows as n log n in the file's lines.
  uint64_t comparisons() const;

 private:
  struct Contents;
  std::unique_ptr<Contents> contents;
};

/// How a CProfileReader came by its answers.
struct CProfileReaderStats {
  uint64_t sectionReads = 0;  // listings of a whole section asked of the system
  uint64_t keyReads = 0;      // single keys asked of the system
};

/// The library's reader for a loader that asks many keys of one file: getPrivateProfileString's answers,
/// with the cost of one reading. On Windows the answers are the system's: each section asked is listed
/// once by the system and a key answered from that listing wherever the listing shows beyond doubt what
/// the system answers for it (plain text); any other key is asked of the system itself. Elsewhere one
/// reading by our reader.
class CProfileReader final : public CProfileSource {
 public:
  explicit CProfileReader(const char* path);
  ~CProfileReader();
  CProfileReader(const CProfileReader&) = delete;
  CProfileReader& operator=(const CProfileReader&) = delete;

  /// getPrivateProfileString(section, key, def, out, size, path)'s answer.
  uint32_t get(const char* section, const char* key, const char* def, char* out, size_t size) const override;
  /// Elsewhere our reader's lines; on Windows the system's listing of the section where it shows beyond
  /// doubt every answer (a complete listing of plain names and plain values), else nullptr.
  const std::vector<CProfileEntry>* batch(const char* section) const override;
  /// Valid while this lives.
  std::vector<std::string_view> keyNames(const char* section) const override;
  const CProfileReaderStats& stats() const;

 private:
  struct State;
  std::unique_ptr<State> state;
};

}  // namespace platform
