// The ring of whole lines shared by the error log's copy and the trace.
#include "api/line_ring.h"

#include <algorithm>

size_t linesIn(const char* p, size_t n) {
  if (n == 0) return 0;  // p may be null then
  size_t lines = 0;
  for (const char* end = p + n; (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p))));) {
    ++lines;
    ++p;
  }
  return lines;
}

void CLineRing::resize(size_t capacity) {
  // Both allocations first: when one fails, the ring is as it was.
  std::vector<char> held(usedBytes);
  std::vector<char> fresh(capacity);
  const size_t heldBytes = take(held.data(), usedBytes);
  bytes.swap(fresh);
  head = 0;
  usedBytes = 0;
  heldLines = 0;
  // The oldest lines that fit; the rest go, counted.
  size_t keep = 0;
  for (size_t at = 0; at < heldBytes;) {
    const char* nl = static_cast<const char*>(std::memchr(held.data() + at, '\n', heldBytes - at));
    const size_t end = nl ? static_cast<size_t>(nl - held.data()) + 1 : heldBytes;
    if (end > capacity) break;
    keep = end;
    at = end;
  }
  droppedLines += linesIn(held.data() + keep, heldBytes - keep);
  put(held.data(), keep);
}

void CLineRing::release() {
  std::vector<char>().swap(bytes);
  head = usedBytes = heldLines = droppedLines = 0;
}

void CLineRing::put(const char* p, size_t n) {
  if (n == 0) return;
  const size_t cap = bytes.size();
  heldLines += linesIn(p, n);
  size_t at = (head + usedBytes) % cap;
  while (n > 0) {
    const size_t part = std::min(n, cap - at);
    std::memcpy(bytes.data() + at, p, part);
    usedBytes += part;
    p += part;
    n -= part;
    at = 0;
  }
}

size_t CLineRing::take(char* out, size_t n) {
  const size_t cap = bytes.size();
  size_t moved = 0;
  while (moved < n && usedBytes > 0) {
    const size_t part = std::min({n - moved, usedBytes, cap - head});
    std::memcpy(out + moved, bytes.data() + head, part);
    head = (head + part) % cap;
    usedBytes -= part;
    moved += part;
  }
  heldLines -= linesIn(out, moved);
  return moved;
}

size_t CLineRing::takeLines(char* out, size_t n) {
  // The end of the last whole line within the first n bytes, found in the ring's (at most two) runs.
  const size_t cap = bytes.size();
  const size_t limit = std::min(n, usedBytes);
  size_t wholeEnd = 0;
  for (size_t seen = 0; seen < limit;) {
    const size_t at = (head + seen) % cap;
    const size_t part = std::min(limit - seen, cap - at);
    const char* run = bytes.data() + at;
    for (const char* p = run + part; p > run;) {
      if (*--p == '\n') {
        wholeEnd = seen + static_cast<size_t>(p - run) + 1;
        break;
      }
    }
    seen += part;
  }
  return wholeEnd == 0 ? 0 : take(out, wholeEnd);
}
