// The private-profile (INI) reader, answering as the Windows reader does.
#pragma once

#include <cstddef>
#include <cstdint>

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

}  // namespace platform
