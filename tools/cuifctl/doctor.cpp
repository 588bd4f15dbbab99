// cuifctl doctor: the bring-up checklist for a definition file and its unit, one line per step, each
// passed, failed (with the one thing to do next) or skipped (with why). The steps before the library is
// loaded read the file, the address and the device list as the library's own sources do; the rest watch
// the library as a host does, through its exports and its events.
#include "doctor.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli.h"
#include "common/system.h"
#include "cuif/events.h"
#include "defs.h"
#include "library.h"
#include "models.h"
#include "session.h"

namespace cuifctl {

using namespace cuiftools;

// Report-descriptor parsing: short items only matter here; a long item is skipped whole.
bool reportLengthsOf(const std::vector<uint8_t>& d, CReportLengths& lengths, std::string& why) {
  struct CGlobals {
    uint32_t size = 0;
    uint32_t count = 0;
    uint32_t id = 0;
  };
  CGlobals g;
  std::vector<CGlobals> stack;
  // Bits per report id, for input and output.
  std::vector<std::pair<uint32_t, uint64_t>> inBits, outBits;
  auto add = [](std::vector<std::pair<uint32_t, uint64_t>>& to, uint32_t id, uint64_t bits) {
    for (auto& [k, v] : to) {
      if (k == id) {
        v += bits;
        return;
      }
    }
    to.emplace_back(id, bits);
  };
  for (size_t i = 0; i < d.size();) {
    const uint8_t prefix = d[i];
    if (prefix == 0xFE) {  // long item: size, tag, data
      if (i + 1 >= d.size()) break;
      i += 3 + d[i + 1];
      continue;
    }
    const size_t n = (prefix & 3) == 3 ? 4 : (prefix & 3);
    if (i + 1 + n > d.size()) {
      why = "the report descriptor ends inside an item at byte " + std::to_string(i);
      return false;
    }
    uint32_t value = 0;
    for (size_t k = 0; k < n; ++k) value |= static_cast<uint32_t>(d[i + 1 + k]) << (8 * k);
    const uint8_t type = (prefix >> 2) & 3;
    const uint8_t tag = prefix >> 4;
    if (type == 1) {  // global
      if (tag == 7) g.size = value;
      if (tag == 9) g.count = value;
      if (tag == 8) {
        g.id = value;
      }
      if (tag == 10) stack.push_back(g);
      if (tag == 11 && !stack.empty()) {
        g = stack.back();
        stack.pop_back();
      }
    } else if (type == 0) {  // main
      const uint64_t bits = static_cast<uint64_t>(g.size) * g.count;
      if (tag == 8) add(inBits, g.id, bits);
      if (tag == 9) add(outBits, g.id, bits);
    }
    i += 1 + n;
  }
  // With numbered reports the id is a byte of the report; without, the id byte 0 is put in front of it:
  // either way one byte more than the items declare.
  auto longest = [](const std::vector<std::pair<uint32_t, uint64_t>>& of) {
    size_t most = 0;
    for (const auto& [id, bits] : of) most = std::max<size_t>(most, static_cast<size_t>((bits + 7) / 8) + 1);
    return most;
  };
  lengths.input = longest(inBits);
  lengths.output = longest(outBits);
  if (lengths.input == 0 && lengths.output == 0) {
    why = "the report descriptor declares no input or output report";
    return false;
  }
  return true;
}

namespace {

constexpr size_t REPORT_BYTES = 61;
/// How long the link may take to come up, and how long after an error line says why it did not.
constexpr int OPEN_MS = 4000;
constexpr int OPEN_AFTER_REASON_MS = 500;
constexpr int FIRST_REPORT_MS = 2000;
constexpr int VERSION_MS = 2000;
/// The window the signs of life are counted in; it ends early once two heartbeats show their interval.
constexpr int SIGNS_WINDOW_MS = 2500;
constexpr int ROUND_TRIP_MS = 1500;

enum class Result { Passed, Failed, Skipped };

struct CStep {
  std::string name;
  Result result = Result::Skipped;
  std::string detail;  // what was found, or why it was skipped
  std::string next;    // for a failure: the one thing to do next
  std::vector<std::pair<std::string, std::string>> data;  // key and JSON value, for --json
};

enum class Transport { None, UsbHid, Pipe, Sim };

/// What the library told through its events, timed from the doctor's start.
struct CObserved {
  double linkUp = -1;
  double firstReport = -1;
  std::vector<double> heartbeats;
  std::vector<double> signsOfLife;
  struct CVersion {
    double t;
    std::string text;
  };
  std::vector<CVersion> versions;
  std::vector<std::pair<double, std::string>> logged;
};

/// Reads the library's events into what a step can wait for. The decoder appends the events of one
/// message together, so a message's kind shows in its run of events: version characters then heartbeat
/// and version end ("VER"), contact 0 then heartbeat ("*"), contact 0 then others ("O", "CMP").
class CWatcher {
 public:
  explicit CWatcher(const CSessionClock& clock) : clock(clock) {}

