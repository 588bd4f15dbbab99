// Looking up the built-in page files.
#include "files.h"

namespace cuifctl::web {

const CFile* findFile(const std::string& path) {
  const std::string wanted = path == "/" ? "/index.html" : path;
  for (const auto& f : files()) {
    if (wanted == f.path) return &f;
  }
  return nullptr;
}

}  // namespace cuifctl::web
