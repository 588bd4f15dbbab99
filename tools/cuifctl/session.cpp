// The event pump of a cuifctl session.
#include "session.h"

#include <cstdio>

#include "cuif/events.h"
#include "eventinfo.h"
#include "common/system.h"

namespace cuifctl {

using namespace cuiftools;

CEventPump::CEventPump(CLibrary& l, const CSessionClock& c, OnEvent e) : lib(l), clock(c), onEvent(std::move(e)) {}

CEventPump::~CEventPump() { stop(); }

void CEventPump::start() { thread = std::thread([this] { loop(); }); }

void CEventPump::stop() {
  if (!thread.joinable()) return;
  stopping = true;
  thread.join();
}

void CEventPump::loop() {
  while (!stopping) {
    drain();
    // The library keeps events queued; a few milliseconds of delay cost nothing and keep this thread idle.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  drain();
}

void CEventPump::drain() {
  for (;;) {
    int32_t value = 0;
    int32_t code = lib.getEvent(value);
    if (code == EV_NO_EVENT || code == 0) return;
    CEvent e{clock.now(), code, value, eventName(code, value), ""};
    // The library logs the line before it queues the event, so the line is there to be read.
    if (code == EV_ERROR_LOGGED) e.logged = nextLoggedLine();
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (code == EV_ERROR_LOGGED) {
        lastLoggedAt = log.size();
        if (namesAReason(e.logged)) lastReasonAt = log.size();
      }
      log.push_back(e);
      ++byName[{code, e.name}];
    }
    onEvent(e);
    arrived.notify_all();
  }
}

bool CEventPump::waitFor(int32_t code, int ms, size_t& cursor, CEvent& got, bool& ended) {
  ended = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    for (; cursor < log.size(); ++cursor) {
      if (log[cursor].code == code) {
        got = log[cursor++];
        return true;
      }
    }
    if (endRequested()) {
      ended = true;
      return false;
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // Wake now and then to notice Ctrl-C.
    arrived.wait_for(lock, std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(50)));
  }
}

std::string CEventPump::nextLoggedLine() {
  if (unpairedLines.empty() && lib.getErrorLog) {
    // Far longer than any line the library logs, so the oldest line always fits.
    logBuffer.resize(64 * 1024);
    const int32_t got = lib.getErrorLog(logBuffer.data(), static_cast<int32_t>(logBuffer.size()));
    size_t start = 0;
    for (size_t i = 0; i < static_cast<size_t>(got); ++i) {
      if (logBuffer[i] != '\n') continue;
      unpairedLines.emplace_back(logBuffer.data() + start, i - start);
      start = i + 1;
    }
  }
  if (unpairedLines.empty()) return "";
  std::string line = std::move(unpairedLines.front());
  unpairedLines.pop_front();
  return line;
}

bool CEventPump::lastReason(CEvent& out) {
  std::lock_guard<std::mutex> lock(mutex);
  const size_t at = lastReasonAt < log.size() ? lastReasonAt : lastLoggedAt;
  if (at >= log.size()) return false;
  out = log[at];
  return true;
}

std::map<std::pair<int32_t, std::string>, uint64_t> CEventPump::counts() {
  std::lock_guard<std::mutex> lock(mutex);
  return byName;
}

bool namesAReason(const std::string& logged) {
  const std::string symptom = "no device is open";
  // The count of texts a cycle could not write follows the line that says why.
  const std::string lostTexts = "sendReport refused ";
  if (logged.empty() || logged.compare(0, lostTexts.size(), lostTexts) == 0) return false;
  return logged.size() < symptom.size() ||
         logged.compare(logged.size() - symptom.size(), symptom.size(), symptom) != 0;
}

bool startLibrary(const char* command, const std::string& ini, const std::string& libraryPath, CLibrary& lib) {
  std::string err;
  if (!lib.open(libraryPath, err)) {
    std::fprintf(stderr, "cuifctl %s: %s\n", command, err.c_str());
    return false;
  }
  installEndHandlers();
  // The full path: on Windows the library looks a bare name up in the Windows directory, not here.
  if (lib.init(fullPathOf(ini).c_str()) != 1) {
    std::fprintf(stderr, "cuifctl %s: cuif_init failed for %s (cuifctl check %s lists its problems)\n", command,
                 ini.c_str(), ini.c_str());
    lib.exit();
    return false;
  }
  return true;
}

}  // namespace cuifctl