  void add(const CEvent& e) {
    std::lock_guard<std::mutex> lock(mutex);
    const bool linkOwn = (e.code == EV_LINK_UP && e.value == 0) || e.code == EV_LINK_LOST ||
                         e.code == EV_ERROR_LOGGED || e.code == EV_FORMAT_FAILED;
    if (e.code == EV_LINK_UP && e.value == 0 && seen.linkUp < 0) seen.linkUp = e.t;
    if (e.code == EV_ERROR_LOGGED) seen.logged.emplace_back(e.t, e.logged);
    if (!linkOwn) {
      if (seen.firstReport < 0) seen.firstReport = e.t;
      if (e.code == EV_CONTACT && e.value != 0) {
        // A version reply answers a request (the doctor's own, too), so it is no unprompted sign of life.
        chars += static_cast<char>(static_cast<uint8_t>(e.value));
      } else if (e.code == EV_CONTACT) {
        seen.signsOfLife.push_back(e.t);
        contactZero = true;
      } else if (e.code == EV_HEARTBEAT) {
        if (!chars.empty() || !contactZero) {
          seen.versions.push_back({e.t, chars});
        } else {
          seen.heartbeats.push_back(e.t);
        }
        chars.clear();
        contactZero = false;
      } else if (e.code != EV_VERSION_END) {
        chars.clear();
        contactZero = false;
      }
    }
    changed.notify_all();
  }

  /// An inbound report seen in the trace (a target without a decoder gives no events): its text read as
  /// the decoders read it, fields split at commas and line ends, field 1 the message type.
  void addReport(double t, const std::string& text) {
    std::vector<std::string> fields;
    std::string f;
    for (char c : text + ",") {
      if (c == ',' || c == '\r' || c == '\n') {
        if (!f.empty()) fields.push_back(f);
        f.clear();
      } else {
        f += c;
      }
    }
    const std::string type = fields.size() > 1 ? fields[1] : "";
    std::lock_guard<std::mutex> lock(mutex);
    if (fields.empty()) return;
    if (seen.firstReport < 0) seen.firstReport = t;
    if (type == "*" || type == "*;") {
      seen.heartbeats.push_back(t);
      seen.signsOfLife.push_back(t);
    } else if (type == "VER") {
      seen.versions.push_back({t, fields.size() > 2 ? fields[2] : ""});
    } else if (type == "O" || type == "CMP") {
      seen.signsOfLife.push_back(t);
    }
    changed.notify_all();
  }

  /// Waits until pred holds on what was seen, or until the doctor's clock reaches deadline (seconds), or
  /// Ctrl-C. Returns pred's last answer.
  bool waitUntil(double deadline, const std::function<bool(const CObserved&)>& pred) {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      if (pred(seen)) return true;
      const double left = deadline - clock.now();
      if (left <= 0 || endRequested()) return false;
      changed.wait_for(lock, std::chrono::duration<double>(std::min(left, 0.05)));
    }
  }

  CObserved snapshot() {
    std::lock_guard<std::mutex> lock(mutex);
    return seen;
  }

 private:
  const CSessionClock& clock;
  std::mutex mutex;
  std::condition_variable changed;
  CObserved seen;
  std::string chars;
  bool contactZero = false;
};

std::string fixed(double v, int decimals) {
  char b[64];
  std::snprintf(b, sizeof b, "%.*f", decimals, v);
  return b;
}

bool contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

/// The value of a string member of one trace line ("" when it has none), its escapes read.
std::string traceString(const std::string& line, const std::string& key) {
  const std::string open = "\"" + key + "\":\"";
  size_t i = line.find(open);
  if (i == std::string::npos) return "";
  std::string out;
  for (i += open.size(); i < line.size() && line[i] != '"'; ++i) {
    if (line[i] != '\\' || i + 1 >= line.size()) {
      out += line[i];
      continue;
    }
    const char c = line[++i];
    if (c == 'u' && i + 4 < line.size()) {
      out += static_cast<char>(std::stoi(line.substr(i + 1, 4), nullptr, 16) & 0xff);
      i += 4;
    } else {
      out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
    }
  }
  return out;
}

/// Moves the in-process trace out while the library runs and hands each inbound report to the watcher.
class CTraceReader {
 public:
  using GetTrace = int32_t (*)(char*, int32_t);
  CTraceReader(GetTrace get, const CSessionClock& clock, CWatcher& watcher) : get(get), clock(clock), watcher(watcher) {}
  ~CTraceReader() { stop(); }
  void start() {
    thread = std::thread([this] {
      std::vector<char> buffer(64 * 1024);
      std::string partial;
      while (!stopping) {
        const int32_t n = get(buffer.data(), static_cast<int32_t>(buffer.size()));
        if (n <= 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          continue;
        }
        partial.append(buffer.data(), static_cast<size_t>(n));
        for (size_t end = partial.find('\n'); end != std::string::npos; end = partial.find('\n')) {
          const std::string line = partial.substr(0, end);
          partial.erase(0, end + 1);
          if (traceString(line, "kind") == "in") watcher.addReport(clock.now(), traceString(line, "text"));
        }
      }
    });
  }
  void stop() {
    if (!thread.joinable()) return;
    stopping = true;
    thread.join();
  }

