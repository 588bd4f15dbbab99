// cuif-sim: the simulated control unit as a program. It listens on a socket path (a definition file with
// vid "pipe" and that path as pid reaches it), prints every command text it receives with its time, and
// takes lines on standard input that inject messages, bursts and faults. With --replay it plays the CU's
// side of a recorded trace instead, and with --check compares what the host sends with the recording.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/system.h"
#include "sim/scenario.h"
#include "sim/sim_runner.h"
#include "sim/trace.h"

namespace {

using namespace cuiftools;

// Runs a simulated control unit from a terminal: main() parses the options, builds a runner from a
// scenario or a recorded trace, listens, then polls standard input until quit, a signal, a
// finished replay or a found difference. Meanwhile a second thread, reportLoop, prints what
// arrives. The two share the runner, the stop flag under its mutex and the output under
// printMutex. Engine state is read in callbacks given to the runner, which copy out what is
// needed. At the end the reporter is joined before the runner is destroyed, and the exit status is
// chosen last.
enum : int { EXIT_OK = 0, EXIT_FAILED = 1, EXIT_USAGE = 2, EXIT_DIFFERENT = 3 };

// The limits and defaults quoted here are enforced elsewhere, in handleLine(), parseSpeed() and
// main(), so a change there has to be made in this text too.
const char* const USAGE =
    "usage: cuif-sim --listen PATH [--model korvan|pelidor] [--scenario FILE] [--heartbeat MS]\n"
    "                [--report-interval MS] [--cu-version TEXT]\n"
    "       cuif-sim --version\n"
    "\n"
    "Runs the simulated control unit, listening on the socket PATH (a definition file reaches it with\n"
    "vid=pipe and pid=PATH). Prints \"listening on PATH\" when ready, then every command text received,\n"
    "with seconds since start. Options given here override the scenario's settings; --cu-version sets\n"
    "the CU's answer to \"VER?#\", --version prints the version of this program.\n"
    "\n"
    "--replay TRACE plays the CU's side of a recorded trace (JSON Lines, as CUIF_TRACE and cuifctl record\n"
    "write it) instead of being a CU: the recorded inbound reports, byte for byte, at their recorded times\n"
    "measured from the host's connection (the recording's first \"open\" line is its time zero), and\n"
    "nothing else. --speed X divides every time by X (2: twice as fast). --session N plays the Nth session\n"
    "of a file that holds several (the first by default). --check compares the command texts the host\n"
    "sends with the recorded outbound ones, in order, and stops at the first difference, printing both\n"
    "texts and their times. Where the recorded link ended and opened again (a \"closed\" line, then an\n"
    "\"open\"), the CU goes away for that time, so the host loses its link and reconnects as it did. A\n"
    "replay ends when the host closes its connection after the last recorded report was sent, or at\n"
    "quit. A malformed trace is refused with its line and the reason before anything is sent.\n"
    "\n"
    "Lines on standard input:\n"
    "  send MESSAGE        one message, without field 0 (the CU numbers it): send C,120\n"
    "  burst N MESSAGE     N messages at once: burst 1000 O,1,3\n"
    "  drop MS             close the connection and listen to nobody for MS (a connect is refused)\n"
    "  stall MS            read nothing for MS\n"
    "  oversize [LEN]      one message longer than a report (100 bytes unless given)\n"
    "  empty               one message of no bytes\n"
    "  malformed           one report of 60 characters with no terminating zero\n"
    "  heartbeat MS        heartbeat period, 0 off\n"
    "  interval MS         report pacing, 0 off\n"
    "  quit                stop\n"
    "Ctrl-C or a termination signal stops it too; the end of standard input does not.\n"
    "\n"
    "Exit status: 0 stopped by quit, or a replay played to its end (with --check: and the host sent what\n"
    "the recording holds), 128 + the signal's number when stopped by one (130 for Ctrl-C), 1 cannot\n"
    "listen, 2 bad usage or an unreadable scenario or trace, 3 --check found a difference.\n";

// Takes plain decimal digits only: no sign, space or unit. Nine digits at most keep the value at
// 999999999 or below, which fits 32 bits, so the sum needs no overflow check. "250" builds up as
// 2, 25, 250. On failure out keeps its value, which lets callers set a default first. It also
// serves for counts, lengths and session numbers.
bool parseMs(const std::string& text, uint32_t& out) {
  if (text.empty() || text.size() > 9) return false;
  uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  out = v;
  return true;
}

// Held for a whole line or block of output, since the reporter thread and the main thread both
// print.
std::mutex printMutex;

void printLine(double seconds, const std::string& what) {
  std::lock_guard<std::mutex> g(printMutex);
  std::printf("%9.3f  %s\n", seconds, what.c_str());
  // Flushed at once so that a program reading this output through a pipe sees each line as it
  // happens.
  std::fflush(stdout);
}

/// Prints what the CU receives and its connections as they happen, until stop is set.
void reportLoop(sim::CSimRunner& runner, const bool& stop, std::mutex& stopMutex) {
  // How many of the engine's texts have been printed, and so the index of the first new one. It
  // relies on texts() only growing at its end.
  size_t printed = 0;
  uint32_t connections = 0;
  bool connected = false;
  for (;;) {
    {
      std::lock_guard<std::mutex> g(stopMutex);
      if (stop) return;
    }
    // Wakes when there is something new to print, or after 100 ms at the latest, so that a set
    // stop flag is noticed on an idle link too.
    runner.waitUntil(
        [&](const sim::CSimEngine& e) {
          return e.texts().size() > printed || e.connections() != connections || e.connected() != connected;
        },
        100);
    std::vector<sim::CRecordedText> fresh;
    uint32_t nowConnections = 0;
    bool nowConnected = false;
    uint32_t now = 0;
    // The new texts are copied out here and printed afterwards, which keeps terminal output
    // outside the callback.
    runner.inspect([&](const sim::CSimEngine& e) {
      for (size_t i = printed; i < e.texts().size(); ++i) fresh.push_back(e.texts()[i]);
      nowConnections = e.connections();
      nowConnected = e.connected();
    });
    now = runner.nowMs();
    // The connection count is compared as well as the connected flag: a link lost and made again
    // between two passes leaves the flag true but raises the count, say from 1 to 2, and is
    // printed as "connected (2)". These lines carry the time they were noticed, while the texts
    // below carry the time recorded with them.
    if (nowConnections != connections && nowConnected) {
      printLine(now / 1000.0, "connected (" + std::to_string(nowConnections) + ")");
    } else if (connected && !nowConnected) {
      printLine(now / 1000.0, "disconnected");
    }
    for (const auto& t : fresh) printLine(t.atMs / 1000.0, "recv " + t.text);
    printed += fresh.size();
    connections = nowConnections;
    connected = nowConnected;
  }
}

/// Carries out one line of standard input; false for quit.
bool handleLine(sim::CSimRunner& runner, const std::string& raw, int lineNo) {
  std::string line = raw;
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.pop_back();
  size_t start = line.find_first_not_of(" \t");
  // Blank lines and lines starting with # do nothing, so a commented file can be fed to standard
  // input.
  if (start == std::string::npos || line[start] == '#') return true;
  line = line.substr(start);
  size_t sp = line.find_first_of(" \t");
  std::string word = line.substr(0, sp);
  // Trailing blanks were removed above, so something other than a blank always follows a separator
  // and the inner search cannot come back empty. In "burst 1000 O,1,3" word is "burst" and rest is
  // "1000 O,1,3".
  std::string rest = sp == std::string::npos ? "" : line.substr(line.find_first_not_of(" \t", sp));
  // Reports the mistake but returns true, so a mistyped line does not stop the simulator.
  auto bad = [&](const std::string& why) {
    std::fprintf(stderr, "cuif-sim: <stdin>:%d: %s\n", lineNo, why.c_str());
    return true;
  };
  // Echoes an accepted command with the runner's time, which places it among the received texts in
  // the output.
  auto done = [&](const std::string& what) {
    printLine(runner.nowMs() / 1000.0, what);
    return true;
  };
  uint32_t ms = 0;
  if (word == "send") {
    if (!sim::validMessageBody(rest)) return bad("send needs a message of 1 to 49 printable characters");
    runner.inject(rest);
    return done("send " + rest);
  }
  if (word == "burst") {
    size_t sp2 = rest.find_first_of(" \t");
    std::string count = rest.substr(0, sp2);
    std::string body = sp2 == std::string::npos ? "" : rest.substr(rest.find_first_not_of(" \t", sp2));
    // ms holds the count here, not a time. Zero is refused, as a burst of nothing would be a
    // typing mistake.
    if (!parseMs(count, ms) || ms == 0) return bad("burst needs a count (1 to 999999999) and a message");
    if (!sim::validMessageBody(body)) return bad("burst needs a message of 1 to 49 printable characters");
    const uint32_t queued = runner.burst(body, ms);
    // burst() returns how many messages found room. If 600 of 1000 did, the line says that 600 fit
    // and the other 400 are lost, and the command still counts as carried out.
    if (queued < ms) {
      return done("burst " + std::to_string(ms) + " " + body + ": " + std::to_string(queued) +
                  " fit the outbox of " + std::to_string(sim::CSimEngine::OUTBOX_LIMIT) + "; the other " +
                  std::to_string(ms - queued) + " are lost");
    }
    return done("burst " + std::to_string(ms) + " " + body);
  }
  if (word == "drop" || word == "stall" || word == "heartbeat" || word == "interval") {
    // Zero is accepted for all four words; for heartbeat and interval it means off.
    if (!parseMs(rest, ms)) return bad(word + " needs a time in milliseconds");
    if (word == "drop") runner.dropFor(ms);
    if (word == "stall") runner.stallFor(ms);
    if (word == "heartbeat") runner.setHeartbeat(ms);
    if (word == "interval") runner.setReportInterval(ms);
    return done(word + " " + std::to_string(ms));
  }
  if (word == "oversize") {
    uint32_t len = 100;
    // Without an argument len keeps its 100. A given length has to be above the report size, or
    // the message would not be oversized at all.
    if (!rest.empty() && (!parseMs(rest, len) || len <= wire::REPORT_SIZE || len > 65536)) {
      return bad("oversize takes a length of 62 to 65536 bytes");
    }
    runner.sendOversized(len);
    return done("oversize " + std::to_string(len));
  }
  if (word == "empty" || word == "malformed") {
    if (!rest.empty()) return bad(word + " takes no argument");
    if (word == "empty") runner.sendEmpty();
    if (word == "malformed") runner.sendMalformed();
    return done(word);
  }
  if (word == "quit") return false;
  return bad("unknown command \"" + word + "\" (see cuif-sim --help)");
}

// The whole text has to be a number, so "2x" is refused because parsing stops before the x.
// from_chars also accepts "inf" and "nan"; the isfinite test is needed since a NaN would pass both
// range comparisons. Like parseMs(), it writes out only on success.
bool parseSpeed(const std::string& text, double& out) {
  double v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(v) || v < 0.001 || v > 1000) {
    return false;
  }
  out = v;
  return true;
}

