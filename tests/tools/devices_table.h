// What both OSes' tests of `cuifctl devices` read and write: a definition file for one unit, and the
// table's lines split into their columns.
#pragma once

#include <regex>
#include <string>
#include <vector>

#include "support/support.h"

namespace tooltest {

inline std::string definitionFile(const std::string& dir, const std::string& vid, const std::string& pid) {
  return testsupport::writeFile(dir, "unit.ini", "[TARGET]\nname=Bench\nvid=" + vid + "\npid=" + pid + "\ncmd_cnt=0\n");
}

/// A line of the table split at its column gaps (two spaces or more).
inline std::vector<std::string> columns(const std::string& line) {
  std::vector<std::string> out;
  std::regex gap(" {2,}");
  for (std::sregex_token_iterator it(line.begin(), line.end(), gap, -1), end; it != end; ++it) {
    if (!it->str().empty()) out.push_back(*it);
  }
  return out;
}

}  // namespace tooltest