 private:
  GetTrace get;
  const CSessionClock& clock;
  CWatcher& watcher;
  std::thread thread;
  std::atomic<bool> stopping{false};
};

class CDoctor {
 public:
  CDoctor(std::string file, std::string libraryPath, std::string root)
      : file(std::move(file)), libraryPath(std::move(libraryPath)), root(std::move(root)), watcher(clock) {
    for (const char* name : {"file", "transport", "present", "access", "open", "first-report", "version",
                             "signs-of-life", "round-trip", "report-size"}) {
      steps.push_back({name, Result::Skipped, "", "", {}});
    }
  }

  /// Runs every step that can run; false when Ctrl-C ended it.
  void run() {
    if (!stepFile()) {
      skipFrom(1, "the file did not load");
      return;
    }
    // A file with errors still names an address, and the library may still start on it.
    if (!stepTransport()) {
      skipFrom(2, "the address names no transport");
      return;
    }
    const bool present = stepPresent();
    const bool allowed = present ? stepAccess() : skip(3, "no unit is present");
    if (present && allowed) {
      runLibrary();
    } else {
      skipRange(4, 8, present ? "access is denied" : "no unit is present");
    }
    stepReportSize();
  }

  int print(bool json) const {
    size_t failed = 0, skipped = 0;
    for (size_t i = 0; i < steps.size(); ++i) {
      const CStep& s = steps[i];
      failed += s.result == Result::Failed ? 1 : 0;
      skipped += s.result == Result::Skipped ? 1 : 0;
      const char* word = s.result == Result::Passed ? "passed" : s.result == Result::Failed ? "FAILED" : "skipped";
      if (json) {
        std::string o = "{\"step\":" + std::to_string(i + 1) + ",\"name\":" + jsonString(s.name) +
                        ",\"result\":" + jsonString(s.result == Result::Failed ? "failed" : word) +
                        ",\"detail\":" + jsonString(s.detail);
        if (s.result == Result::Failed) o += ",\"next\":" + jsonString(s.next);
        for (const auto& [k, v] : s.data) o += ",\"" + k + "\":" + v;
        std::printf("%s}\n", o.c_str());
      } else {
        std::string line = std::string(word) + std::string(9 - std::string(word).size(), ' ') + s.name;
        line += std::string(15 - s.name.size(), ' ') + s.detail;
        if (s.result == Result::Failed) line += "; next: " + s.next;
        std::printf("%s\n", line.c_str());
      }
    }
    const bool ok = failed == 0 && skipped == 0;
    if (json) {
      std::printf("{\"file\":%s,\"passed\":%s,\"failed\":%zu,\"skipped\":%zu}\n", jsonString(file).c_str(),
                  ok ? "true" : "false", failed, skipped);
    } else if (ok) {
      std::printf("doctor: %s: all %zu steps passed\n", file.c_str(), steps.size());
    } else {
      if (failed == 0) {
        std::printf("doctor: %s: nothing failed, but %zu step%s could not run\n", file.c_str(), skipped,
                    skipped == 1 ? "" : "s");
      } else {
        std::printf("doctor: %s: %zu failed, %zu skipped; mend the first failure first\n", file.c_str(), failed,
                    skipped);
      }
    }
    return ok ? EXIT_OK : EXIT_FAILED;
  }

