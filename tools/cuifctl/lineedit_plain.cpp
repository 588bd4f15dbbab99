// Plain console input for an interactive cuifctl run: the prompt, and the line read as the console
// gives it (the console keeps its own editing and recall). Text from other threads is printed on lines
// over the prompt's line, and the prompt shown again after it.
#include <mutex>

#include "common/system.h"
#include "lineedit.h"

namespace cuifctl {

using namespace cuiftools;

namespace {

class CPlainLineEditor : public CLineEditor {
 public:
  explicit CPlainLineEditor(std::string prompt) : prompt(std::move(prompt)) {}

  bool readLine(std::string& line) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      writeOutput(prompt);
      reading = true;
    }
    bool got = false;
    for (;;) {
      const InputState st = waitForInput(100);
      if (st == InputState::Ended) break;
      if (st == InputState::Timeout) continue;
      got = readInputLine(line);
      break;
    }
    std::lock_guard<std::mutex> lock(mutex);
    reading = false;
    // At the end of input the cursor still stands after the prompt.
    if (!got) writeOutput("\n");
    return got;
  }

  void print(const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex);
    // What has been typed stays in the console's own line, and goes on after the prompt shown again.
    writeOutput(reading ? "\r" + text + prompt : text);
  }

  std::string historyFile() const override { return ""; }
  std::string features() const override { return "plain input"; }

 private:
  const std::string prompt;
  std::mutex mutex;
  bool reading = false;
};

}  // namespace

std::unique_ptr<CLineEditor> openPlainLineEditor(const std::string& prompt) {
  return std::make_unique<CPlainLineEditor>(prompt);
}

}  // namespace cuifctl
