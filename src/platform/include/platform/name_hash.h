// The hash behind the name tables (the profile readers' sections and keys, the registry's command names):
// a name read eight bytes at a time, each word mixed in, every bit reaching the low bits that pick a slot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace platform {

/// Up to eight bytes at p as one word, the missing high bytes zero.
inline uint64_t loadTail(const char* p, size_t n) {
  uint64_t w = 0;
  std::memcpy(&w, p, n);
  return w;
}

inline uint64_t mixWord(uint64_t h, uint64_t w) {
  h = (h ^ w) * 0xFF51AFD7ED558CCDull;
  return h ^ (h >> 29);
}

/// The hash of s, each of its words passed through word first (to fold letter case, or as it is).
template <class Word>
uint64_t hashWords(std::string_view s, Word word) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ s.size();
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) h = mixWord(h, word(loadTail(s.data() + i, 8)));
  if (i < s.size()) h = mixWord(h, word(loadTail(s.data() + i, s.size() - i)));
  h = (h ^ (h >> 33)) * 0xC4CEB9FE1A85EC53ull;
  return h ^ (h >> 33);
}

/// Asks for the cache line at p ahead of its use: a large table is out of the cache, and a loop that
/// waited for each slot in turn would spend most of its time waiting.
inline void prefetch(const void* p) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(p);
#else
  (void)p;
#endif
}

}  // namespace platform
