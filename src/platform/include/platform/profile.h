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
/// number of characters copied.
uint32_t getPrivateProfileString(const char* section, const char* key, const char* def, char* out, size_t size,
                                 const char* path);

/// One key=value line of a section: the name and the value as the reader gives them (trimmed, one pair of
/// quotes removed, not cut).
struct CProfileEntry {
  std::string_view key;
  std::string_view value;
};

/// One reading of an INI file: every later question is answered from memory, with the answers
/// getPrivateProfileString gives for the file as it was when read. A file that cannot be read answers
/// as absent.
class CProfileFile {
 public:
  explicit CProfileFile(const char* path);
  ~CProfileFile();
  CProfileFile(const CProfileFile&) = delete;
  CProfileFile& operator=(const CProfileFile&) = delete;

  /// getPrivateProfileString's answer for this file.
  uint32_t get(const char* section, const char* key, const char* def, char* out, size_t size) const;
  /// Every line of the section's first occurrence in file order, repeated keys too (get answers with the
  /// first); empty when the section is absent. Valid while this object lives.
  const std::vector<CProfileEntry>& entries(const char* section) const;

 private:
  struct Contents;
  std::unique_ptr<Contents> contents;
};

}  // namespace platform