 private:
  bool pass(size_t i, const std::string& detail) {
    steps[i].result = Result::Passed;
    steps[i].detail = detail;
    return true;
  }
  bool fail(size_t i, const std::string& detail, const std::string& next) {
    steps[i].result = Result::Failed;
    steps[i].detail = detail;
    steps[i].next = next;
    return false;
  }
  bool skip(size_t i, const std::string& why) {
    steps[i].result = Result::Skipped;
    steps[i].detail = why;
    return false;
  }
  void skipRange(size_t from, size_t to, const std::string& why) {
    for (size_t i = from; i <= to; ++i) skip(i, why);
  }
  void skipFrom(size_t from, const std::string& why) { skipRange(from, steps.size() - 1, why); }
  /// Skips the steps after the open, and says the same for the size a pipe's reports are measured by.
  void skipLinkSteps(size_t from, const std::string& why) {
    skipRange(from, 8, why);
    noReportsWhy = why;
  }
  void data(size_t i, const std::string& key, const std::string& jsonValue) { steps[i].data.emplace_back(key, jsonValue); }

  std::string address() const { return "vid " + vid + ", pid " + pid; }

  /// False only when the file cannot be read at all.
  bool stepFile() {
    std::string err;
    if (!defs.load(file, err)) return fail(0, err, "give the path of a readable definition file");
    const std::vector<std::string> errors = definitionErrors(file, defs);
    data(0, "errors", std::to_string(errors.size()));
    vid = defs.vid.text();
    pid = defs.pid.text();
    target = defs.targetName.present() ? defs.targetName.text() : "";
    if (!errors.empty()) {
      const std::string more = errors.size() == 1 ? "" : " (and " + std::to_string(errors.size() - 1) + " more)";
      fail(0, "check finds " + std::to_string(errors.size()) + " error" + (errors.size() == 1 ? "" : "s") + ": " +
                  errors.front() + more,
           "mend the file: cuifctl check " + file + " lists every problem");
      return true;
    }
    const size_t kept = defs.byId.size();
    return pass(0, file + " loads and check finds no error (target " + (target.empty() ? "(none)" : target) + ", " +
                       std::to_string(kept) + " command" + (kept == 1 ? "" : "s") + ")");
  }

  bool stepTransport() {
    if (!defs.vid.present() || !defs.pid.present()) {
      return fail(1, "the file gives no " + std::string(defs.vid.present() ? "pid" : "vid"),
                  "set vid and pid in [TARGET]");
    }
    std::string why;
    if (equalsIgnoreCase(vid, "pipe")) {
      transport = Transport::Pipe;
      data(1, "transport", "\"pipe\"");
      return pass(1, address() + ": a CU, bridge or simulator listening at " + pid);
    }
    if (equalsIgnoreCase(vid, "sim")) {
      transport = Transport::Sim;
      data(1, "transport", "\"sim\"");
      return pass(1, address() + ": the simulated CU built into the library");
    }
    if (looksLikeUsbHidAddress(vid, pid)) {
      if (!parseUsbHidAddress(vid, pid, hidAddress, why)) return fail(1, address() + ": " + why, "mend pid in [TARGET]");
      if (!usbHidSelectorUsable(hidAddress, why)) return fail(1, address() + ": " + why, "select the unit by its serial number");
      transport = Transport::UsbHid;
      data(1, "transport", "\"usb-hid\"");
      return pass(1, address() + ": " + hidAddress.describe());
    }
    return fail(1, address() + " names no transport",
                "set vid to a hexadecimal USB vendor id (0x1FC9), to pipe or to sim");
  }

