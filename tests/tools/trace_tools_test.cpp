// cuifctl monitor and record, and raw texts in run scripts, against the simulated CU: a CU listening on
// a socket in this process, reached with vid "pipe", so the test sees both what the CU received and what
// the tool printed or wrote.
#include <gtest/gtest.h>

#include <signal.h>

#include <regex>

#include "process.h"
#include "sim_cu_test.h"
#include "tracelines.h"

// Named, so that its helpers do not meet those of the other files in a unity build.
namespace tracetoolstest {
namespace {

using tooltest::runProgram;

// A strict JSON reader of its own, so that what the tools write is held to JSON and not to the tool's
// reader: true when text is one JSON value and nothing else.
class CJsonCheck {
 public:
  static bool valid(const std::string& text) {
    CJsonCheck c{text};
    return c.value(0) && (c.blank(), c.i == text.size());
  }

 private:
  explicit CJsonCheck(const std::string& s) : s(s) {}
  void blank() {
    while (i < s.size() && std::strchr(" \t\r\n", s[i]) != nullptr) ++i;
  }
  bool lit(const char* w) {
    const size_t n = std::strlen(w);
    if (s.compare(i, n, w) != 0) return false;
    i += n;
    return true;
  }
  bool str() {
    if (s[i] != '"') return false;
    for (++i; i < s.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      if (c == '"') return ++i, true;
      if (c < 0x20) return false;
      if (c == '\\') {
        if (++i >= s.size()) return false;
        if (s[i] == 'u') {
          if (i + 4 >= s.size()) return false;
          for (int k = 1; k <= 4; ++k) {
            if (!std::isxdigit(static_cast<unsigned char>(s[i + k]))) return false;
          }
          i += 4;
        } else if (std::strchr("\"\\/bfnrt", s[i]) == nullptr) {
          return false;
        }
      }
    }
    return false;
  }
  bool num() {
    std::smatch m;
    std::string rest = s.substr(i);
    if (!std::regex_search(rest, m, std::regex(R"(^-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?)"))) return false;
    i += static_cast<size_t>(m.length(0));
    return m.length(0) > 0;
  }
  bool value(int depth) {
    blank();
    if (i >= s.size() || depth > 64) return false;
    if (s[i] == '"') return str();
    if (s[i] == '{' || s[i] == '[') {
      const char close = s[i] == '{' ? '}' : ']';
      ++i;
      blank();
      if (i < s.size() && s[i] == close) return ++i, true;
      for (;;) {
        blank();
        if (close == '}') {
          if (i >= s.size() || !str()) return false;
          blank();
          if (i >= s.size() || s[i++] != ':') return false;
        }
        if (!value(depth + 1)) return false;
        blank();
        if (i >= s.size()) return false;
        if (s[i] == close) return ++i, true;
        if (s[i++] != ',') return false;
      }
    }
    return lit("true") || lit("false") || lit("null") || num();
  }
  const std::string& s;
  size_t i = 0;
};

const char* const COMMANDS =
    "[COMMANDS]\n"
    "cmd_000_name=BPSET\ncmd_000_id=7\ncmd_000_fmt=BP,<arg0>,<arg1>\ncmd_000_arg0_type=int\ncmd_000_arg1_type=int\n";

class TraceToolsTest : public tooltest::CSimCuTest {
 protected:
  TraceToolsTest() : CSimCuTest(COMMANDS, 1) {}
  void SetUp() override { startCu("heartbeat 0\non BP send C,150\n"); }

  /// What the CU received, without the texts the library sends of itself (the version request, the mode
  /// set after the link comes up).
  std::vector<std::string> receivedFromTheTool() {
    std::vector<std::string> texts;
    for (const auto& t : received()) {
      if (t != "VER?#" && t != "SMD,7#") texts.push_back(t);
    }
    return texts;
  }

  bool connected(int ms = 20000) {
    return cu->waitUntil([](const sim::CSimEngine& e) { return e.connected(); }, static_cast<uint32_t>(ms));
  }

  /// Starts monitor on the file with the options; true once the link is open.
  void startMonitor(tooltest::CChild& c, const std::string& file, std::vector<std::string> options = {}) {
    std::vector<std::string> argv = {CUIFCTL_PATH, "monitor", file};
    argv.insert(argv.end(), options.begin(), options.end());
    ASSERT_TRUE(c.start(argv));
    ASSERT_TRUE(connected()) << c.out() << c.err();
  }

