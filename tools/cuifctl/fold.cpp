// The folding of repeated reasons in the tools' display.
#include "fold.h"

namespace cuifctl {

// Counts repeats of texts already told: fold finds a text through index and raises the count of
// its entry, and take hands out the entries with repeats and zeroes their counts.
bool CRepeatFolder::fold(const std::string& text, double at) {
  if (text.empty()) return false;
  auto it = index.find(text);
  if (it == index.end()) {
    if (entries.size() < KEPT) {
      index.emplace(text, entries.size());
      entries.push_back(CFolded{text, 0, at});
    }
    return false;
  }
  CFolded& f = entries[it->second];
  ++f.count;
  f.lastAt = at;
  return true;
}

std::vector<CFolded> CRepeatFolder::take() {
  std::vector<CFolded> out;
  for (CFolded& f : entries) {
    if (f.count == 0) continue;
    out.push_back(f);
    // The entry stays in place, so the text still counts as told.
    f.count = 0;
  }
  return out;
}

std::string repeatedText(uint64_t n) {
  return n == 1 ? "repeated once" : "repeated " + std::to_string(n) + " times";
}

}  // namespace cuifctl