  bool stepPresent() {
    if (transport == Transport::Sim) {
      if (equalsIgnoreCase(pid, "korvan") || equalsIgnoreCase(pid, "pelidor")) {
        return pass(2, "the simulated CU is present wherever the library is");
      }
      std::error_code ec;
      if (std::filesystem::is_regular_file(pid, ec)) return pass(2, "the simulated CU plays the scenario " + pid);
      // A relative path may be meant from the definition file's folder rather than from here.
      const std::filesystem::path beside = std::filesystem::path(file).parent_path() / pid;
      if (std::filesystem::path(pid).is_relative() && std::filesystem::is_regular_file(beside, ec)) {
        return pass(2, "the simulated CU plays the scenario " + beside.generic_string() + " (beside the file)");
      }
      return fail(2, "no scenario file " + pid, "give korvan, pelidor or the path of a scenario file as pid");
    }
    if (transport == Transport::Pipe) return pipePresent();
    CUsbHidRoots roots = systemUsbHidRoots();
    std::string why;
    if (!root.empty() && !usbHidRootsUnder(root, roots, why)) return fail(2, "--root: " + why, "give a copy of sysfs and /dev");
    hidRoots = roots;
    if (!listUsbHidDevices(roots, devices, why)) return fail(2, why, "see that the HID device list can be read");
    std::vector<const CUsbHidDevice*> candidates = usbHidCandidates(devices, hidAddress);
    data(2, "units", std::to_string(candidates.size()));
    if (candidates.empty()) {
      return fail(2, "no " + hidAddress.describe() + " in " + usbHidListName(roots) + " (" +
                         std::to_string(devices.size()) + " HID device" + (devices.size() == 1 ? "" : "s") + " there)",
                  "plug the unit in and power it; cuifctl devices " + file + " shows what is there");
    }
    // The library takes the first that opens.
    chosen = candidates.front();
    for (const CUsbHidDevice* d : candidates) {
      if (d->access == platform::OpenFailure::None) {
        chosen = d;
        break;
      }
    }
    data(2, "node", jsonString(chosen->node));
    std::string more = candidates.size() == 1 ? "" : " (" + std::to_string(candidates.size()) + " units match)";
    return pass(2, chosen->node + (chosen->serial.empty() ? "" : " serial \"" + chosen->serial + "\"") +
                       (chosen->product.empty() ? "" : ", \"" + chosen->product + "\"") + more);
  }

  bool pipePresent() {
    std::string what;
    const PipePresence p = pipePresence(pid, what);
    if (p == PipePresence::No) {
      return fail(2, what, what.rfind("no socket", 0) == 0 ? "start the CU's bridge or cuif-sim --listen " + pid + " first"
                                                         : "give the path of the CU's socket as pid");
    }
    return pass(2, what);
  }

  bool stepAccess() {
    if (transport == Transport::Sim) return pass(3, "nothing to allow: the simulated CU runs inside the library");
    if (transport == Transport::Pipe) return pass(3, "nothing to allow beforehand: the open step shows a refused connection");
    if (chosen->access == platform::OpenFailure::None) return pass(3, "this user may open " + chosen->node);
    if (chosen->access == platform::OpenFailure::AccessDenied) {
      return fail(3, "this user may not open " + chosen->node + (chosen->accessWhy.empty() ? "" : ": " + chosen->accessWhy),
                  usbHidDeniedAdvice() + deniedHow());
    }
    if (chosen->access == platform::OpenFailure::NotFound) {
      return fail(3, chosen->node + " is listed but its node is not there (yet)",
                  "wait a second after plugging in and run doctor again; if it stays, see that udev runs");
    }
    return fail(3, chosen->node + ": " + chosen->accessWhy, "see that nothing else holds the device");
  }

  std::string deniedHow() const { return deniedCommands(file); }

  /// Steps open to round trip: the library loaded as a host loads it, watched through its events.
  void runLibrary() {
    std::string err;
    if (!lib.open(libraryPath, err)) {
      fail(4, err, "give the library's path with --library PATH");
      skipLinkSteps(5, "the library did not load");
      return;
    }
    data(4, "library", jsonString(lib.path()));
    installEndHandlers();
    // The round trip needs a way to send "VER?#": the raw-text export, or a command of the file with
    // exactly that text; else it is timed on the library's own request at the start.
    sendText = reinterpret_cast<int32_t (*)(const char*)>(lib.symbol("cuif_sendText"));
    // A target without a decoder gives no events for its reports: the in-process trace shows them, where
    // the library has it. It is turned on before cuif_init so that the whole session is in it.
    hasDecoder = modelCommands(target) != nullptr;
    auto enableTrace = reinterpret_cast<int32_t (*)(int32_t)>(lib.symbol("cuif_enableTrace"));
    auto getTrace = reinterpret_cast<CTraceReader::GetTrace>(lib.symbol("cuif_getTrace"));
    const bool viaTrace = !hasDecoder && enableTrace != nullptr && getTrace != nullptr && enableTrace(1 << 20) == 1;
    const double started = clock.now();
    if (lib.init(file.c_str()) != 1) {
      fail(4, "cuif_init returned 0 for " + file, "mend the file: cuifctl check " + file + " lists its problems");
      lib.exit();
      skipLinkSteps(5, "the library did not start");
      return;
    }
    CEventPump pump(lib, clock, [this](const CEvent& e) { watcher.add(e); });
    pump.start();
    std::unique_ptr<CTraceReader> trace;
    if (viaTrace) {
      trace = std::make_unique<CTraceReader>(getTrace, clock, watcher);
      trace->start();
    }
    runLinkSteps(started, viaTrace);
    if (trace) trace->stop();
    pump.stop();
    lib.exit();
    libraryRan = true;
  }

