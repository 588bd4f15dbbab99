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

/// One key=value line of a section: the name and the value as the reader gives them (trimmed, one pair of
/// quotes removed, not cut). A line without "=" is a key without a value (hasValue false, value empty).
struct CProfileEntry {
  std::string_view key;
  std::string_view value;
  bool hasValue = true;
};

/// Which file a name means: the one the system's reader would read, or the name as given.
enum class ProfilePath { AsTheSystemTakesIt, AsGiven };

/// One reading of an INI file with our reader: every later question is answered from memory, with the
/// answers readProfileString gives for the file as it was when read. A file that cannot be read answers
/// as absent.
class CProfileFile {
 public:
  explicit CProfileFile(const char* path, ProfilePath where = ProfilePath::AsTheSystemTakesIt);
  ~CProfileFile();
  CProfileFile(const CProfileFile&) = delete;
  CProfileFile& operator=(const CProfileFile&) = delete;

  /// readProfileString's answer for this file.
  uint32_t get(const char* section, const char* key, const char* def, char* out, size_t size) const;
  /// Every line of the section's first occurrence in file order, repeated keys and keys without a value
  /// too (get answers with the first); empty when the section is absent. Valid while this object lives.
  const std::vector<CProfileEntry>& entries(const char* section) const;

 private:
  struct Contents;
  std::unique_ptr<Contents> contents;
};

}  // namespace platform
