// The private-profile (INI) reader, answering as the Windows reader does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

/// Copies the value of key in section of the file at path into out (at most size - 1 characters, always
/// terminated), or def when the file, section or key is absent or the file cannot be read. Returns the
/// number of characters copied.
uint32_t getPrivateProfileString(const char* section, const char* key, const char* def, char* out, size_t size,
                                 const char* path);

/// The keys of section in the file at path, each once, in file order: what a read with a null key lists,
/// without a buffer to cut it. nullopt when the listing could not be made (the file could not be read, or
/// memory ran out), which a caller must not take for an empty section.
std::optional<std::vector<std::string>> listProfileKeys(const char* section, const char* path);

}  // namespace platform