  void runLinkSteps(double started, bool viaTrace) {
    // The link comes up, or an error line says why not (the library retries every cycle; a moment more
    // lets a line that the next try mends pass).
    double reasonAt = -1;
    watcher.waitUntil(started + OPEN_MS / 1000.0, [&](const CObserved& o) {
      if (o.linkUp >= 0) return true;
      for (const auto& [t, line] : o.logged) {
        if (namesAReason(line) && reasonAt < 0) reasonAt = t;
      }
      return reasonAt >= 0 && clock.now() > reasonAt + OPEN_AFTER_REASON_MS / 1000.0;
    });
    CObserved o = watcher.snapshot();
    if (o.linkUp < 0) {
      std::string line;
      for (const auto& [t, l] : o.logged) {
        if (namesAReason(l)) line = l;
      }
      if (line.empty() && !o.logged.empty()) line = o.logged.back().second;
      if (endRequested()) return;
      fail(4, line.empty() ? "the link did not come up within " + fixed(OPEN_MS / 1000.0, 1) + " s and nothing was logged"
                           : line,
           openAdvice(line));
      skipLinkSteps(5, "the device did not open");
      return;
    }
    data(4, "seconds", fixed(o.linkUp - started, 3));
    pass(4, "the link came up " + fixed(o.linkUp - started, 2) + " s after cuif_init");

    // A first report: any event of the decoder, or an inbound line of the trace.
    if (!hasDecoder && !viaTrace) {
      skipLinkSteps(5, "target \"" + target + "\" has no decoder, so its reports give no events, and this library " +
                          "has no in-process trace to show them (cuifctl monitor " + file + " shows them)");
      return;
    }
    // Without a decoder the library never asks for the version: the doctor asks at once.
    std::string earlyHow;
    const double earlyAsk = hasDecoder ? -1 : askVersion(earlyHow);
    watcher.waitUntil(o.linkUp + FIRST_REPORT_MS / 1000.0, [](const CObserved& s) { return s.firstReport >= 0; });
    o = watcher.snapshot();
    if (o.firstReport < 0) {
      if (endRequested()) return;
      fail(5, "no report within " + fixed(FIRST_REPORT_MS / 1000.0, 0) + " s of the link coming up" + lastLogged(o),
           "see that the CU runs and sends (cuifctl monitor " + file + " shows every report, known or not)");
      skipLinkSteps(6, "no report arrived");
      return;
    }
    data(5, "seconds", fixed(o.firstReport - o.linkUp, 3));
    pass(5, "a report arrived " + fixed(o.firstReport - o.linkUp, 3) + " s after the link came up");

    // The version reply to the library's own request at the start (or to the doctor's, without a decoder).
    watcher.waitUntil(o.linkUp + VERSION_MS / 1000.0, [](const CObserved& s) { return !s.versions.empty(); });
    o = watcher.snapshot();
    if (o.versions.empty()) {
      if (endRequested()) return;
      fail(6, "no version reply within " + fixed(VERSION_MS / 1000.0, 0) + " s of the link coming up",
           "the CU must answer VER?# with <seq>,VER,<version> (cuifctl monitor " + file + " shows what it sends)");
    } else if (o.versions.front().text.empty()) {
      data(6, "version", "\"\"");
      fail(6, "the version reply carries no version text", "the CU must answer VER?# with <seq>,VER,<version>");
    } else {
      data(6, "version", jsonString(o.versions.front().text));
      pass(6, "version \"" + o.versions.front().text + "\"");
    }

    // The round trip is asked for now, and its answer awaited during the window of the signs of life.
    const size_t versionsBefore = hasDecoder ? o.versions.size() : 0;
    std::string how = earlyHow;
    const double askedAt = hasDecoder ? askVersion(how) : earlyAsk;
    const double windowStart = o.firstReport;
    watcher.waitUntil(windowStart + SIGNS_WINDOW_MS / 1000.0, [&](const CObserved& s) {
      size_t after = 0;
      for (double t : s.heartbeats) after += t > windowStart ? 1 : 0;
      const bool answered = askedAt < 0 || s.versions.size() > versionsBefore || clock.now() > askedAt + ROUND_TRIP_MS / 1000.0;
      return after >= 2 && answered;
    });
    o = watcher.snapshot();
    const double windowEnd = std::min(clock.now(), windowStart + SIGNS_WINDOW_MS / 1000.0);
    stepSignsOfLife(o, windowStart, windowEnd);
    stepRoundTrip(o, askedAt, versionsBefore, how);
  }