/// What a replay has to do and how it went.
struct CReplayState {
  // expected holds the recorded texts to compare with, frames the reports to send.
  sim::CReplayPlan plan;
  bool check = false;
  bool reported = false;  // a difference was printed
};

/// The texts the host sent so far and their times since its first connection; false when the engine
/// kept only the first of them (see CSimEngine::RECORD_LIMIT).
bool hostTexts(sim::CSimRunner& runner, std::vector<std::string>& texts, std::vector<uint32_t>& ms) {
  bool all = true;
  runner.inspect([&](const sim::CSimEngine& e) {
    all = e.textsNotRecorded() == 0;
    uint32_t zero = 0;
    // Engine times are turned into times since the script's start, the base the recording uses: a
    // text at 5200 ms with the start at 5000 ms is given as 200 ms.
    e.scriptStartMs(zero);
    texts.clear();
    ms.clear();
    for (const auto& t : e.texts()) {
      texts.push_back(t.text);
      ms.push_back(t.atMs - zero);
    }
  });
  return all;
}

/// Compares what the host sent with the recording; true when a difference was found (and printed).
bool checkTexts(sim::CSimRunner& runner, CReplayState& st, bool complete) {
  // Once a difference was printed, later calls return true without printing it again. Without
  // --check the result is false.
  if (!st.check || st.reported) return st.reported;
  std::vector<std::string> texts;
  std::vector<uint32_t> ms;
  // Past the engine's record limit only what it kept can be compared.
  if (!hostTexts(runner, texts, ms)) complete = false;
  sim::CTextDifference d = sim::firstDifference(st.plan.expected, texts, ms, complete);
  if (!d.found) return false;
  st.reported = true;
  std::lock_guard<std::mutex> g(printMutex);
  // The index counts from zero; people count from one.
  std::printf("difference at command text %zu:\n", d.index + 1);
  if (d.haveExpected) {
    std::printf("  recorded:  %s s (line %d)  %s\n", sim::secondsText(d.expected.us).c_str(), d.expected.line,
                d.expected.text.c_str());
  } else {
    std::printf("  recorded:  nothing more (the recording has %zu command texts)\n", st.plan.expected.size());
  }
  if (d.haveActual) {
    // secondsText() takes microseconds. The value is widened before multiplying because 5000000 ms
    // is already 5000000000 us, more than 32 bits hold.
    std::printf("  host sent: %s s  %s\n", sim::secondsText(int64_t(d.actualMs) * 1000).c_str(), d.actual.c_str());
  } else {
    std::printf("  host sent: nothing more (it sent %zu command texts)\n", texts.size());
  }
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string listenPath;
  std::string model;
  std::string scenarioPath;
  std::string version;
  std::string replayPath;
  // These flags tell an option that was given from one left out. The values alone cannot, since 0
  // is a valid setting that turns the heartbeat or the pacing off.
  bool haveHeartbeat = false;
  bool haveInterval = false;
  bool haveSpeed = false;
  bool haveSession = false;
  bool check = false;
  uint32_t heartbeat = 0;
  uint32_t interval = 0;
  uint32_t session = 1;
  double speed = 1.0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(USAGE, stdout);
      return EXIT_OK;
    }
    if (a == "--version") {
      std::printf("cuif-sim %s\n", CUIF_VERSION);
      return EXIT_OK;
    }
    // Takes the next argument as the option's value and moves i past it, so the loop does not read
    // it as an option. The value is taken even when it starts with a dash.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "cuif-sim: %s needs a value (see cuif-sim --help)\n", a.c_str());
        return false;
      }
      out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--listen") {
      if (!value(listenPath)) return EXIT_USAGE;
    } else if (a == "--model") {
      if (!value(model)) return EXIT_USAGE;
      // Filled only to find out whether the model exists, then dropped. An unknown name is thus
      // refused as bad usage before anything starts.
      sim::CSimOptions probe;
      if (!sim::CSimOptions::forModel(model, probe)) {
        std::fprintf(stderr, "cuif-sim: --model %s: the models are korvan and pelidor\n", model.c_str());
        return EXIT_USAGE;
      }
    } else if (a == "--scenario") {
      if (!value(scenarioPath)) return EXIT_USAGE;
    } else if (a == "--replay") {
      if (!value(replayPath)) return EXIT_USAGE;
    } else if (a == "--check") {
      check = true;
    } else if (a == "--speed") {
      if (!value(v)) return EXIT_USAGE;
      if (!parseSpeed(v, speed)) {
        std::fprintf(stderr, "cuif-sim: --speed %s: a number from 0.001 to 1000 (2 plays twice as fast)\n", v.c_str());
        return EXIT_USAGE;
      }
      haveSpeed = true;
    } else if (a == "--session") {
      if (!value(v)) return EXIT_USAGE;
      if (!parseMs(v, session) || session == 0) {
        std::fprintf(stderr, "cuif-sim: --session %s: a session's number, from 1\n", v.c_str());
        return EXIT_USAGE;
      }
      haveSession = true;
    } else if (a == "--cu-version") {
      if (!value(version)) return EXIT_USAGE;
      if (!sim::validMessageBody(version) || version.find(',') != std::string::npos) {
        std::fprintf(stderr, "cuif-sim: --cu-version %s: 1 to 49 printable characters without a comma\n",
                     version.c_str());
        return EXIT_USAGE;
      }
    } else if (a == "--heartbeat" || a == "--report-interval") {
      if (!value(v)) return EXIT_USAGE;
      uint32_t& target = a == "--heartbeat" ? heartbeat : interval;
      if (!parseMs(v, target)) {
        std::fprintf(stderr, "cuif-sim: %s %s: a time in milliseconds (0 turns it off)\n", a.c_str(), v.c_str());
        return EXIT_USAGE;
      }
      (a == "--heartbeat" ? haveHeartbeat : haveInterval) = true;
    } else {
      std::fprintf(stderr, "cuif-sim: unknown argument %s (see cuif-sim --help)\n", a.c_str());
      return EXIT_USAGE;
    }
  }
  // Checked after the loop, so --help and --version work without a path.
  if (listenPath.empty()) {
    std::fprintf(stderr, "cuif-sim: --listen PATH is required (see cuif-sim --help)\n");
    return EXIT_USAGE;
  }
  const bool replay = !replayPath.empty();
  // These options shape a control unit that answers by itself, while a replay takes its reports
  // from the recording. They are refused rather than ignored.
  if (replay && (!model.empty() || !scenarioPath.empty() || !version.empty() || haveHeartbeat || haveInterval)) {
    std::fprintf(stderr,
                 "cuif-sim: --replay plays the recording as it is: it takes no --model, --scenario, --cu-version, "
                 "--heartbeat or --report-interval\n");
    return EXIT_USAGE;
  }
  if (!replay && (check || haveSpeed || haveSession)) {
    std::fprintf(stderr, "cuif-sim: --check, --speed and --session go with --replay TRACE\n");
    return EXIT_USAGE;
  }

  std::string err;
  std::unique_ptr<sim::CSimRunner> runner;
  CReplayState replayState;
  std::string banner;
  if (replay) {
    // The whole file is read and checked before anything listens, so a bad trace sends nothing.
    sim::CTrace trace;
    if (!sim::CTrace::load(replayPath, trace, err)) {
      std::fprintf(stderr, "cuif-sim: %s\n", err.c_str());
      return EXIT_USAGE;
    }
    // session is at least 1 here, so this one test makes the index session - 1 valid. It covers a
    // trace without sessions too, because the default 1 is above 0.
    if (session > trace.sessions.size()) {
      std::fprintf(stderr, "cuif-sim: --session %u: trace %s holds %zu session%s\n", session, replayPath.c_str(),
                   trace.sessions.size(), trace.sessions.size() == 1 ? "" : "s");
      return EXIT_USAGE;
    }
    const sim::CTraceSession& chosen = trace.sessions[session - 1];
    if (!sim::CReplayPlan::build(chosen, speed, replayState.plan, err)) {
      std::fprintf(stderr, "cuif-sim: trace %s: %s\n", replayPath.c_str(), err.c_str());
      return EXIT_USAGE;
    }
    replayState.check = check;
    char sp[32];
    std::snprintf(sp, sizeof sp, "%g", speed);
    // The last report's time, already divided by the speed, gives the length of the replay; a plan
    // without reports has length 0.
    const uint32_t lastMs = replayState.plan.frames.empty() ? 0 : replayState.plan.frames.back().atMs;
    banner = "replaying " + replayPath + " session " + std::to_string(session) + " of " +
             std::to_string(trace.sessions.size()) + " (line " + std::to_string(chosen.line) + "): " +
             std::to_string(replayState.plan.frames.size()) + " reports over " +
             sim::secondsText(int64_t(lastMs) * 1000) + " s at speed " + sp +
             (check ? ", checking " + std::to_string(replayState.plan.expected.size()) + " command texts" : "") +
             (replayState.plan.droppedLines > 0
                  ? "; the recording dropped " + std::to_string(replayState.plan.droppedLines) +
                        " lines, so it may lack reports and texts"
                  : "");
    // Set up before the runner starts and the path is opened, so that a signal during startup is
    // handled as an end request too.
    installEndHandlers();
    runner = sim::CSimRunner::startReplay(replayState.plan, err);
  } else {
    sim::CScenario scenario;
    if (!scenarioPath.empty() && !sim::CScenario::load(scenarioPath, scenario, err)) {
      std::fprintf(stderr, "cuif-sim: %s\n", err.c_str());
      return EXIT_USAGE;
    }
    // The command line wins over the scenario, which wins over the model's defaults.
    if (!model.empty()) scenario.model = model;
    if (!version.empty()) {
      scenario.setsVersion = true;
      scenario.version = version;
    }
    // The sets flag goes with the value so that a 0 from the command line counts as a setting and
    // not as a missing one.
    if (haveHeartbeat) {
      scenario.setsHeartbeat = true;
      scenario.heartbeatMs = heartbeat;
    }
    if (haveInterval) {
      scenario.setsInterval = true;
      scenario.intervalMs = interval;
    }
    installEndHandlers();
    // Plain default options go in; the model and the overrides travel in the scenario.
    runner = sim::CSimRunner::start(sim::CSimOptions{}, scenario, err);
  }
  if (!runner) {
    std::fprintf(stderr, "cuif-sim: %s\n", err.c_str());
    return EXIT_FAILED;
  }
  // The "listening on" line is printed only after this succeeded, so a script can wait for it and
  // then connect.
  if (!runner->listen(listenPath, err)) {
    std::fprintf(stderr, "cuif-sim: %s\n", err.c_str());
    return EXIT_FAILED;
  }
  {
    std::lock_guard<std::mutex> g(printMutex);
    if (replay) {
      std::printf("listening on %s (%s)\n", listenPath.c_str(), banner.c_str());
    } else {
      sim::CSimOptions cfg;
      // Read back from the engine, so the line shows the settings in effect after scenario and
      // command line were merged, not only what was typed.
      runner->inspect([&](const sim::CSimEngine& e) { cfg = e.config(); });
      std::printf("listening on %s (model %s, version %s, heartbeat %u ms, report interval %u ms)\n",
                  listenPath.c_str(), cfg.model.c_str(), cfg.version.c_str(), cfg.heartbeatMs, cfg.reportIntervalMs);
    }
    std::fflush(stdout);
  }

  // A plain bool, so it is read and written only under stopMutex while the reporter runs.
  bool stop = false;
  std::mutex stopMutex;
  // The thread holds references to the runner, the flag and the mutex, so it has to be joined
  // before any of them goes away.
  std::thread reporter([&] { reportLoop(*runner, stop, stopMutex); });
  int lineNo = 0;
  bool inputOpen = true;
  bool quit = false;
  bool replayEnded = false;
  // Each pass waits at most 200 ms for input, which bounds how long an end request, a finished
  // replay or a difference can go unnoticed.
  while (!endRequested()) {
    if (replay) {
      bool played = false;
      runner->inspect([&](const sim::CSimEngine& e) {
        // Having sent the last report is not enough: the host may still answer it, so the replay
        // lasts until the host has closed its connection.
        played = e.replayPlayed() && !e.connected();
      });
      if (played) {
        replayEnded = true;
        break;
      }
      // Stops at the first difference. Texts not sent yet do not count, because the comparison is
      // not complete.
      if (checkTexts(*runner, replayState, false)) break;
    }
    if (!inputOpen) {
      waitForInput(200);  // returns early on an end request
      continue;
    }
    InputState st = waitForInput(200);
    // Leaves the loop, unlike the end of standard input, which shows up as a failed
    // readInputLine() below.
    if (st == InputState::Ended) break;
    if (st == InputState::Timeout) continue;
    std::string line;
    if (!readInputLine(line)) {
      inputOpen = false;  // keep serving: a simulator started in the background has no input
      continue;
    }
    // lineNo counts blank and comment lines as well, so the number in an error message matches the
    // line in the input.
    if (!handleLine(*runner, line, ++lineNo)) {
      quit = true;
      break;
    }
  }
  {
    std::lock_guard<std::mutex> g(stopMutex);
    stop = true;
  }
  // No reporter output can follow this, so the final difference and the summary come last.
  reporter.join();
  // A replay that ended (or was quit) has all the host will send: a recorded text not seen is a difference.
  if (replay && (replayEnded || quit)) checkTexts(*runner, replayState, true);
  uint64_t lost = 0;
  size_t received = 0;
  uint64_t unrecorded = 0;
  // The counters are copied out first, because the runner is destroyed just below.
  runner->inspect([&](const sim::CSimEngine& e) {
    lost = e.framesLost();
    received = e.texts().size();
    unrecorded = e.textsNotRecorded();
  });
  runner.reset();
  std::printf("stopped: %zu command texts received, %llu messages lost to drops or a full outbox\n", received,
              static_cast<unsigned long long>(lost));
  // A signal takes precedence over the result of a check: after Ctrl-C the status is 130 even if a
  // difference was printed.
  if (endSignal() != 0) return 128 + endSignal();
  if (replay && check) {
    // Here received is the number the engine kept, not all that the host sent, so the limit of the
    // comparison is stated before its result.
    if (unrecorded > 0) {
      std::printf("check: only the first %zu command texts were kept and compared\n", received);
    }
    if (replayState.reported) return EXIT_DIFFERENT;
    std::printf("check: the host sent the %zu recorded command texts, in order\n", replayState.plan.expected.size());
  }
  return EXIT_OK;
}
