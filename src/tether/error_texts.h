// The device library's error texts: each place where a failure can happen remembers the last text it
// raised and does not raise it again until that text changes or an operation succeeds. So failures that
// alternate every cycle (an open that fails, then a write offered to the closed device) are each told once,
// and a return to an earlier failure is told again.
#pragma once

#include <array>
#include <cstddef>
#include <string>

enum ErrorSource : size_t { SRC_OPEN, SRC_WRITE, SRC_READ, SRC_LINK, SRC_COUNT };

class CErrorTexts {
 public:
  /// Adds text to the pending text unless this source raised the same text last.
  void raiseUnlessRepeated(ErrorSource src, const std::string& text) {
    if (text.empty() || lastRaised[src] == text) return;
    lastRaised[src] = text;
    pendingText = pendingText.empty() ? text : pendingText + "; " + text;
  }
  /// An operation succeeded: every source may raise its text again.
  void forgetRaised() {
    for (auto& t : lastRaised) t.clear();
  }
  /// The texts raised since the caller last cleared them, joined by "; ".
  const std::string& pending() const { return pendingText; }
  void clearPending() { pendingText.clear(); }

 private:
  std::string pendingText;
  std::array<std::string, SRC_COUNT> lastRaised;
};
