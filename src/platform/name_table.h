// Names of a profile file found by their letters, letter case aside (ASCII), the first of equal names
// being the one found: the index behind both readers' sections and keys.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/name_hash.h"

namespace platform {

/// ASCII letters lowered, eight bytes at a time; other bytes unchanged.
inline uint64_t lowerWord(uint64_t x) {
  constexpr uint64_t ones = 0x0101010101010101ull;
  const uint64_t low7 = x & (0x7F * ones);
  const uint64_t atLeastA = low7 + (0x80 - 'A') * ones;  // top bit set where the byte is >= 'A'
  const uint64_t aboveZ = low7 + (0x80 - 'Z' - 1) * ones;  // top bit set where the byte is > 'Z'
  const uint64_t upper = atLeastA & ~aboveZ & ~x & (0x80 * ones);
  return x | (upper >> 2);
}

/// Equal letter case aside.
inline bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  size_t i = 0;
  for (; i + 8 <= a.size(); i += 8) {
    if (lowerWord(loadTail(a.data() + i, 8)) != lowerWord(loadTail(b.data() + i, 8))) return false;
  }
  const size_t rest = a.size() - i;
  return rest == 0 || lowerWord(loadTail(a.data() + i, rest)) == lowerWord(loadTail(b.data() + i, rest));
}

