// Saying each reason once: the tools' display tells a line the first time and counts its repeats,
// told later as one "repeated N times" line. The error log itself keeps every line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace cuifctl {

struct CFolded {
  std::string text;
  uint64_t count = 0;  // repeats since the last take
  double lastAt = 0;   // when the last of them came
};

class CRepeatFolder {
 public:
  /// True when the text was told before: it is counted instead of told again. An empty text is never
  /// folded (there is nothing to say once).
  bool fold(const std::string& text, double at);
  /// The repeats counted since the last take, in the order their texts were first told.
  std::vector<CFolded> take();

  /// The most distinct texts remembered; beyond it new texts are told every time, never lost.
  static constexpr size_t KEPT = 256;

 private:
  std::map<std::string, size_t> index;  // text -> its place in entries
  std::vector<CFolded> entries;
};

/// "repeated N times" ("repeated once").
std::string repeatedText(uint64_t n);

}  // namespace cuifctl
