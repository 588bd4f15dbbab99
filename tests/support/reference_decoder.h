// A plain model of the two decoders, written straight from their rules with none of the decoders' own
// shortcuts (strings, one comparison per type, one event at a time): the oracle that the random
// differential test and the report_dispatch fuzz target hold the decoders against.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "link/event.h"
#include "platform/clock.h"

namespace refdecoder {

enum class Model { Korvan, Pelidor };

/// What one decoder keeps between messages, and the process-wide "C" flag of its model.
struct State {
  int32_t systolic = 100;
  int32_t diastolic = 80;
  int32_t cell = 0;  // the Korvan shared cell
  uint32_t lastContactTick = 0;
  bool aboveSystolic = false;
};

struct Result {
  bool recognised = false;
  std::vector<CEvent> events;
};

/// Bytes 1 to 60 up to the first NUL, split at ",", CR and LF, no empty fields, at most 15 kept.
inline std::vector<std::string> fields(const uint8_t* report) {
  std::vector<std::string> out;
  std::string current;
  for (int i = 1; i <= 60 && report[i] != 0; ++i) {
    const char c = static_cast<char>(report[i]);
    if (c == ',' || c == '\r' || c == '\n') {
      if (!current.empty()) out.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) out.push_back(current);
  if (out.size() > 15) out.resize(15);
  return out;
}

/// Leading white space, an optional sign, decimal digits; wraps modulo 2^32.
inline int32_t number(const std::string& f) {
  size_t i = 0;
  while (i < f.size() && (f[i] == ' ' || f[i] == '\t' || f[i] == '\n' || f[i] == '\v' || f[i] == '\f' || f[i] == '\r')) ++i;
  bool negative = false;
  if (i < f.size() && (f[i] == '+' || f[i] == '-')) negative = f[i++] == '-';
  uint64_t v = 0;
  for (; i < f.size() && f[i] >= '0' && f[i] <= '9'; ++i) v = (v * 10 + static_cast<uint64_t>(f[i] - '0')) & 0xFFFFFFFFu;
  if (negative) v = (0x100000000u - v) & 0xFFFFFFFFu;
  return static_cast<int32_t>(static_cast<uint32_t>(v));
}

inline Result decode(Model model, const uint8_t* report, State& s) {
  const std::vector<std::string> f = fields(report);
  const size_t count = f.size();
  auto at = [&](size_t i) { return i < count ? f[i] : std::string(); };
  auto flag = [&](size_t i) { return at(i) == "1" ? 1 : 0; };
  auto touch = [&] { s.lastContactTick = platform::tickCount(); };
  Result r;
  r.recognised = true;
  auto add = [&](int32_t code, int32_t value) { r.events.push_back(CEvent{code, value}); };
  const bool korvan = model == Model::Korvan;
  const std::string type = at(1);

  if (type == "*" || type == "*;") {
    add(1036, 0);
    touch();
    add(1091, 0);
    add(1037, 0);
  } else if (type == "*:" || type == "*#") {
  } else if (type == "VER") {
    if (count >= 3) {
      for (char c : f[2]) {
        add(1036, static_cast<int8_t>(static_cast<uint8_t>(c)));
        touch();
      }
    }
    add(1091, 0);
    add(1037, 0);
  } else if (type == "CMP") {
    add(1036, 0);
    touch();
    if (count >= 3 && f[2] == "1") add(1053, 33);
  } else if (type == "E") {
    add(1133, 1);
  } else if (type == "ERR") {
    if (count >= 3 && f[2] == "2") add(1133, 0);
  } else if (type == "Q") {
    add(1143, 0);
  } else if (type == "O") {
    add(1036, 0);
    touch();
    if (!korvan || count >= 4) {
      const std::string kind = at(2), side = at(3);
      if (kind == "1") {
        if (side == "1") add(1044, 225);
        if (side == "2") add(1043, 225);
        if (side == "3") { add(1043, 225); add(1044, 225); }
        add(1055, 32);
        add(1056, 32);
        add(1027, 450);
      } else if (kind == "2") {
        if (side == "1") add(1044, 0);
        if (side == "2") add(1043, 0);
        if (side == "3") { add(1044, 0); add(1043, 0); }
        add(1027, 0);
      } else if (kind == "3") {
        if (side == "0") add(1144, 0);
        if (side == "1") add(1144, 1);
      }
    }
  } else if (type == "C") {
    if (!korvan || count >= 3) {
      const int32_t reading = number(at(2));
      add(1100, reading);
      if (reading > s.systolic) s.aboveSystolic = true;
      if (s.aboveSystolic && (reading < s.diastolic || reading < 20)) {
        s.aboveSystolic = false;
        add(1116, 1);
      }
    }
  } else if (type == "PUL") {
    if (!korvan) {
      add(1104, flag(2));
    } else if (count >= 3) {
      const std::string site = f[2];
      if (site == "0") add(1060, flag(3));
      if (site == "1") add(1059, flag(3));
      if (site == "2") add(1101, flag(3));
      if (site == "3") add(1103, flag(3));
    }
  } else if (type == "BAT") {
    if (!korvan || count >= 3) add(1032, flag(2));
  } else if (korvan && type == "JAW") {
    add(1098, flag(2));
  } else if (korvan && type == "NEK") {
    if (count >= 3) add(1033, flag(2));
  } else if (korvan && (type == "D" || type == "PAL")) {
    const int64_t scaled = (static_cast<int64_t>(s.cell) - 80) * 10;
    add(type == "D" ? 1113 : 1117, static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(scaled))));
  } else if (korvan && type == "INFO") {
    if (count >= 6 && number(f[2]) == 1) {
      const uint32_t k = static_cast<uint32_t>(number(f[2])), x = static_cast<uint32_t>(number(f[3]));
      const uint32_t y = static_cast<uint32_t>(number(f[4])), z = static_cast<uint32_t>(number(f[5]));
      add(1145, static_cast<int32_t>(((((x | (k << 8)) << 8) | y) << 8) | z));
    }
  } else {
    r.recognised = false;
  }
  return r;
}

}  // namespace refdecoder