/// The order of names letter case aside, for the sorted form.
inline int compareNames(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = static_cast<unsigned char>(a[i] >= 'A' && a[i] <= 'Z' ? a[i] - 'A' + 'a' : a[i]);
    const unsigned char y = static_cast<unsigned char>(b[i] >= 'A' && b[i] <= 'Z' ? b[i] - 'A' + 'a' : b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

inline uint64_t hashName(std::string_view s) { return hashWords(s, lowerWord); }

/// Built once over names 0 to n-1 (nameOf(i) gives each), then asked. A few names are looked through one by
/// one; more are hashed, which keeps the work per name flat however many there are; names whose hashes
/// collide beyond chance are sorted instead, so that no choice of names costs more than n log n.
class CNameTable {
 public:
  static constexpr size_t NONE = SIZE_MAX;
  static constexpr size_t FEW = 16;

  template <class NameOf>
  void build(size_t n, NameOf nameOf, uint64_t& compared) {
    count = n;
    slots.clear();
    sorted.clear();
    firsts.clear();
    if (n <= FEW) return;
    firsts.assign(n, 0);
    size_t size = 64;
    while (size < 2 * n) size *= 2;
    slots.assign(size, EMPTY);
    mask = size - 1;
    // Linear probing at half load takes about 1.5 steps a name; far beyond that the names were chosen.
    const uint64_t budget = 8 * static_cast<uint64_t>(n) + 1024;
    uint64_t steps = 0;
    // The slots of the names a few places ahead are fetched while this one is placed: a large table is
    // out of the cache, and waiting for each slot in turn would be most of the work.
    constexpr size_t AHEAD = 8;
    uint32_t ahead[AHEAD];
    for (size_t i = 0; i < n && i < AHEAD; ++i) ahead[i] = tagOf(nameOf(i));
    for (size_t i = 0; i < n; ++i) {
      const uint32_t tag = ahead[i % AHEAD];
      if (i + AHEAD < n) {
        const uint32_t later = tagOf(nameOf(i + AHEAD));
        ahead[i % AHEAD] = later;
        prefetch(&slots[later & mask]);
      }
      const std::string_view name = nameOf(i);
      for (size_t s = tag & mask;; s = (s + 1) & mask) {
        if (++steps > budget) return buildSorted(n, nameOf, compared);
        if (slots[s] == EMPTY) {
          slots[s] = slotOf(tag, i);
          firsts[i] = 1;
          break;
        }
        if (tagIn(slots[s]) == tag) {
          ++compared;
          if (sameName(nameOf(indexIn(slots[s])), name)) break;  // the first of equal names stays
        }
      }
    }
  }

  /// Where the last name was found, for findNear.
  struct Cursor {
    size_t last = NONE;
    bool nearby = false;  // whether it was found near the one before
  };

  /// find's answer, looking first at the names near the last one found: a reader asked in about the
  /// order of its file (a loader) finds most names there without a look into the table. After a name found
  /// elsewhere only the next one is tried, so that questions in no order cost little more.
  template <class NameOf>
  size_t findNear(std::string_view name, NameOf nameOf, uint64_t& compared, Cursor& cursor) const {
    static constexpr size_t REACH_NEAR = 8;
    if (cursor.last != NONE && !firsts.empty()) {
      auto at = [&](size_t i) {
        if (!firsts[i]) return false;
        const std::string_view there = nameOf(i);
        return there.size() == name.size() && (++compared, sameName(there, name));
      };
      const size_t reach = cursor.nearby ? REACH_NEAR : 1;
      const size_t to = std::min(count, cursor.last + reach + 1);
      for (size_t i = cursor.last + 1; i < to; ++i) {
        if (at(i)) return cursor.nearby = true, cursor.last = i;
      }
      const size_t from = cursor.last > reach ? cursor.last - reach : 0;
      for (size_t i = cursor.nearby ? cursor.last + 1 : from; i-- > from;) {
        if (at(i)) return cursor.nearby = true, cursor.last = i;
      }
    }
    const size_t i = find(name, nameOf, compared);
    if (i == NONE) return NONE;  // an absent name says nothing of the order asked in
    cursor.nearby = false;
    return cursor.last = i;
  }

  /// The first of the names equal to name, or NONE.
  template <class NameOf>
  size_t find(std::string_view name, NameOf nameOf, uint64_t& compared) const {
    if (!slots.empty()) {
      const uint32_t tag = tagOf(name);
      for (size_t s = tag & mask; slots[s] != EMPTY; s = (s + 1) & mask) {
        if (tagIn(slots[s]) != tag) continue;
        ++compared;
        if (sameName(nameOf(indexIn(slots[s])), name)) return indexIn(slots[s]);
      }
      return NONE;
    }
    if (!sorted.empty()) {
      auto it = std::lower_bound(sorted.begin(), sorted.end(), name, [&](uint32_t i, std::string_view k) {
        ++compared;
        return compareNames(nameOf(i), k) < 0;
      });
      if (it == sorted.end()) return NONE;
      ++compared;
      return compareNames(nameOf(*it), name) == 0 ? *it : NONE;
    }
    for (size_t i = 0; i < count; ++i) {
      ++compared;
      if (sameName(nameOf(i), name)) return i;
    }
    return NONE;
  }

 private:
  // A slot holds a name's index and its hash, so that most names are passed over without a look at them.
  static constexpr uint64_t EMPTY = UINT64_MAX;
  static uint32_t tagOf(std::string_view name) { return static_cast<uint32_t>(hashName(name)); }
  static uint64_t slotOf(uint32_t tag, size_t index) { return (static_cast<uint64_t>(tag) << 32) | index; }
  static uint32_t tagIn(uint64_t slot) { return static_cast<uint32_t>(slot >> 32); }
  static size_t indexIn(uint64_t slot) { return static_cast<uint32_t>(slot); }

  template <class NameOf>
  void buildSorted(size_t n, NameOf nameOf, uint64_t& compared) {
    slots.clear();
    sorted.resize(n);
    for (uint32_t i = 0; i < n; ++i) sorted[i] = i;
    std::sort(sorted.begin(), sorted.end(), [&](uint32_t a, uint32_t b) {
      ++compared;
      const int c = compareNames(nameOf(a), nameOf(b));
      return c != 0 ? c < 0 : a < b;
    });
    firsts.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
      firsts[sorted[i]] = i == 0 || (++compared, compareNames(nameOf(sorted[i - 1]), nameOf(sorted[i])) != 0);
    }
  }

  size_t count = 0;
  size_t mask = 0;
  std::vector<uint64_t> slots;   // names by hash; EMPTY where free
  std::vector<uint32_t> sorted;  // indices by name, equal names in order, when hashing would not do
  std::vector<uint8_t> firsts;   // beyond a few names: which are the first of their name
};

}  // namespace platform
