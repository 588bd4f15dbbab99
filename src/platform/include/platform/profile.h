// The private-profile (INI) reader, answering as the Windows reader does.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

/// Copies the value of key in section of the file at path into out (at most size - 1 characters, always
/// terminated), or def when the file, section or key is absent or the file cannot be read. Returns the
/// number of characters copied.
uint32_t getPrivateProfileString(const char* section, const char* key, const char* def, char* out, size_t size,
                                 const char* path);

}  // namespace platform
