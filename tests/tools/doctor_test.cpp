// cuifctl doctor against broken set-ups, each shown by the line of the step that fails: a file that does
// not load or that check faults, an address naming no transport, a unit that is absent, a CU that never
// answers, one that gives no version, one without heartbeats, one whose messages are too long, and the
// healthy run, in text and as JSON.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>

#include "process.h"
#include "sim/sim_runner.h"
#include "support/support.h"

namespace {

using tooltest::runProgram;

// Runs the doctor as a separate process on definition files written for the occasion and judges it
// by exit status and printed step lines. In text mode those lines are sorted by step name into
// CDoctorRun, by runDoctor or by the loop of the misbehaving-CU test, and expectLines then holds
// them against patterns; in JSON mode parseFlatObject reads them instead. The CU is either the
// doctor's own sim (vid sim) or a CSimRunner inside the test process, which must be listening
// before the doctor starts. This table is in printed order, because the JSON test compares line i
// with entry i.
const char* const DOCTOR_STEPS[] = {"file",         "transport", "present",       "access",     "open",
                             "first-report", "version",   "signs-of-life", "round-trip", "report-size"};

/// The doctor's output split into its step lines, by step name.
struct CDoctorRun {
  // Kept whole beside the split lines: the closing total is no step line and is looked for in
  // r.out, and failure messages print both streams.
  tooltest::CResult r;
  // Holds the full line, result word included. Indexing a step that printed nothing inserts an
  // empty string, so a check on size() has to come before any indexing.
  std::map<std::string, std::string> line;
  std::string all() const { return r.out + r.err; }
};

// Only standard output is split; standard error is kept for the failure messages. A step missing
// from the output is simply missing from the map, and it is left to the caller to notice.
CDoctorRun runDoctor(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {CUIFCTL_PATH, "doctor"};
  argv.insert(argv.end(), args.begin(), args.end());
  CDoctorRun d;
  d.r = runProgram(argv);
  for (const std::string& l : tooltest::linesOf(d.r.out)) {
    std::smatch m;
    // The whole line must match, so the closing total, such as "all 10 steps passed", stays out of
    // the map and its size is the number of steps reported. A second line for the same step would
    // replace the first.
    if (std::regex_match(l, m, std::regex(R"((passed|FAILED|skipped) +([a-z-]+) +(.*))"))) d.line[m[2]] = l;
  }
  return d;
}

// Writes a [TARGET] section and adds cmd_cnt=0 unless extra mentions cmd_cnt, since check reports
// a file without it as an error. The default goes after extra, so an extra that opens another
// section must bring its own cmd_cnt ahead of that section. Extra must end with a line end. Files
// that are to exist side by side in one directory need different names.
std::string doctorFile(const std::string& dir, const std::string& vid, const std::string& pid,
                       const std::string& extra = "", const std::string& name = "unit.ini") {
  return testsupport::writeFile(dir, name,
                                "[TARGET]\nname=Korvan\nvid=" + vid + "\npid=" + pid + "\n" + extra +
                                    (extra.find("cmd_cnt") == std::string::npos ? "cmd_cnt=0\n" : ""));
}

/// Each step's line matches its pattern (a step without one is not looked at).
void expectLines(const CDoctorRun& d, const std::vector<std::pair<std::string, std::string>>& expected) {
  for (const auto& [step, pattern] : expected) {
    auto it = d.line.find(step);
    // Guards the use of it->second below. A failed ASSERT leaves only this helper: the remaining
    // pairs go unchecked, but the calling test carries on.
    ASSERT_NE(it, d.line.end()) << "no line for " << step << "\n" << d.all();
    // The pattern must cover the entire line, so one that checks only the start has to end in
    // ".*".
    EXPECT_TRUE(std::regex_match(it->second, std::regex(pattern))) << it->second << "\n  does not match\n"
                                                                   << pattern << "\n" << d.all();
  }
}

TEST(DoctorTool, HealthyBuiltInSimPassesEveryStep) {
  const std::string dir = testsupport::tempDir();
  auto d = runDoctor({doctorFile(dir, "sim", "korvan")});
  EXPECT_EQ(d.r.status, 0) << d.all();
  // Stops here if a step is missing, before the loop below indexes the map and would add empty
  // entries.
  ASSERT_EQ(d.line.size(), 10u) << d.all();
  // rfind with position 0 can match only at index 0, which makes it a test for how the line
  // starts.
  for (const char* step : DOCTOR_STEPS) EXPECT_EQ(d.line[step].rfind("passed", 0), 0u) << d.line[step];
  expectLines(d, {{"version", R"(passed +version +version "K2\.1")"},
                  {"signs-of-life", R"(passed +signs-of-life +[1-9][0-9]* heartbeats?.* signs? of life in [0-9.]+ s)"},
                  {"round-trip", R"(passed +round-trip +VER\?# \(.*\) answered after [0-9.]+ ms.*)"}});
  EXPECT_NE(d.r.out.find("all 10 steps passed"), std::string::npos) << d.r.out;
}

/// A tiny reader for the flat JSON objects doctor prints: strings, numbers, true, false, null.
bool parseFlatObject(const std::string& text, std::map<std::string, std::string>& out) {
  // One cursor shared by both lambdas. It never passes text.size() while parsing succeeds, and
  // reading text[text.size()] of a const string gives a null character, so truncated input fails a
  // comparison instead of running off the end.
  size_t i = 0;
  auto ws = [&] { while (i < text.size() && text[i] == ' ') ++i; };
  auto str = [&](std::string& s) {
    if (text[i] != '"') return false;
    // Starts after the opening quote and stops at the first quote that no backslash precedes as an
    // escape.
    for (++i; i < text.size() && text[i] != '"'; ++i) {
      if (text[i] == '\\') {
        if (++i >= text.size()) return false;
        if (text[i] == 'u') {
          s += '?';
          i += 4;
          continue;
        }
        // \n becomes a line end; other escapes keep the character after the backslash, which is
        // right for \" and \\.
        s += text[i] == 'n' ? '\n' : text[i];
      } else {
        s += text[i];
      }
    }
    // Steps over the closing quote, and gives false when the text ended without one.
    return i++ < text.size();
  };
  ws();
  if (i >= text.size() || text[i++] != '{') return false;
  // A key must come first in each round, so an empty object {} is refused.
  for (;;) {
    ws();
    std::string key, value;
    if (!str(key)) return false;
    ws();
    if (text[i++] != ':') return false;
    ws();
    if (text[i] == '"') {
      if (!str(value)) return false;
    } else {
      // A bare value runs up to the next comma or brace: in "window_s":2.5} it is 2.5. The pattern
      // then refuses nested objects, arrays, exponents and a space before the delimiter.
      const size_t end = text.find_first_of(",}", i);
      if (end == std::string::npos) return false;
      value = text.substr(i, end - i);
      if (!std::regex_match(value, std::regex(R"(true|false|null|-?[0-9]+(\.[0-9]+)?)"))) return false;
      i = end;
    }
    // Values are stored as plain text, so true and "true" look the same to the caller. A repeated
    // key keeps its last value, and a failed parse leaves the pairs read so far in out.
    out[key] = value;
    ws();
    // The closing brace must be the last character; anything after it on the line makes the parse
    // fail.
    if (text[i] == '}') return i + 1 == text.size();
    if (text[i++] != ',') return false;
  }
}

TEST(DoctorTool, JsonGivesTheSameStepsAsData) {
  const std::string dir = testsupport::tempDir();
  // Goes straight to runProgram, because runDoctor's pattern recognises only the text form.
  auto r = runProgram({CUIFCTL_PATH, "doctor", "--json", doctorFile(dir, "sim", "korvan")});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  auto lines = tooltest::linesOf(r.out);
  // Ten step objects and one total. This is an ASSERT because lines[0] to lines[10] are indexed
  // below.
  ASSERT_EQ(lines.size(), 11u) << r.out;
  for (size_t i = 0; i < 10; ++i) {
    std::map<std::string, std::string> o;
    ASSERT_TRUE(parseFlatObject(lines[i], o)) << lines[i];
    EXPECT_EQ(o["step"], std::to_string(i + 1));
    EXPECT_EQ(o["name"], DOCTOR_STEPS[i]);
    EXPECT_EQ(o["result"], "passed") << lines[i];
    EXPECT_FALSE(o["detail"].empty());
    // A passed step has no "next" key at all. count() asks without inserting, unlike the indexing
    // around it.
    EXPECT_EQ(o.count("next"), 0u);
    if (o["name"] == "version") {
      EXPECT_EQ(o["version"], "K2.1");
    }
    if (o["name"] == "signs-of-life") {
      EXPECT_GE(std::stoi(o["heartbeats"]), 1) << lines[i];
      EXPECT_GT(std::stod(o["window_s"]), 0.0);
    }
  }
  std::map<std::string, std::string> total;
  ASSERT_TRUE(parseFlatObject(lines[10], total)) << lines[10];
  EXPECT_EQ(total["passed"], "true");
  EXPECT_EQ(total["failed"], "0");

  // A failure carries its next step, and the steps it stops are skipped with why.
  r = runProgram({CUIFCTL_PATH, "doctor", "--json", doctorFile(dir, "usb", "korvan")});
  // "usb" is neither hexadecimal, pipe nor sim, so the second step fails. The steps behind it are
  // still printed, as skipped, which keeps the count at 11 and the indexes valid.
  EXPECT_EQ(r.status, 1);
  lines = tooltest::linesOf(r.out);
  ASSERT_EQ(lines.size(), 11u) << r.out;
  std::map<std::string, std::string> transport, present;
  ASSERT_TRUE(parseFlatObject(lines[1], transport)) << lines[1];
  ASSERT_TRUE(parseFlatObject(lines[2], present)) << lines[2];
  EXPECT_EQ(transport["result"], "failed");
  EXPECT_NE(transport["next"].find("hexadecimal USB vendor id"), std::string::npos) << lines[1];
  EXPECT_EQ(present["result"], "skipped");
  EXPECT_EQ(present["detail"], "the address names no transport");
}

/// Set-ups that need no CU: the file and the address are wrong before anything is opened.
TEST(DoctorTool, FileAndAddressFailuresSayWhatToMend) {
  const std::string dir = testsupport::tempDir();
  struct CCase {
    const char* name;
    std::string file;
    std::vector<std::pair<std::string, std::string>> expected;
  };
  const std::string absentScenario = dir + "/none.scenario";
  // The whole table is built before the first run, so its files coexist in one directory and need
  // distinct names. The first two cases differ in how far a bad file lets the doctor go: one that
  // cannot be loaded skips the transport step, while one that loads but has errors still yields an
  // address and is stopped only at open, where cuif_init returns 0.
  const std::vector<CCase> cases = {
      {"a file that is not there",
       dir + "/missing.ini",
       {{"file", R"(FAILED +file +.*missing\.ini.*; next: give the path of a readable definition file)"},
        {"transport", R"(skipped +transport +the file did not load)"},
        {"report-size", R"(skipped +report-size +the file did not load)"}}},
      {"a file check faults",
       testsupport::writeFile(dir, "nocount.ini", "[TARGET]\nname=Korvan\nvid=sim\npid=korvan\n"),
       {{"file", R"(FAILED +file +check finds 1 error: .*nocount\.ini:1: error: cmd_cnt: missing.*; next: mend the file: cuifctl check .*nocount\.ini lists every problem)"},
        {"transport", R"(passed +transport +vid sim, pid korvan: .*)"},
        {"open", R"(FAILED +open +cuif_init returned 0 for .*nocount\.ini; next: mend the file: cuifctl check .*nocount\.ini lists its problems)"},
        {"report-size", R"(skipped +report-size +the library did not start)"}}},
      {"an unknown transport",
       doctorFile(dir, "usb", "korvan", "", "usb.ini"),
       {{"transport", R"(FAILED +transport +vid usb, pid korvan names no transport; next: set vid to a hexadecimal USB vendor id \(0x1FC9\), to pipe or to sim)"},
        {"present", R"(skipped +present +the address names no transport)"},
        {"open", R"(skipped +open +the address names no transport)"}}},
      {"a scenario file that is not there",
       doctorFile(dir, "sim", absentScenario, "", "scenario.ini"),
       {{"present", "FAILED +present +no scenario file " + absentScenario + "; next: give korvan, pelidor or .*"},
        {"open", R"(skipped +open +no unit is present)"}}},
  };
  for (const CCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = runDoctor({c.file});
    EXPECT_EQ(d.r.status, 1) << d.all();
    // Steps that could not run print a line too, so the count stays at ten wherever the failure
    // lies.
    EXPECT_EQ(d.line.size(), 10u) << d.all();
    expectLines(d, c.expected);
  }
}

/// A CU on a pipe that is there but misbehaves.
TEST(DoctorTool, MisbehavingCuFailsTheStepThatShowsIt) {
  struct CCase {
    const char* name;
    // 0 means no heartbeats at all, as the case expecting "0 heartbeats" relies on.
    uint32_t heartbeatMs;
    bool stalls;     // reads nothing, so it never answers VER?#
    bool oversized;  // sends one message longer than a report
    std::vector<std::pair<std::string, std::string>> expected;
  };
  // Heartbeat and stall together decide which step fails first. With neither heartbeats nor
  // answers no report arrives, so first-report fails and the later steps are skipped. With
  // heartbeats but no answers, a heartbeat satisfies first-report, and version and round-trip fail
  // instead. With answers but no heartbeats, the version reply is the first report and only
  // signs-of-life is left to fail.
  const std::vector<CCase> cases = {
      {"a CU that never answers",
       0,
       true,
       false,
       {{"open", R"(passed +open +the link came up .*)"},
        {"first-report", R"(FAILED +first-report +no report within 2 s of the link coming up; next: see that the CU runs and sends \(cuifctl monitor .* shows every report, known or not\))"},
        {"version", R"(skipped +version +no report arrived)"},
        {"round-trip", R"(skipped +round-trip +no report arrived)"},
        {"report-size", R"(skipped +report-size +no report arrived)"}}},
      {"a CU that gives no version",
       1000,
       true,
       false,
       {{"first-report", R"(passed +first-report +a report arrived [0-9.]+ s after the link came up)"},
        {"version", R"(FAILED +version +no version reply within 2 s of the link coming up; next: the CU must answer VER\?# with <seq>,VER,<version> .*)"},
        {"signs-of-life", R"(passed +signs-of-life +[1-9] heartbeats?.*)"},
        {"round-trip", R"(FAILED +round-trip +VER\?# \(.*\) got no answer within 1\.5 s; next: the CU must answer every VER\?# .*)"}}},
      {"a CU without heartbeats",
       0,
       false,
       false,
       {{"version", R"(passed +version +version "K2\.1")"},
        {"signs-of-life", R"(FAILED +signs-of-life +0 heartbeats, 0 signs of life in 2\.5 s; next: turn the CU's heartbeat on.*)"}}},
      {"a CU whose message is longer than a report",
       1000,
       false,
       true,
       {{"signs-of-life", R"(passed +signs-of-life .*)"},
        {"report-size", R"(FAILED +report-size +the CU sent a message longer than 61 bytes: recvCB: Read buffer too small \(ERROR_MORE_DATA\); next: make the CU send reports of 61 bytes .*)"}}},
  };
  for (const CCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = testsupport::tempDir();
    const std::string address = testsupport::pipeAddress(dir);
    sim::CSimOptions options;
    ASSERT_TRUE(sim::CSimOptions::forModel("korvan", options));
    // Set after forModel has filled in the options, so that the case's value is the one that
    // stands.
    options.heartbeatMs = c.heartbeatMs;
    std::string err;
    auto cu = sim::CSimRunner::start(options, sim::CScenario{}, err);
    ASSERT_NE(cu, nullptr) << err;
    ASSERT_TRUE(cu->listen(address, err)) << err;
    // Stalled before the doctor is started, so that even the first VER?# on the link goes
    // unanswered.
    if (c.stalls) cu->stallFor(600000);
    // A child of its own instead of runDoctor, because the test has to act on the CU while the
    // doctor is still running.
    tooltest::CChild child;
    ASSERT_TRUE(child.start({CUIFCTL_PATH, "doctor", doctorFile(dir, "pipe", address)}));
    if (c.oversized) {
      // The long message needs a peer to go to, so it waits until the doctor has connected.
      ASSERT_TRUE(cu->waitUntil([](const sim::CSimEngine& e) { return e.connected(); }, 20000));
      cu->sendOversized();
    }
    child.closeInput();
    CDoctorRun d;
    // Waiting comes first, so that the output collected below is complete.
    d.r.status = child.wait(60000);
    d.r.out = child.out();
    d.r.err = child.err();
    for (const std::string& l : tooltest::linesOf(d.r.out)) {
      std::smatch m;
      // The same split as in runDoctor; the two patterns must stay alike.
      if (std::regex_match(l, m, std::regex(R"((passed|FAILED|skipped) +([a-z-]+) +(.*))"))) d.line[m[2]] = l;
    }
    EXPECT_EQ(d.r.status, 1) << d.all();
    expectLines(d, c.expected);
  }
}

TEST(DoctorTool, AbsentPipeSaysToStartTheCu) {
  const std::string dir = testsupport::tempDir();
  const std::string address = testsupport::pipeAddress(dir);
  // Nothing listens at the address yet, so the file is good and only the unit is absent.
  auto d = runDoctor({doctorFile(dir, "pipe", address)});
  EXPECT_EQ(d.r.status, 1) << d.all();
#if defined(_WIN32)
  // Windows finds a named pipe only by connecting: the open step fails with the library's line.
  expectLines(d, {{"present", R"(passed +present +a named pipe is found by connecting to it \(the open step\))"},
                  {"open", R"(FAILED +open +.*; next: start the CU, its bridge or cuif-sim --listen .* first)"},
                  {"first-report", R"(skipped +first-report +the device did not open)"}});
#else
  expectLines(d, {{"present", "FAILED +present +no socket at " + address + "; next: start the CU's bridge or cuif-sim --listen .* first"},
                  {"open", R"(skipped +open +no unit is present)"}});
  // A socket left behind by a CU that is gone: present, but the connection is refused.
  {
    std::string err;
    auto cu = sim::CSimRunner::startFor("korvan", err);
    ASSERT_NE(cu, nullptr) << err;
    ASSERT_TRUE(cu->listen(address, err)) << err;
    const std::string kept = dir + "/kept.sock";
    std::filesystem::rename(address, kept);  // the runner removes its own path when it stops
    // Stopping the runner ends the listening while the socket file survives under its other name.
    // Moving it back only afterwards leaves a file at the address with nobody behind it: present
    // passes, and open gets the refusal.
    cu.reset();
    std::filesystem::rename(kept, address);
  }
  d = runDoctor({doctorFile(dir, "pipe", address)});
  EXPECT_EQ(d.r.status, 1) << d.all();
  expectLines(d, {{"present", "passed +present +a socket is at " + address},
                  {"open", "FAILED +open +.*" + testsupport::refusedConnectText() + ".*; next: start the CU, its bridge or cuif-sim --listen .* first"},
                  {"version", R"(skipped +version +the device did not open)"}});
#endif
}

TEST(DoctorTool, TargetWithoutDecoderIsSeenThroughTheTraceOrSkipped) {
  const std::string dir = testsupport::tempDir();
  // Written directly because doctorFile always names the target Korvan. The same korvan sim
  // answers here; only the target name, for which there is no decoder, differs.
  auto d = runDoctor({testsupport::writeFile(dir, "generic.ini", "[TARGET]\nname=Generic\nvid=sim\npid=korvan\ncmd_cnt=0\n")});
  expectLines(d, {{"open", R"(passed +open +.*)"}});
  // Which kind of library was built is read from the doctor's own output. If the line were
  // missing, the empty string would lead to the other branch, whose checks would then fail.
  if (d.line["first-report"].rfind("skipped", 0) == 0) {
    // A library without the in-process trace: nothing shows the reports, and that is said.
    EXPECT_EQ(d.r.status, 1);
    expectLines(d, {{"first-report", R"(skipped +first-report +target "Generic" has no decoder, so its reports give no events, and this library has no in-process trace to show them .*)"},
                    {"round-trip", R"(skipped +round-trip +target "Generic" has no decoder.*)"}});
    // No step failed here, yet the status is 1: a run with steps that could not be carried out
    // does not count as healthy.
    EXPECT_NE(d.r.out.find("nothing failed, but 5 steps could not run"), std::string::npos) << d.r.out;
  } else {
    EXPECT_EQ(d.r.status, 0) << d.all();
    expectLines(d, {{"version", R"(passed +version +version "K2\.1")"},
                    {"round-trip", R"(passed +round-trip +VER\?# \(sent with cuif_sendText\) answered after .*)"}});
  }
}

TEST(DoctorTool, FileCommandWithTheVersionTextMakesTheRoundTrip) {
  const std::string dir = testsupport::tempDir();
  const std::string address = testsupport::pipeAddress(dir);
  std::string err;
  auto cu = sim::CSimRunner::startFor("korvan", err);
  ASSERT_NE(cu, nullptr) << err;
  ASSERT_TRUE(cu->listen(address, err)) << err;
  // The cmd_cnt=1 in extra keeps doctorFile from adding cmd_cnt=0, and it stands before [COMMANDS]
  // so that it still belongs to [TARGET]. The format is VER? without the '#', while the CU
  // receives VER?#.
  auto d = runDoctor({doctorFile(dir, "pipe", address, "cmd_cnt=1\n[COMMANDS]\ncmd_000_name=RequestVersion\ncmd_000_id=3\ncmd_000_fmt=VER?\n")});
  EXPECT_EQ(d.r.status, 0) << d.all();
  // The | splits the whole pattern, so the line must match one side in full: a socket or a named
  // pipe, depending on the platform.
  expectLines(d, {{"present", "passed +present +a socket is at .*|passed +present +a named pipe .*"},
                  {"round-trip", R"(passed +round-trip +VER\?# \((sent with cuif_sendText|sent as the file's command RequestVersion)\) answered after [0-9.]+ ms)"}});
  size_t asked = 0;
  // The runner lives in this process, so what the CU received can still be read after the doctor
  // has exited. Only exact VER?# texts count. A count of 1 would mean that just one of the two
  // requests reached the CU.
  for (const auto& t : cu->texts()) asked += t.text == "VER?#" ? 1 : 0;
  EXPECT_EQ(asked, 2u) << "the library's request at the start and the doctor's";
}

}  // namespace
