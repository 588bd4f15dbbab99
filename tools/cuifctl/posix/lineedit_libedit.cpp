// The interactive run's terminal on POSIX systems, with libedit: line editing, history in a file, Tab
// completion, and text from the event thread printed above the line being typed.
//
// libedit is not thread-safe, so one mutex guards it and the terminal. The session's thread holds it
// while libedit edits and lets go only while waiting for a key (libedit reads keys through readKey
// below), so another thread that prints always finds libedit between two keys, its line drawn: it
// takes that line away, prints, and has libedit draw it again.
#include <histedit.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/system.h"
#include "../lineedit.h"

namespace cuifctl {

using namespace cuiftools;

namespace {

const int HISTORY_SIZE = 1000;

/// $XDG_STATE_HOME/cuif/history, else ~/.local/state/cuif/history; "" when there is no home.
std::string historyPath() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return std::string(state) + "/cuif/history";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/state/cuif/history";
  return "";
}

/// Makes the folders above path (private to the user, as the state folder should be).
bool makeParents(const std::string& path, std::string& err) {
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    const std::string dir = path.substr(0, at);
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      err = "cannot make " + dir + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

class CEditLineEditor : public CLineEditor {
 public:
  CEditLineEditor(std::string prompt, Completer complete) : prompt(std::move(prompt)), completer(std::move(complete)) {}

  ~CEditLineEditor() override {
    std::lock_guard<std::mutex> guard(mutex);
    if (el != nullptr) el_end(el);
    if (hist != nullptr) history_end(hist);
  }

  bool start(std::string& note) {
    el = el_init("cuifctl", stdin, stdout, stderr);
    hist = history_init();
    if (el == nullptr || hist == nullptr) return false;
    HistEvent ev;
    history(hist, &ev, H_SETSIZE, HISTORY_SIZE);
    history(hist, &ev, H_SETUNIQUE, 1);
    el_set(el, EL_CLIENTDATA, this);
    el_set(el, EL_EDITOR, "emacs");
    el_set(el, EL_PROMPT, &CEditLineEditor::promptOf);
    el_set(el, EL_HIST, history, hist);
    el_set(el, EL_GETCFN, &CEditLineEditor::readKey);
    // The wide form keeps these names as given; the narrow one copies them and never frees the copies.
    el_wset(el, EL_ADDFN, L"cuif-complete", L"complete the word at the cursor", &CEditLineEditor::completeKey);
    el_wset(el, EL_BIND, L"^I", L"cuif-complete", nullptr);
    el_source(el, nullptr);  // the user's ~/.editrc, as every libedit program reads it
    terminalSize(cols, rows);
    path = historyPath();
    std::string err;
    if (path.empty()) {
      note = "no history is kept: neither XDG_STATE_HOME nor HOME names a folder";
    } else if (!makeParents(path, err)) {
      note = "no history is kept: " + err;
      path.clear();
    } else if (access(path.c_str(), F_OK) == 0 && history(hist, &ev, H_LOAD, path.c_str()) < 0) {
      note = "the history in " + path + " cannot be read; it is written anew";
    }
    return true;
  }

  bool readLine(std::string& line) override {
    std::unique_lock<std::mutex> guard(mutex);
    held = &guard;
    reading = true;
    int count = 0;
    const char* got = el_gets(el, &count);
    reading = false;
    held = nullptr;
    // A line ends in its newline; without one the input ended, or an end was requested, part way.
    if (got == nullptr || count <= 0 || got[count - 1] != '\n') {
      writeOutput("\n");  // what follows starts below the prompt's line
      return false;
    }
    line.assign(got, static_cast<size_t>(count - 1));
    // Kept as it would be typed again: without the space that completion leaves at the end.
    const size_t last = line.find_last_not_of(" \t\r");
    if (last != std::string::npos) remember(line.substr(0, last + 1));
    return true;
  }

  void print(const std::string& text) override {
    std::lock_guard<std::mutex> guard(mutex);
    if (reading) {
      printAbove(text);
    } else {
      writeOutput(text);
    }
  }

  std::string historyFile() const override { return path; }
  std::string features() const override { return "line editing, history and Tab completion"; }

 private:
  static char* promptOf(EditLine* e) {
    CEditLineEditor* self = of(e);
    return const_cast<char*>(self->prompt.c_str());
  }

  static CEditLineEditor* of(EditLine* e) {
    void* data = nullptr;
    el_get(e, EL_CLIENTDATA, &data);
    return static_cast<CEditLineEditor*>(data);
  }

  /// libedit's source of keys: waits with the mutex let go, so that other threads may print meanwhile.
  static int readKey(EditLine* e, wchar_t* out) { return of(e)->nextKey(out); }

  int nextKey(wchar_t* out) {
    for (;;) {
      held->unlock();
      const InputState st = waitForInput(200);
      held->lock();
      if (st == InputState::Ended) return -1;
      followResize();
      followResume();
      if (st == InputState::Timeout) continue;
      unsigned char c = 0;
      const ssize_t n = read(STDIN_FILENO, &c, 1);
      if (n == 0) return 0;
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return -1;
      }
      *out = static_cast<wchar_t>(c);
      return 1;
    }
  }

  void followResize() {
    int c = 0;
    int r = 0;
    terminalSize(c, r);
    if (c == cols && r == rows) return;
    cols = c;
    rows = r;
    el_resize(el);
  }

  /// After Ctrl-Z and fg the shell has given the terminal back in its own (line) mode: libedit's mode is
  /// set again and its line drawn anew below the shell's lines.
  void followResume() {
    struct termios now {};
    if (tcgetattr(STDIN_FILENO, &now) != 0 || (now.c_lflag & (ICANON | ECHO)) == 0) return;
    el_set(el, EL_PREP_TERM, 0);
    el_set(el, EL_PREP_TERM, 1);
    el_set(el, EL_REFRESH);
  }

  /// Called with the mutex held while libedit's line is on the screen, the cursor in it.
  void printAbove(const std::string& text) {
    const LineInfo* li = el_line(el);
    const size_t column = prompt.size() + static_cast<size_t>(li->cursor - li->buffer);
    const size_t up = cols > 0 ? column / static_cast<size_t>(cols) : 0;
    std::string clear = "\r";
    if (up > 0) clear += "\x1b[" + std::to_string(up) + "A";
    writeOutput(clear + "\x1b[J" + text);
    el_set(el, EL_REFRESH);
  }

  static unsigned char completeKey(EditLine* e, int) { return of(e)->completeAtCursor(); }

  unsigned char completeAtCursor() {
    const LineInfo* li = el_line(el);
    const std::string before(li->buffer, static_cast<size_t>(li->cursor - li->buffer));
    const CCompletion c = completer(before);
    const std::string word = before.substr(std::min(c.start, before.size()));
    if (c.matches.size() == 1) {
      replaceWord(word, c.matches[0] + " ");
      return CC_REFRESH;
    }
    if (c.matches.size() > 1) {
      std::string common = c.matches[0];
      for (const auto& m : c.matches) {
        size_t k = 0;
        while (k < common.size() && k < m.size() && std::tolower(static_cast<unsigned char>(common[k])) ==
                                                         std::tolower(static_cast<unsigned char>(m[k]))) {
          ++k;
        }
        common.resize(k);
      }
      if (common.size() > word.size()) {
        replaceWord(word, common);
        return CC_REFRESH;
      }
      printAbove(listed(c.matches));
      return CC_NORM;
    }
    if (!c.hint.empty()) {
      printAbove(c.hint + "\n");
      return CC_NORM;
    }
    return CC_ERROR;
  }

  void replaceWord(const std::string& word, const std::string& with) {
    if (!word.empty()) el_deletestr(el, static_cast<int>(word.size()));
    el_insertstr(el, with.c_str());
  }

  /// Matches in columns across the terminal.
  std::string listed(const std::vector<std::string>& words) const {
    size_t widest = 0;
    for (const auto& w : words) widest = std::max(widest, w.size());
    const size_t cell = widest + 2;
    const size_t perLine = std::max<size_t>(1, static_cast<size_t>(std::max(cols, 20)) / cell);
    std::string out;
    for (size_t i = 0; i < words.size(); ++i) {
      out += words[i];
      if ((i + 1) % perLine == 0 || i + 1 == words.size()) {
        out += "\n";
      } else {
        out.append(cell - words[i].size(), ' ');
      }
    }
    return out;
  }

  /// Adds the line to the history and writes the file at once, so that a session that is killed keeps it.
  void remember(const std::string& line) {
    HistEvent ev;
    history(hist, &ev, H_ENTER, line.c_str());
    if (path.empty() || history(hist, &ev, H_SAVE, path.c_str()) >= 0 || saveFailed) return;
    saveFailed = true;
    std::fprintf(stderr, "cuifctl run: cannot write the history to %s: %s\n", path.c_str(), std::strerror(errno));
  }

  const std::string prompt;
  Completer completer;
  std::mutex mutex;
  std::unique_lock<std::mutex>* held = nullptr;  // the session thread's hold, while in el_gets
  bool reading = false;                          // libedit's line is on the screen
  EditLine* el = nullptr;
  History* hist = nullptr;
  std::string path;
  bool saveFailed = false;
  int cols = 80;
  int rows = 24;
};

}  // namespace

std::unique_ptr<CLineEditor> openLineEditor(const std::string& prompt, CLineEditor::Completer complete,
                                            std::string& note) {
  auto editor = std::make_unique<CEditLineEditor>(prompt, std::move(complete));
  if (!editor->start(note)) {
    note = "libedit could not start on this terminal: plain input";
    return openPlainLineEditor(prompt);
  }
  return editor;
}

}  // namespace cuifctl
