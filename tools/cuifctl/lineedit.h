// The terminal of an interactive cuifctl run: a prompt, and where the platform has them line editing,
// history kept in a file and Tab completion; text from other threads is printed above the line being
// typed. One implementation with libedit (POSIX), one of plain console input (Windows, or a POSIX
// build without libedit).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "vocabulary.h"

namespace cuifctl {

class CLineEditor {
 public:
  using Completer = std::function<CCompletion(const std::string& before)>;

  virtual ~CLineEditor() = default;
  /// Shows the prompt and reads one line (without its newline); false at the end of input (Ctrl-D) or
  /// when an end was requested. A line read is added to the history.
  virtual bool readLine(std::string& line) = 0;
  /// Prints whole lines (text ends with a newline) from any thread. While the prompt is shown the line
  /// being typed is taken away, the text printed, and the prompt and the line drawn again below it.
  virtual void print(const std::string& text) = 0;
  /// The file the history is kept in, "" when none is kept.
  virtual std::string historyFile() const = 0;
  /// What the editor offers: "line editing, history and completion", or only plain input.
  virtual std::string features() const = 0;
};

/// The editor of this build for standard input and output, which must both be terminals. A problem
/// with the history file is written to note (the session goes on without it).
std::unique_ptr<CLineEditor> openLineEditor(const std::string& prompt, CLineEditor::Completer complete,
                                            std::string& note);

/// The editor of plain console input, the same on every platform: the prompt, nothing else.
std::unique_ptr<CLineEditor> openPlainLineEditor(const std::string& prompt);

}  // namespace cuifctl