  /// Ends a monitor as Ctrl-C does; its exit status.
  int interrupt(tooltest::CChild& c) {
    c.signal(SIGINT);
    return c.wait(20000);
  }
};

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

/// The position of the first line matching re, from line from; npos when none does.
size_t findLine(const std::vector<std::string>& lines, const std::string& re, size_t from = 0) {
  for (size_t k = from; k < lines.size(); ++k) {
    if (std::regex_search(lines[k], std::regex(re))) return k;
  }
  return std::string::npos;
}

// A typed line goes to the CU exactly as typed; the report it went in and the CU's answer both show,
// the answer followed by the event the decoder made of it.
TEST_F(TraceToolsTest, MonitorShowsReportsBothWaysWithTheirEvents) {
  tooltest::CChild c;
  startMonitor(c, ini);
  c.write("BP,120,80#\n");
  ASSERT_TRUE(c.waitFor("event 1100", 20000)) << c.out() << c.err();
  EXPECT_EQ(interrupt(c), 130) << c.err();
  EXPECT_TRUE(contains(received(), "BP,120,80#")) << c.out();
  const auto lines = tooltest::linesOf(c.out());
  EXPECT_NE(findLine(lines, R"(^monitor: trace format 1, library [0-9.]+, os [a-z]+, model Korvan, address )"),
            std::string::npos)
      << c.out();
  const std::string t = R"(^ +[0-9]+\.[0-9]{6}  )";
  EXPECT_NE(findLine(lines, t + R"(queued BP,120,80#$)"), std::string::npos) << c.out();
  EXPECT_NE(findLine(lines, t + R"(out    ([A-Z?,0-9]+#)*BP,120,80#)"), std::string::npos) << c.out();
  const size_t in = findLine(lines, t + R"(in     [0-9]+,C,150$)");
  ASSERT_NE(in, std::string::npos) << c.out();
  ASSERT_LT(in + 1, lines.size());
  EXPECT_TRUE(std::regex_search(lines[in + 1], std::regex(t + R"(  event 1100 [A-Za-z_]+ 150$)"))) << c.out();
  EXPECT_NE(findLine(lines, t + "open   "), std::string::npos) << c.out();
  EXPECT_NE(findLine(lines, t + "closed$"), std::string::npos) << "cuif_exit after Ctrl-C closes the link\n" << c.out();
}

TEST_F(TraceToolsTest, MonitorHexShowsEveryByteOfAReport) {
  tooltest::CChild c;
  startMonitor(c, ini, {"--hex"});
  c.write("BP,120,80#\n");
  ASSERT_TRUE(c.waitFor("event 1100", 20000)) << c.out() << c.err();
  EXPECT_EQ(interrupt(c), 130);
  // The report id, the payload (the library may pack its own texts after the typed one), then the zero
  // padding told by its length: 61 bytes in all.
  const auto lines = tooltest::linesOf(c.out());
  for (const std::string kind : {"out    BP,120,80#", "in     [0-9]+,C,150"}) {
    SCOPED_TRACE(kind);
    const size_t at = findLine(lines, R"(^ +[0-9.]+  )" + kind);
    ASSERT_NE(at, std::string::npos) << c.out();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(lines[at], m, std::regex(R"(  \[00((?: [0-9a-f]{2})+), then ([0-9]+) zero bytes\]$)")))
        << lines[at];
    const std::string bytes = m[1].str();
    EXPECT_EQ(bytes.size() / 3 + 1 + std::stoul(m[2].str()), 61u) << lines[at];
    EXPECT_EQ(bytes.rfind(kind[0] == 'o' ? " 42 50 2c 31 32 30 2c 38 30 23" : " 2c 43 2c 31 35 30"), kind[0] == 'o' ? 0u : bytes.size() - 18)
        << lines[at];
  }
}

// The library prints a diagnostic of its own on standard output when a write fails; among JSON lines it
// would be a line that is no JSON, so it goes to standard error.
TEST_F(TraceToolsTest, MonitorJsonKeepsTheLibrarysOwnOutputOutOfTheTrace) {
  const std::string nobody = testsupport::writeFile(dir, "nobody.ini",
                                                    "[TARGET]\nname=Korvan\nvid=pipe\npid=" +
                                                        testsupport::pipeAddress(dir + "/nobody") + "\ncmd_cnt=1\n" + COMMANDS);
  tooltest::CChild c;
  ASSERT_TRUE(c.start({CUIFCTL_PATH, "monitor", "--json", nobody}));
  ASSERT_TRUE(c.waitFor("\"kind\":\"log\"", 20000)) << c.out() << c.err();
  c.write("BP,1,2#\n");
  ASSERT_TRUE(c.waitFor("error while sending", 20000, true)) << c.out() << c.err();
  ASSERT_TRUE(c.waitFor("sendReport: no device is open", 20000)) << c.out() << c.err();
  EXPECT_EQ(interrupt(c), 130);
  for (const auto& l : tooltest::linesOf(c.out())) EXPECT_TRUE(CJsonCheck::valid(l)) << l;
}

// A model without a decoder gives no events, and its reports show all the same.
TEST_F(TraceToolsTest, MonitorShowsTheReportsOfAModelWithoutDecoder) {
  tooltest::CChild c;
  startMonitor(c, definitions("Bench"));
  c.write("BP,120,80#\n");
  ASSERT_TRUE(c.waitFor(",C,150\n", 20000)) << c.out() << c.err();
  EXPECT_EQ(interrupt(c), 130);
  EXPECT_NE(c.err().find("no decoder for the model \"Bench\": its reports show, without events"), std::string::npos)
      << c.err();
  EXPECT_TRUE(std::regex_search(c.out(), std::regex(R"(\n +[0-9.]+  in     [0-9]+,C,150\n)"))) << c.out();
  EXPECT_EQ(c.out().find("event 1100"), std::string::npos) << c.out();
}

// A typed text the library would refuse is told with its reason and not sent; the monitor goes on.
TEST_F(TraceToolsTest, MonitorRefusesTypedTextsWithTheirReason) {
  tooltest::CChild c;
  startMonitor(c, ini);
  const std::string tooLong = std::string(60, 'A') + "#";
  c.write("BP,1,2\nBP,\x01" "2#\n" + tooLong + "\n\nBR,7#\n");
  ASSERT_TRUE(testsupport::waitFor([&] { return contains(received(), "BR,7#"); })) << c.out() << c.err();
  EXPECT_EQ(interrupt(c), 130);
  EXPECT_NE(c.err().find("not sent: \"BP,1,2\" has no closing '#'"), std::string::npos) << c.err();
  EXPECT_NE(c.err().find("not sent: \"BP,\\x012#\" has the byte 0x01 at position 4, outside printable ASCII"),
            std::string::npos)
      << c.err();
  EXPECT_NE(c.err().find("is 61 bytes, longer than one report's payload of 60"), std::string::npos) << c.err();
  ASSERT_TRUE(cu->waitUntil([](const sim::CSimEngine& e) { return !e.connected(); }, 10000));
  EXPECT_EQ(receivedFromTheTool(), std::vector<std::string>({"BR,7#"})) << c.out();
}

TEST_F(TraceToolsTest, MonitorUsageAndFilesItCannotUse) {
  auto r = runProgram({CUIFCTL_PATH, "monitor"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("cuifctl monitor: missing FILE.ini"), std::string::npos) << r.err;
  r = runProgram({CUIFCTL_PATH, "monitor", ini, "--bytes"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("unknown option --bytes"), std::string::npos) << r.err;
  r = runProgram({CUIFCTL_PATH, "monitor", dir + "/missing.ini"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("missing.ini"), std::string::npos) << r.err;
  r = runProgram({CUIFCTL_PATH, "monitor", "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("usage: cuifctl monitor FILE.ini [--hex] [--json]"), std::string::npos);
}

// A record is whole: every line a trace line, the header first, the link's opening and closing in it.
TEST_F(TraceToolsTest, RecordWritesTheTraceOfASession) {
  startCu("heartbeat 100\n");
  const std::string out = dir + "/session.jsonl";
  auto r = runProgram({CUIFCTL_PATH, "record", ini, out, "--seconds", "1.5"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::regex_search(r.err, std::regex(R"(cuifctl record: [0-9]+ lines in (1\.[5-9]|[2-9]\.[0-9]) s to .*session\.jsonl: [0-9]+ reports out, [1-9][0-9]* in, [0-9]+ events)")))
      << r.err;
  const std::string text = testsupport::readFile(out);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  const auto lines = tooltest::linesOf(text);
  std::map<std::string, int> kinds;
  for (size_t k = 0; k < lines.size(); ++k) {
    EXPECT_TRUE(CJsonCheck::valid(lines[k])) << lines[k];
    cuifctl::CTraceLine line;
    std::string err;
    ASSERT_TRUE(cuifctl::parseTraceLine(lines[k], line, err)) << err << ": " << lines[k];
    ++kinds[line.kind];
    if (k == 0) {
      EXPECT_EQ(line.kind, "header");
      EXPECT_EQ(line.integer("format"), 1);
      EXPECT_EQ(line.text("model"), "Korvan");
    }
  }
  EXPECT_EQ(kinds["header"], 1);
  EXPECT_EQ(kinds["open"], 1);
  EXPECT_EQ(kinds["closed"], 1) << text;
  EXPECT_GE(kinds["in"], 5) << "heartbeats every 100 ms for 1.5 s";
  EXPECT_EQ(kinds["dropped"], 0);
  EXPECT_TRUE(std::regex_search(lines.back(), std::regex(R"("kind":"closed")"))) << lines.back();
}

TEST_F(TraceToolsTest, RecordEndsOnInterruptWithAWholeFile) {
  startCu("heartbeat 100\n");
  const std::string out = dir + "/interrupted.jsonl";
  tooltest::CChild c;
  ASSERT_TRUE(c.start({CUIFCTL_PATH, "record", ini, out}));
  ASSERT_TRUE(connected()) << c.err();
  ASSERT_TRUE(testsupport::waitFor([&] { return testsupport::readFile(out).find("\"kind\":\"in\"") != std::string::npos; }))
      << c.err();
  EXPECT_EQ(interrupt(c), 130) << c.err();
  const std::string text = testsupport::readFile(out);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  const auto lines = tooltest::linesOf(text);
  for (const auto& l : lines) EXPECT_TRUE(CJsonCheck::valid(l)) << l;
  EXPECT_NE(lines.front().find("\"kind\":\"header\""), std::string::npos);
  EXPECT_NE(lines.back().find("\"kind\":\"closed\""), std::string::npos) << lines.back();
}

TEST_F(TraceToolsTest, RecordRefusesBadArgumentsBeforeOpeningAnything) {
  struct CCase {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<CCase> cases = {
      {{ini}, "cuifctl record: missing OUT.jsonl"},
      {{ini, dir + "/x.jsonl", "--seconds", "0"}, "--seconds: \"0\" is not a number of seconds above 0"},
      {{ini, dir + "/x.jsonl", "--seconds", "soon"}, "--seconds: \"soon\" is not a number of seconds"},
      {{ini, dir + "/x.jsonl", "--seconds"}, "--seconds needs a value"},
      {{ini, dir + "/no/such/dir/x.jsonl"}, "cuifctl record: cannot create " + dir + "/no/such/dir/x.jsonl: "},
      {{dir + "/missing.ini", dir + "/x.jsonl"}, "missing.ini"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {CUIFCTL_PATH, "record"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = runProgram(argv);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  bool anyConnection = true;
  cu->inspect([&](const sim::CSimEngine& e) { anyConnection = e.connections() > 0; });
  EXPECT_FALSE(anyConnection);
}

// raw in a script sends the text as it is: quotes, spaces and several commands in one text included.
TEST_F(TraceToolsTest, RawScriptTextsArriveAsWritten) {
  const std::string longest = "LONG," + std::string(54, 'x') + "#";  // 60 bytes, a whole payload
  auto r = runProgram({CUIFCTL_PATH, "run", ini,
                       script("wait link_up 10000\nraw BP,120,80#\n  raw   SAY,\"two words\"#  \nraw A,1#B,2#\nraw " +
                              longest + "\n")});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(receivedFromTheTool(), std::vector<std::string>({"BP,120,80#", "SAY,\"two words\"#", "A,1#", "B,2#", longest}))
      << r.out;
  EXPECT_NE(r.out.find("> raw BP,120,80#: queued"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("4 commands sent, 0 refused"), std::string::npos) << r.out;
  r = runProgram({CUIFCTL_PATH, "run", "--json", ini, script("wait link_up 10000\nraw BR,9#\n")});
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(\n\{"t":[0-9.]+,"raw":"BR,9#","result":1\}\n)"))) << r.out;
}

// A raw text the library would refuse stops the script before anything is opened, with the reason.
TEST_F(TraceToolsTest, RefusedRawTextsTellWhy) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"raw\n", ":1: raw: no text given"},
      {"raw    \n", ":1: raw: no text given"},
      {"raw BP,120,80\n", ":1: raw: \"BP,120,80\" has no closing '#' (every text to the CU ends in one)"},
      {"raw BP,#1\n", ":1: raw: \"BP,#1\" has no closing '#'"},
      {"raw BP,\t1#\n", ":1: raw: \"BP,\\x091#\" has the byte 0x09 at position 4, outside printable ASCII"},
      {"raw BP\xc3\xa9#\n", ":1: raw: \"BP\\xC3\\xA9#\" has the byte 0xC3 at position 3, outside printable ASCII"},
      {"raw " + std::string(60, 'A') + "#\n", ":1: raw: \"" + std::string(60, 'A') + "#\" is 61 bytes, longer than one report's payload of 60"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    const std::string s = script(text);
    auto r = runProgram({CUIFCTL_PATH, "run", ini, s});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(s + message), std::string::npos) << r.err;
  }
  bool anyConnection = true;
  cu->inspect([&](const sim::CSimEngine& e) { anyConnection = e.connections() > 0; });
  EXPECT_FALSE(anyConnection);
}

TEST_F(TraceToolsTest, RawTypedLinesRunOneByOne) {
  auto r = runProgram({CUIFCTL_PATH, "run", ini, "-"}, "wait link_up 10000\nraw BR,30#\nraw BR,31\nraw BR,32#\nquit\n");
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_NE(r.err.find("<stdin>:3: raw: \"BR,31\" has no closing '#'"), std::string::npos) << r.err;
  EXPECT_EQ(receivedFromTheTool(), std::vector<std::string>({"BR,30#", "BR,32#"}));
}

// The trace reader (the simulator's reader of one JSON object, which cuif-sim replays with too): fields by
// kind, escapes as bytes, and what a later format may add passed over.
TEST(TraceLines, ReadAndShown) {
  struct CCase {
    std::string line;
    std::string shown;  // what monitor prints; "!" + part of the error for a line refused
  };
  const std::vector<CCase> cases = {
      {R"({"t":1.5,"kind":"in","text":"3,C,150","hex":"00332c432c313530"})", "    1.500000  in     3,C,150"},
      {R"({"t":0.000001,"kind":"out","text":"A\u0001\u00ff\"#","hex":"00"})", "    0.000001  out    A\\x01\\xFF\"#"},
      {R"({"t":2,"kind":"event","code":1100,"name":"EV_PRESSURE","value":-5})", "    2.000000    event 1100 EV_PRESSURE -5"},
      {R"({"t":2,"kind":"queued","text":"BP,1,2#","id":7})", "    2.000000  queued BP,1,2#  (command id 7)"},
      {R"({"t":3,"kind":"dropped","count":12})", "    3.000000  dropped 12 trace lines (the reader fell behind)"},
      {R"( {"t":3,"kind":"log","text":"x","later":{"a":[1,true,null,"\ud83d\ude00"]}} )", "    3.000000  log    x"},
      {R"({"t":4,"kind":"gauge","level":3})", ""},
      {R"({"kind":"header","format":1,"model":"Korvan"})", ""},
      {R"({"t":1,"kind":"in","text":"x"})", "!a \"in\" line without the text \"hex\""},
      {R"({"t":1,"kind":"event","code":"1100","name":"n","value":0})", "!without the number \"code\""},
      {R"({"kind":"closed"})", "!without the number \"t\""},
      {R"({"t":1,"text":"x"})", "!no \"kind\""},
      {R"({"t":1,"kind":"closed"} x)", "!text after the object"},
      {R"({"t":1,"kind":"closed",})", "!expected a key"},
      {R"({"t":01,"kind":"closed"})", "!bad JSON: expected \",\" or \"}\""},
      {"{\"t\":1,\"kind\":\"log\",\"text\":\"a\tb\"}", "!bad JSON: control byte in a string"},
      {R"({"t":1,"t":2,"kind":"closed"})", "!key \"t\" appears twice"},
      {R"([1,2])", "!bad JSON: expected an object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    cuifctl::CTraceLine line;
    std::string err;
    const bool ok = cuifctl::parseTraceLine(c.line, line, err);
    if (!c.shown.empty() && c.shown[0] == '!') {
      EXPECT_FALSE(ok);
      EXPECT_NE(err.find(c.shown.substr(1)), std::string::npos) << err;
    } else {
      ASSERT_TRUE(ok) << err;
      EXPECT_EQ(cuifctl::displayTraceLine(line, false), c.shown);
    }
  }
  EXPECT_EQ(cuifctl::displayHex("0042502c00" + std::string(112, '0')), "00 42 50 2c, then 57 zero bytes");
  EXPECT_EQ(cuifctl::displayHex(std::string(122, '0')), "00, then 60 zero bytes");
  EXPECT_EQ(cuifctl::displayHex("00ff23"), "00 ff 23");
  EXPECT_EQ(cuifctl::displayHex("0g"), "0g");
}

}  // namespace
}  // namespace tracetoolstest
