// cuifctl bridge: one unit's library session published to an MQTT broker (state, events, log lines) and
// the broker's commands for the unit sent to its CU, checked as cuifctl run checks a script line.
#include <chrono>
#include <cstdio>
#include <fstream>

#include "bridge_core.h"
#include "cli.h"
#include "common/system.h"
#include "session.h"

namespace cuifctl {

using namespace cuiftools;

namespace {

// Runs one unit's session between the loaded library and an MQTT broker until a stop is asked for.
// commandBridge checks the options and files first, then makes the broker client, starts the
// library and wires the parts together: the event pump feeds the library's events into the bridge,
// and the bridge passes accepted commands back to the library through CLibraryHost. The main loop
// drives the bridge in short turns. The order at the end matters: the pump stops, the bridge
// empties its buffer, and the library exits last.
void help() {
  std::fputs(
      "usage: cuifctl bridge FILE.ini --broker URL --unit NAME [--user USER] [--password-file FILE] [--cafile FILE] "
      "[--buffer N] [--ignore-stdin] [--library PATH]\n"
      "\n"
      "Initialises the library with FILE.ini and publishes the unit's session to an MQTT broker as JSON\n"
      "(docs/mqtt.md): cuif/NAME/state (retained: online, link, version, model, library, time), every event\n"
      "on cuif/NAME/events (QoS 1, numbered from 1), the error log's lines on cuif/NAME/log, and a last\n"
      "will that marks the unit offline when the bridge dies. Commands published on cuif/NAME/cmd, as\n"
      "{\"name\":\"BPSET\",\"args\":[120,80]} or {\"raw\":\"BP,120,80#\"} (with an optional \"id\"), are checked as\n"
      "cuifctl run checks a script line and sent; the outcome goes to cuif/NAME/cmd/result.\n"
      "\n"
      "  --broker URL          mqtt://HOST[:PORT] (port 1883) or mqtts://HOST[:PORT] (TLS, port 8883)\n"
      "  --unit NAME           the unit's name, one topic level: letters, digits, - _ . (the MQTT client\n"
      "                        id is cuif-NAME, with a persistent session)\n"
      "  --user USER           the user name the broker knows the bridge by\n"
      "  --password-file FILE  the password: the first line of FILE (never on the command line)\n"
      "  --cafile FILE         TLS: the CA certificates that sign the broker's (default: the system's)\n"
      "  --buffer N            messages kept while the broker is away or slow, 10 to 10000000 (10000); when\n"
      "                        full the oldest are dropped and counted, and a log line tells the count\n"
      "  --ignore-stdin        run until Ctrl-C or a termination signal only, not also until the end of\n"
      "                        standard input (for a service manager)\n"
      "  --library PATH        the library to load\n"
      "\n"
      "The bridge reconnects by itself, waiting 0.2 s after the first failure and doubling to 5 s. It runs\n"
      "until Ctrl-C, a termination signal or the end of standard input; then it hands over what waits\n"
      "(for up to 3 s), publishes the state stopped and disconnects. Exit status: 0 stopped, 1 the library\n"
      "or the broker client could not start, 2 bad usage or an unreadable file.\n",
      stdout);
  if (const char* why = bridgeUnavailable()) std::printf("\n%s.\n", why);
}

// Steady time does not jump when the system clock is set, so the bridge's retry times and the time
// limit of its finish are measured with it.
uint64_t steadyMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// Wall-clock time, used for the time members of the payloads only; it can jump, so no waiting is
// based on it.
int64_t wallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

/// Commands from the broker, through the loaded library.
class CLibraryHost : public CBridgeHost {
 public:
  explicit CLibraryHost(CLibrary& l) : lib(l) {}
  // Returns the command's id, or -1 with reason filled. The bridge takes -1, and no other value,
  // as the failure.
  int32_t sendCommand(const CStep& s, std::string& reason) override {
    const int32_t id = lib.getCmdIdFromString(s.name.c_str());
    if (id == -1) {
      reason = "the library knows no command of that name";
      return -1;
    }
    // The library takes four pointers. Those that argumentPointers does not set stay null, and so
    // do all four when the step has no definition.
    const void* p[4] = {};
    if (s.def != nullptr) argumentPointers(s, *s.def, p);
    if (lib.sendToCU(id, p[0], p[1], p[2], p[3]) == 0) {
      reason = "cuif_sendToCU returned 0 (its reason follows on the log topic)";
      return -1;
    }
    return id;
  }
  bool sendText(const std::string& text, std::string& reason) override {
    // sendText is a function pointer that is null when the loaded library lacks the export, so it
    // is tested before the call.
    if (lib.sendText == nullptr) {
      reason = "the library does not export cuif_sendText (an older build)";
      return false;
    }
    if (lib.sendText(text.c_str()) == 0) {
      reason = "cuif_sendText returned 0 (no link)";
      return false;
    }
    return true;
  }

 private:
  CLibrary& lib;
};

bool readPassword(const std::string& file, std::string& out, std::string& err) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    err = "cannot open the password file " + file;
    return false;
  }
  std::getline(in, out);
  // Binary mode keeps the CR of a CRLF line end and getline removes the LF alone, so "abc\r\n"
  // would otherwise give a password of four characters.
  if (!out.empty() && out.back() == '\r') out.pop_back();
  if (out.empty()) {
    err = "the password file " + file + " has an empty first line";
    return false;
  }
  return true;
}

}  // namespace

