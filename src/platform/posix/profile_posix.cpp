// The definition-file reader where there is no Windows: our own.
#include "platform/profile.h"

namespace platform {

uint32_t getPrivateProfileString(const char* section, const char* key, const char* def, char* out, size_t size,
                                 const char* path) {
  return readProfileString(section, key, def, out, size, path);
}

std::string systemProfilePath(const char* path) { return path ? path : ""; }

}  // namespace platform
