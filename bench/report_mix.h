// The mixes of messages the decoding benchmarks feed each model's decoder, like a running session's: mostly
// heartbeats and pressure readings, some ventilation, pulse and version messages, a few unknown.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tether/wire.h"

namespace benchmix {

using Report = std::array<uint8_t, wire::REPORT_SIZE>;

inline std::vector<Report> makeReports(const std::vector<std::string>& texts) {
  std::vector<Report> reports;
  for (const std::string& t : texts) {
    Report r{};
    std::memcpy(r.data() + 1, t.data(), std::min(t.size(), wire::PAYLOAD_SIZE));
    reports.push_back(r);
  }
  return reports;
}

/// The plain reference of the decoding figures, the least any decoder must do: the payload's fields found
/// with memchr at each comma.
inline size_t commaSplit(const Report& r) {
  const char* p = reinterpret_cast<const char*>(r.data() + 1);
  const char* end = p + strnlen(p, wire::PAYLOAD_SIZE);
  size_t fields = 1;
  while (const char* c = static_cast<const char*>(std::memchr(p, ',', static_cast<size_t>(end - p)))) {
    ++fields;
    p = c + 1;
  }
  return fields;
}

inline const std::vector<std::string> KORVAN_MIX = {
    "101,*",        "102,C,118",          "103,C,124",       "104,O,1,3",       "105,*",
    "106,C,96",     "107,PUL,0,1",        "108,C,84",        "109,O,2,3",       "110,*;",
    "111,C,76",     "112,VER,KV-2.4.17",  "113,D",           "114,PAL",         "115,CMP,1",
    "116,*",        "117,INFO,1,2,5,17",  "118,BAT,1",       "119,JAW,0",       "120,NEK,1",
    "121,*:",       "122,E",              "123,ERR,2",       "124,XYZ,1,2",     "125,O,3,1",
};
inline const std::vector<std::string> PELIDOR_MIX = {
    "201,*",        "202,C,118",          "203,C,124",       "204,O,1,3",       "205,*",
    "206,C,96",     "207,PUL,1",          "208,C,84",        "209,O,2,3",       "210,*;",
    "211,C,76",     "212,VER,PL-1.9.3",   "213,BAT,1",       "214,CMP,1",       "215,*",
    "216,PUL,0",    "217,E",              "218,ERR,2",       "219,*#",          "220,JAW,1",
    "221,O,1",      "222,Q",              "223,C",           "224,XYZ",         "225,O,3,0",
};

}  // namespace benchmix
