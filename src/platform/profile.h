// The private-profile (INI) reader, answering as the Windows reader does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

/// Copies the value of key in section of the file at path into out (at most size - 1 characters, always
/// terminated), or def when the file, section or key is absent or the file cannot be read. Returns the
/// number of characters copied.
uint32_t getPrivateProfileString(const char* section, const char* key, const char* def, char* out, size_t size,
                                 const char* path);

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
  /// The key names of a section in file order (each once, first spelling), empty when it is absent.
  std::vector<std::string> keys(const char* section) const;

 private:
  struct Contents;
  std::unique_ptr<Contents> contents;
};

}  // namespace platform
