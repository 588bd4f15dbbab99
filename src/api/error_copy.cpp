// The CUIF_LOG copy of the error log. Each line is written and flushed at once, so a copy read while
// the library runs, or after it crashed, holds every line logged so far.
#include "api/error_copy.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/diagnostics.h"

namespace {

class CStreamErrorCopy : public CErrorLogCopy {
 public:
  CStreamErrorCopy(std::FILE* f, bool owned) : file(f), ownsFile(owned) {}
  ~CStreamErrorCopy() override {
    if (ownsFile) std::fclose(file);
  }
  CStreamErrorCopy(const CStreamErrorCopy&) = delete;
  CStreamErrorCopy& operator=(const CStreamErrorCopy&) = delete;

  void copyLine(const char* line) override {
    const std::string text = errorCopyTimeStamp() + " " + line + "\n";
    std::fwrite(text.data(), 1, text.size(), file);
    std::fflush(file);
    platform::debuggerOutput(text.c_str());
  }

 private:
  std::FILE* file;
  bool ownsFile;
};

}  // namespace

std::unique_ptr<CErrorLogCopy> makeErrorCopy(const std::string& target, std::string& err) {
  if (target.empty()) return nullptr;
  if (target == "stderr") return std::make_unique<CStreamErrorCopy>(stderr, false);
  std::FILE* f = std::fopen(target.c_str(), "a");
  if (!f) {
    err = std::string(ERROR_COPY_VARIABLE) + ": cannot open " + target + " (" + std::strerror(errno) + ")";
    return nullptr;
  }
  return std::make_unique<CStreamErrorCopy>(f, true);
}

std::string errorCopyTimeStamp() {
  using namespace std::chrono;
  const auto now = floor<milliseconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss<milliseconds> time{now - day};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
  return text;
}