  /// Sends "VER?#" the best way this library and file allow; the time it was asked, or -1 when the
  /// library's own request at the start has to serve.
  double askVersion(std::string& how) {
    if (sendText != nullptr) {
      how = "sent with cuif_sendText";
      const double t = clock.now();
      return sendText("VER?#") == 1 ? t : (how += ", refused", -2);
    }
    for (const auto& [id, at] : defs.byId) {
      const CDefCommand& c = defs.commands[at];
      if (c.kept && c.argTypes.empty() && c.fmt.present() && c.fmt.text() == "VER?") {
        how = "sent as the file's command " + c.name.text();
        const double t = clock.now();
        return lib.sendToCU(c.idValue, nullptr, nullptr, nullptr, nullptr) == 1 ? t : (how += ", refused", -2);
      }
    }
    if (!hasDecoder) {
      how = "not sent: this library has no cuif_sendText and the file no command whose text is VER?";
      return -2;
    }
    how = "the library's own, at the start";
    return -1;
  }

  void stepSignsOfLife(const CObserved& o, double from, double to) {
    std::vector<double> beats;
    for (double t : o.heartbeats) {
      if (t > from) beats.push_back(t);
    }
    size_t signs = 0;
    for (double t : o.signsOfLife) signs += t > from ? 1 : 0;
    const double window = to - from;
    data(7, "window_s", fixed(window, 3));
    data(7, "heartbeats", std::to_string(beats.size()));
    data(7, "signs_of_life", std::to_string(signs));
    std::string interval;
    if (beats.size() >= 2) {
      const double every = (beats.back() - beats.front()) / static_cast<double>(beats.size() - 1);
      data(7, "heartbeat_interval_s", fixed(every, 3));
      interval = ", one every " + fixed(every, 2) + " s";
    } else {
      data(7, "heartbeat_interval_s", "null");
    }
    const std::string counted = std::to_string(beats.size()) + " heartbeat" + (beats.size() == 1 ? "" : "s") + interval +
                                ", " + std::to_string(signs) + " sign" + (signs == 1 ? "" : "s") + " of life in " +
                                fixed(window, 1) + " s";
    if (signs == 0) {
      fail(7, counted, "turn the CU's heartbeat on: without a sign of life for 4 s the library asks for the version");
    } else {
      pass(7, counted);
    }
  }

  void stepRoundTrip(const CObserved& o, double askedAt, size_t versionsBefore, const std::string& how) {
    data(8, "how", jsonString(how));
    if (askedAt == -2) {
      fail(8, "VER?# (" + how + ")", "see the library's error log (cuifctl run " + file + " prints it)");
      return;
    }
    double from = askedAt;
    const CObserved::CVersion* answer = nullptr;
    if (askedAt < 0) {
      from = o.linkUp;
      if (!o.versions.empty()) answer = &o.versions.front();
    } else if (o.versions.size() > versionsBefore) {
      answer = &o.versions[versionsBefore];
    }
    if (answer == nullptr) {
      data(8, "ms", "null");
      fail(8, "VER?# (" + how + ") got no answer within " + fixed(ROUND_TRIP_MS / 1000.0, 1) + " s",
           "the CU must answer every VER?# (cuifctl monitor " + file + " shows both directions)");
      return;
    }
    const double ms = (answer->t - from) * 1000.0;
    data(8, "ms", fixed(ms, 1));
    pass(8, "VER?# (" + how + ") answered after " + fixed(ms, 1) + " ms" +
                (askedAt < 0 ? " from the link coming up (this library has no cuif_sendText, the file no VER? command)" : ""));
  }

  void stepReportSize() {
    if (transport == Transport::UsbHid) {
      if (chosen == nullptr) {
        skip(9, "no unit is present");
        return;
      }
      CReportLengths lengths;
      std::string why;
      if (!declaredReportLengths(hidRoots, *chosen, lengths, why)) {
        fail(9, why, "see that the unit is a HID device of the CU (cuifctl devices " + file + ")");
        return;
      }
      data(9, "input", std::to_string(lengths.input));
      data(9, "output", std::to_string(lengths.output));
      const std::string said = "input report " + std::to_string(lengths.input) + " bytes, output report " +
                               std::to_string(lengths.output) + " bytes (report id byte included)";
      if (lengths.input != REPORT_BYTES || lengths.output != REPORT_BYTES) {
        fail(9, said + ", not 61", "this is not the CU's interface, or its firmware differs: send us cuifctl devices --json");
        return;
      }
      pass(9, said);
      return;
    }
    if (!libraryRan || watcher.snapshot().firstReport < 0) {
      skip(9, noReportsWhy);
      return;
    }
    // A pipe or the simulated CU carries one report per message and declares no size: a longer message
    // shows as the read that found the buffer too small.
    for (const auto& [t, line] : watcher.snapshot().logged) {
      if (contains(line, "Read buffer too small")) {
        fail(9, "the CU sent a message longer than 61 bytes: " + line,
             "make the CU send reports of 61 bytes (report id 0 and 60 payload bytes)");
        return;
      }
    }
    pass(9, "each message is one report, none longer than 61 bytes (a " +
                std::string(transport == Transport::Pipe ? "pipe" : "simulated CU") + " declares no size)");
  }

