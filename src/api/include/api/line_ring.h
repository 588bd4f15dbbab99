// A bounded queue of whole text lines in a ring of bytes allocated once: what the error log's copy, the
// trace's file writer and the trace kept in the process share. A line that finds no room is dropped and
// counted, and a notice with the count goes in ahead of the next line that fits, in the place of the lines
// it stands for. Not locked: its owner holds its own lock around every call.
#pragma once

#include <cstddef>
#include <cstring>
#include <vector>

class CLineRing {
 public:
  /// Room for a notice line (the count of dropped lines), with its '\n'.
  static constexpr size_t NOTICE_MAX = 192;

  /// Allocates the ring (std::bad_alloc when it cannot); lines held are kept as far as they fit, those
  /// that do not are counted as dropped.
  void resize(size_t capacity);
  /// Frees the ring; what it held is gone and the count is cleared.
  void release();
  size_t capacity() const { return bytes.size(); }
  size_t used() const { return usedBytes; }
  size_t room() const { return bytes.size() - usedBytes; }
  /// Whole lines held.
  size_t lines() const { return heldLines; }
  /// Lines dropped since the last notice.
  size_t dropped() const { return droppedLines; }

  /// Queues one line of need bytes (its '\n' included), which fill writes with put(). When lines were
  /// dropped since the last notice, the one that makeNotice(count, out, NOTICE_MAX) writes, returning its
  /// length, goes first. Both fit or the line is dropped and counted: false.
  template <class Notice, class Fill>
  bool queueLine(size_t need, Notice&& makeNotice, Fill&& fill) {
    char notice[NOTICE_MAX];
    const size_t noticeLength = droppedLines > 0 ? makeNotice(droppedLines, notice, sizeof notice) : 0;
    if (bytes.empty() || noticeLength + need > room()) {
      ++droppedLines;
      return false;
    }
    if (noticeLength > 0) {
      put(notice, noticeLength);
      droppedLines = 0;
    }
    fill();
    return true;
  }
  /// Queues the notice for lines dropped since the last one, when there are such and it fits.
  template <class Notice>
  void queueNotice(Notice&& makeNotice) {
    if (droppedLines == 0) return;
    char notice[NOTICE_MAX];
    const size_t noticeLength = makeNotice(droppedLines, notice, sizeof notice);
    if (noticeLength == 0 || noticeLength > room()) return;
    put(notice, noticeLength);
    droppedLines = 0;
  }

  /// Appends bytes at the ring's end; the caller has made sure they fit.
  void put(const char* p, size_t n);
  /// Moves up to n bytes from the front into out, whole lines or not; the count moved.
  size_t take(char* out, size_t n);
  /// Moves the oldest whole lines that fit in n bytes into out; the count moved (0 when the next does not).
  size_t takeLines(char* out, size_t n);

 private:
  std::vector<char> bytes;
  size_t head = 0;  // first queued byte
  size_t usedBytes = 0;
  size_t heldLines = 0;
  size_t droppedLines = 0;
};

/// How many '\n' the n bytes at p hold.
size_t linesIn(const char* p, size_t n);
