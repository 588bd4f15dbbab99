// The registry's name index: a command name found by its very bytes, to the id it gives. An open table of
// slots made once by the first load, so that indexing a file's commands costs one slot each and no
// allocation per name; the names themselves stay in the records, which never move or change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/name_hash.h"

class CNameIndex {
 public:
  /// Gives name the id, or keeps the larger of the two when the name is there already. The text must stay
  /// where it is as long as the index holds it.
  void add(const std::string& name, int32_t id) {
    if ((used + 1) * 2 > slots.size()) grow(slots.empty() ? 64 : slots.size() * 2);
    place(name, tagOf(name), id);
  }
  /// add for each of names in turn. A large table is out of the cache, so the slots of the names a few
  /// places ahead are fetched while one is placed, rather than waited for one by one.
  void addAll(const std::vector<std::pair<const std::string*, int32_t>>& names) {
    reserve(used + names.size());
    constexpr size_t AHEAD = 8;
    std::vector<uint32_t> tags(names.size());
    for (size_t i = 0; i < names.size(); ++i) tags[i] = tagOf(*names[i].first);
    for (size_t i = 0; i < names.size(); ++i) {
      if (i + AHEAD < names.size()) platform::prefetch(&slots[tags[i + AHEAD] & (slots.size() - 1)]);
      place(*names[i].first, tags[i], names[i].second);
    }
  }
  /// Room for n names without growing.
  void reserve(size_t n) {
    size_t size = 64;
    while (size < 2 * n) size *= 2;
    if (size > slots.size()) grow(size);
  }
  /// The id of name, false when no name of the index is exactly these bytes.
  bool find(std::string_view name, int32_t& id) const {
    if (slots.empty()) return false;
    const uint32_t h = tagOf(name);
    for (size_t s = h & (slots.size() - 1);; s = (s + 1) & (slots.size() - 1)) {
      const CSlot& slot = slots[s];
      if (!slot.name) return false;
      if (slot.tag == h && *slot.name == name) {
        id = slot.id;
        return true;
      }
    }
  }
  size_t size() const { return used; }
  bool empty() const { return used == 0; }
  void clear() {
    slots.clear();
    used = 0;
  }
  /// The same names with the same ids.
  bool operator==(const CNameIndex& other) const {
    if (used != other.used) return false;
    for (const CSlot& s : slots) {
      int32_t id = 0;
      if (s.name && (!other.find(*s.name, id) || id != s.id)) return false;
    }
    return true;
  }

 private:
  struct CSlot {
    const std::string* name = nullptr;  // nullptr: free
    uint32_t tag = 0;                   // the name's hash, so that most names are passed over unread
    int32_t id = 0;
  };

  static uint32_t tagOf(std::string_view s) {
    return static_cast<uint32_t>(platform::hashWords(s, [](uint64_t w) { return w; }));
  }

  void place(const std::string& name, uint32_t h, int32_t id) {
    for (size_t s = h & (slots.size() - 1);; s = (s + 1) & (slots.size() - 1)) {
      CSlot& slot = slots[s];
      if (!slot.name) {
        slot = CSlot{&name, h, id};
        ++used;
        return;
      }
      if (slot.tag == h && *slot.name == name) {
        if (id > slot.id) slot.id = id;
        return;
      }
    }
  }

  void grow(size_t size) {
    std::vector<CSlot> old;
    old.swap(slots);
    slots.assign(size, CSlot{});
    used = 0;
    for (const CSlot& s : old) {
      if (s.name) place(*s.name, s.tag, s.id);
    }
  }

  std::vector<CSlot> slots;  // a power of two in size, at most half of them used
  size_t used = 0;
};
