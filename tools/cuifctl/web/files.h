// The dashboard's page files, built into cuifctl: only these are ever served, and no request path
// reaches the file system.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace cuifctl::web {

struct CFile {
  const char* path;  // the request path it answers, "/index.html"
  const char* type;  // its Content-Type
  const unsigned char* data;
  size_t size;
};

/// Every built-in file (generated from tools/cuifctl/web at build time).
const std::vector<CFile>& files();
/// The file a request path names ("/" is /index.html), or nullptr: the comparison is exact, so no
/// "..", no escape and no case folding ever names another file.
const CFile* findFile(const std::string& path);

}  // namespace cuifctl::web