// Checks that need neither the broker client nor the library come first, so a wrong argument is
// reported before there is anything to shut down again.
int commandBridge(CArgs& args) {
  if (args.wantsHelp()) {
    help();
    return EXIT_OK;
  }
  std::string broker, unit, user, passwordFile, cafile, bufferText, libraryPath;
  if (!args.option("--broker", broker) || !args.option("--unit", unit) || !args.option("--user", user) ||
      !args.option("--password-file", passwordFile) || !args.option("--cafile", cafile) ||
      !args.option("--buffer", bufferText) || !args.option("--library", libraryPath)) {
    return EXIT_USAGE;
  }
  const bool ignoreStdin = args.flag("--ignore-stdin");
  std::string ini;
  if (!args.positional(ini, "FILE.ini")) return EXIT_USAGE;
  if (!args.noMore()) return EXIT_USAGE;
  if (const char* why = bridgeUnavailable()) {
    std::fprintf(stderr, "cuifctl bridge: %s\n", why);
    return EXIT_FAILED;
  }
  if (broker.empty() || unit.empty()) {
    args.usageError(broker.empty() ? "--broker mqtt://HOST:PORT is required" : "--unit NAME is required");
    return EXIT_USAGE;
  }
  CBrokerSettings bs;
  std::string err;
  if (!parseBrokerUrl(broker, bs.address, err)) {
    args.usageError("--broker " + err);
    return EXIT_USAGE;
  }
  if (const std::string why = unitNameProblem(unit); !why.empty()) {
    args.usageError("--unit \"" + printableText(unit) + "\" " + why);
    return EXIT_USAGE;
  }
  if (!cafile.empty() && !bs.address.tls) {
    args.usageError("--cafile goes with an mqtts:// broker");
    return EXIT_USAGE;
  }
  if (!passwordFile.empty() && user.empty()) {
    args.usageError("--password-file goes with --user");
    return EXIT_USAGE;
  }
  CBridgeSettings settings;
  settings.unit = unit;
  if (!bufferText.empty()) {
    int64_t n = 0;
    // Nine digits at most keep stoll from throwing on overflow; the range test comes after.
    // "10000000" passes, "10000001" fails on the range and "-5" fails on its minus sign.
    bool digits = bufferText.size() <= 9;
    for (char c : bufferText) digits = digits && c >= '0' && c <= '9';
    if (digits) n = std::stoll(bufferText);
    if (!digits || n < 10 || n > 10000000) {
      args.usageError("--buffer " + printableText(bufferText) + ": a count of messages from 10 to 10000000");
      return EXIT_USAGE;
    }
    settings.bufferSize = static_cast<size_t>(n);
  }
  bs.user = user;
  bs.cafile = cafile;
  bs.clientId = "cuif-" + unit;
  if (!passwordFile.empty() && !readPassword(passwordFile, bs.password, err)) {
    std::fprintf(stderr, "cuifctl bridge: %s\n", err.c_str());
    return EXIT_USAGE;
  }
  // Opened only to report an unreadable file early; the stream is a temporary and closes at once.
  if (!cafile.empty() && !std::ifstream(cafile)) {
    std::fprintf(stderr, "cuifctl bridge: cannot open the CA file %s\n", cafile.c_str());
    return EXIT_USAGE;
  }
  CDefinitions defs;
  if (!defs.load(ini, err)) {
    std::fprintf(stderr, "cuifctl bridge: %s\n", err.c_str());
    return EXIT_USAGE;
  }
  // Made before the library is started, so a failure here can return without a lib.exit().
  std::unique_ptr<CBrokerClient> client = makeBrokerClient(bs, err);
  if (!client) {
    std::fprintf(stderr, "cuifctl bridge: %s\n", err.c_str());
    return EXIT_FAILED;
  }

  // The objects below refer to clock, lib, client and host, so these are declared before them and
  // destroyed after them.
  CSessionClock clock;
  CLibrary lib;
  if (!startLibrary("bridge", ini, libraryPath, lib)) return EXIT_FAILED;
  CUnitState initial;
  initial.unit = unit;
  initial.model = defs.targetName.text();
  initial.library = CUIF_VERSION;
  initial.bridge = std::string("cuifctl ") + CUIF_VERSION;
  CLibraryHost host(lib);
  CBridge bridge(settings, *client, host, defs, initial, [&clock] { return clock.now(); }, wallMs,
                 [](const std::string& line) { std::fprintf(stderr, "cuifctl bridge: %s\n", line.c_str()); });
  // onEvent can run while the main loop is inside step; the bridge guards what the two share with
  // its own locks.
  CEventPump pump(lib, clock, [&bridge](const CEvent& e) { bridge.onEvent(e.code, e.value, e.name, e.logged); });
  pump.start();
  std::fprintf(stderr, "cuifctl bridge: %s as unit %s to %s\n", ini.c_str(), unit.c_str(), broker.c_str());
  bool inputOpen = !ignoreStdin;
  while (!endRequested()) {
    // step waits up to 2 ms, in the broker client or in its back-off sleep, and so paces this
    // loop; waitForInput is given no waiting time of its own.
    bridge.step(steadyMs(), 2);
    if (!inputOpen) continue;
    const InputState st = waitForInput(0);
    if (st == InputState::Ended) break;
    if (st == InputState::Ready) {
      std::string line;
      if (!readInputLine(line)) break;  // lines typed are read and passed over: only the end counts
    }
  }
  // Stopping the pump first ends the flow of events, so finish can run the buffer empty. The
  // library must stay up until finish returns, because a command that arrives during it still goes
  // through host.
  pump.stop();
  bridge.finish(steadyMs(), 3000, steadyMs);
  lib.exit();
  return EXIT_OK;
}

}  // namespace cuifctl
