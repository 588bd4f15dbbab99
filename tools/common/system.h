// What the tools need of the operating system beyond the C++ library: the end request of Ctrl-C, the
// terminal's raw mode, and waiting for input with a time limit. One file per OS implements it.
#pragma once

#include <string>

namespace cuiftools {

/// Installs handlers so that Ctrl-C (and a termination request) sets the end flag instead of killing
/// the process; the tool then ends as at the end of its input.
void installEndHandlers();
/// True once Ctrl-C or a termination request arrived, or the output failed.
bool endRequested();
/// The signal that asked for the end (SIGINT for Ctrl-C), 0 when none did.
int endSignal();

/// Writes text to standard output and flushes it. When that fails (a closed pipe, a full disk) the
/// tool ends as on an end request, and outputError tells why; false then.
bool writeOutput(const std::string& text);
/// Keeps standard output for writeOutput alone and points the process's own standard output (what the
/// library prints there of itself) at standard error, so that a stream of data stays data. False, with
/// nothing changed, when the OS refuses.
bool keepOutputForTheTool();
/// The errno of the first failed write to standard output, 0 while none failed.
int outputError();
/// True for the error of an output whose reader has gone (a pipe into head): nothing to tell anyone.
bool readerWentAway(int error);

/// What waitForInput saw.
enum class InputState { Ready, Timeout, Ended };
/// Waits up to ms for standard input to have data; Ended when an end was requested.
InputState waitForInput(int ms);
/// Reads one line of standard input (without its newline); false at end of input.
bool readInputLine(std::string& line);

/// Puts the terminal of standard input into raw mode (no echo, no line buffering) for the object's
/// life; restored by the destructor and also if the process ends through exit() or a fatal signal.
class CRawTerminal {
 public:
  /// leaveText is written to standard output whenever the terminal is restored (to leave a full-screen
  /// view); it must outlive the object.
  explicit CRawTerminal(const char* leaveText = "");
  ~CRawTerminal();
  CRawTerminal(const CRawTerminal&) = delete;
  CRawTerminal& operator=(const CRawTerminal&) = delete;
  /// False when standard input is no terminal (nothing was changed).
  bool active() const { return isActive; }
  /// A key pressed within ms, or -1.
  int readKey(int ms);

 private:
  bool isActive = false;
};

/// Terminal width and height of standard output, or 80x24 when unknown.
void terminalSize(int& cols, int& rows);
/// True when standard output is a terminal.
bool outputIsTerminal();

}  // namespace cuiftools
