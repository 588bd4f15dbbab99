// The resend cache: the latest command text per key, so that the CU can be given its settings again
// each time the link comes up.
#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>

#include "commands/registry.h"
#include "link/link.h"

namespace {

// "V" and "S" keys carry the one character after the first comma, when there is one.
std::string channelKey(char word, const std::string& text, size_t comma) {
  std::string key(1, word);
  if (comma + 1 < text.size()) key += text[comma + 1];
  key += "@--m";
  return key;
}

}  // namespace

std::string CResendCache::resendKey(const std::string& text) {
  const size_t comma = text.find(',');
  if (comma == std::string::npos || comma == 0) return std::string();
  const std::string_view word = std::string_view(text).substr(0, comma);  // no copy for the common case
  if (word == "V") return channelKey('V', text, comma);
  try {
    if (word == "S") {
      // A last value of 0 is sent but not remembered: the text remembered before it stays.
      if (parseDecimal(text.c_str() + text.rfind(',') + 1) == 0) return std::string();
      return channelKey('S', text, comma);
    }
    if (word == "M") {
      // Two neighbouring values share one entry: 6 and 7 both give M3@--m. The digits are "%d"'s,
      // without the printf machinery on every command.
      constexpr std::string_view TAIL = "@--m";
      char key[1 + 11 + TAIL.size()] = {'M'};  // any int32_t takes at most 11 characters
      char* end = std::to_chars(key + 1, key + 12, parseDecimal(text.c_str() + comma + 1) / 2).ptr;
      end = std::copy(TAIL.begin(), TAIL.end(), end);
      return std::string(key, end);
    }
  } catch (...) {
    return std::string();
  }
  return std::string(word);
}

void CResendCache::remember(const std::string& text) {
  std::string key = resendKey(text);
  if (key.empty()) return;
  entries.insert_or_assign(std::move(key), text);
}