  std::string lastLogged(const CObserved& o) const {
    return o.logged.empty() ? "" : " (last logged: " + o.logged.back().second + ")";
  }

  std::string openAdvice(const std::string& line) const {
    if (contains(line, "udev-rule") || contains(line, "ermission denied") || contains(line, "Access is denied")) {
      return usbHidDeniedAdvice() + deniedHow();
    }
    if (transport == Transport::UsbHid && contains(line, "not connected")) {
      return "plug the unit in and power it; cuifctl devices " + file + " shows what is there";
    }
    if (transport == Transport::Pipe) return "start the CU, its bridge or cuif-sim --listen " + pid + " first";
    if (line.empty()) return "run cuifctl run " + file + " and read the error log it prints";
    return "look this text up in the troubleshooting table of docs/bring-up.md";
  }

  std::string file, libraryPath, root;
  CSessionClock clock;
  CWatcher watcher;
  std::vector<CStep> steps;
  CDefinitions defs;
  std::string vid, pid, target;
  Transport transport = Transport::None;
  CUsbHidAddress hidAddress;
  CUsbHidRoots hidRoots;
  std::vector<CUsbHidDevice> devices;
  const CUsbHidDevice* chosen = nullptr;
  CLibrary lib;
  int32_t (*sendText)(const char*) = nullptr;
  bool libraryRan = false;
  bool hasDecoder = false;
  std::string noReportsWhy = "no report arrived to measure";
};

void help() {
  std::puts(
      "usage: cuifctl doctor FILE.ini [--json] [--library PATH] [--root DIR]\n"
      "\n"
      "The bring-up checklist: one line per step, passed, FAILED with the one thing to do next, or\n"
      "skipped with why. The steps, in order:\n"
      "\n"
      "  file           the file loads and cuifctl check finds no error in it\n"
      "  transport      vid and pid name a transport (USB HID, pipe or sim)\n"
      "  present        USB HID: the unit is in the device list; pipe: a socket is at the path (on\n"
      "                 Windows the open step tells); sim: built in, or its scenario file is there\n"
      "  access         USB HID: this user may open the unit (Linux: the udev rule, cuifctl udev-rule)\n"
      "  open           the library starts and the link comes up (its error log says why not)\n"
      "  first-report   a first report from the CU arrives within 2 s\n"
      "  version        the reply to the library's version request, and the version it gives\n"
      "  signs-of-life  heartbeats and other signs of life, counted over up to 2.5 s, and their interval\n"
      "  round-trip     VER?# sent (cuif_sendText, or a command of the file whose text is VER?) and the\n"
      "                 time to its answer\n"
      "  report-size    USB HID: the input and output report sizes the device declares are 61 bytes (the\n"
      "                 report id byte included); pipe and sim: no message was longer than 61 bytes\n"
      "\n"
      "  --json          one JSON object per step (step, name, result, detail, next for a failure, and\n"
      "                  what was measured), then one with the totals\n"
      "  --library PATH  the cuif library to load\n"
      "  --root DIR      read the device list from a copy of sysfs and /dev (as cuifctl devices does)\n"
      "\n"
      "Against a healthy unit it takes about 3 s. Exit status: 0 every step passed, 1 a step failed or\n"
      "was skipped, 2 bad usage, 130 ended by Ctrl-C.");
}

}  // namespace

int commandDoctor(CArgs& args) {
  if (args.wantsHelp()) {
    help();
    return EXIT_OK;
  }
  const bool json = args.flag("--json");
  std::string libraryPath, root;
  if (!args.option("--library", libraryPath) || !args.option("--root", root)) return EXIT_USAGE;
  std::string file;
  if (!args.positional(file, "FILE.ini") || !args.noMore()) return EXIT_USAGE;
  CDoctor doctor(file, libraryPath, root);
  doctor.run();
  if (endRequested()) return EXIT_FAILED;  // the status says Ctrl-C; a half-run list would mislead
  return doctor.print(json);
}

}  // namespace cuifctl
