// The trace reader: a table of malformed traces, each refused with its line and reason; what it accepts
// and skips; the replay plan built from a session, the comparison of what the host sent, and the engine
// playing a plan.
#include <gtest/gtest.h>

#include "sim/sim_engine.h"
#include "sim/sim_runner.h"
#include "sim/trace.h"
#include "support/support.h"

namespace tracetest {

using sim::CTrace;
using sim::CTraceLine;

// The "start" key must stay last: the case for a header without its start cuts this text at
// `,"start"` and closes it with "}". With another key after "start", that key would go too, and
// the case could fail for the wrong reason.
const std::string HEADER =
    R"({"kind":"header","format":1,"library":"0.9.0","os":"linux","definitions":"/x/k.ini","model":"Korvan",)"
    R"("address":"sim:korvan","pacing":"default","start":"2026-12-25T21:00:00.123456Z"})";

/// A report's hex as the trace writer gives it: report id 0, the text, zero padding to 61 bytes.
std::string reportHex(const std::string& text) {
  static const char* digits = "0123456789abcdef";
  std::string bytes(1, '\0');
  bytes += text;
  // resize cuts as well as pads, so a text longer than 60 bytes loses its end here while the
  // "text" key of the same line keeps it whole. The texts used in these tests are far shorter.
  bytes.resize(61, '\0');
  std::string out;
  // The loop variable is unsigned so that a byte above 127 gives an index from 0 to 15 below; as a
  // signed char it could be negative. The character '1' is 0x31 and becomes "31".
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// Builds one "in" or "out" line whose text and hex agree. The text goes into the JSON unescaped,
// so it must hold no quote, backslash or control byte. Six decimals keep whole microseconds:
// 3.0004 is written as 3.000400.
std::string report(double t, const char* kind, const std::string& text) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6f", t);
  return std::string(R"({"t":)") + buf + R"(,"kind":")" + kind + R"(","text":")" + text + R"(","hex":")" +
         reportHex(text) + R"("})";
}

// Ends the last line with a line end too. A test of a file that stops in the middle of a line, or
// without its final line end, has to put that text together by hand.
std::string lines(std::initializer_list<std::string> ls) {
  std::string out;
  for (const auto& l : ls) out += l + "\n";
  return out;
}

// One malformed trace. The text is the entire file, header included where the case needs one, so
// the line number in the error counts from the file's first line. The error may be just the start
// of the message where the rest is not worth fixing.
struct CBadTrace {
  const char* what;
  std::string text;
  std::string error;  // the error after "trace T " must contain this
};

TEST(TraceReader, MalformedTracesAreRefusedWithTheirLineAndReason) {
  // Serves two cases: placed before the header it must be refused as a missing header, and placed
  // after it, it is a valid line with a time small enough for the 0.5 that follows.
  const std::string open = R"({"t":0.000100,"kind":"open","device":"simulated CU korvan"})";
  // Positions in the messages count from 1, and blanks are passed over before the position is
  // taken. In `{"t":1.0 "kind"` the number ends at column 8, column 9 is a blank, and the error
  // names column 10. In the hex "00zz" the first bad digit is at 3.
  const CBadTrace cases[] = {
      {"an empty file", "", "line 1: no header: the file is empty"},
      {"no JSON", "hello\n", "line 1: bad JSON: expected an object (\"{\") at column 1"},
      {"no header first", lines({open, HEADER}), "line 1: no header: the first line must be"},
      {"an unknown format version", lines({R"({"kind":"header","format":2})"}), "line 1: unknown format version 2 (this reader knows version 1)"},
      {"a format that is text", lines({R"({"kind":"header","format":"1"})"}), "line 1: \"format\" is a string, expected a number"},
      {"a format that is no whole number", lines({R"({"kind":"header","format":1.5})"}), "line 1: \"format\" is 1.5, expected a whole number"},
      {"a header without format", lines({R"({"kind":"header"})"}), "line 1: missing key \"format\""},
      {"a header without its start", lines({HEADER.substr(0, HEADER.find(",\"start\"")) + "}"}), "line 1: missing key \"start\""},
      {"a header with a model that is no text", lines({R"({"kind":"header","format":1,"library":"1","os":"linux",)"
                                                        R"("definitions":"d","model":null})"}),
       "line 1: \"model\" is null, expected a string"},
      {"a line without kind", lines({HEADER, R"({"t":1.0})"}), "line 2: missing key \"kind\""},
      {"a kind that is no text", lines({HEADER, R"({"t":1.0,"kind":7})"}), "line 2: \"kind\" is a number, expected a string"},
      {"a line without t", lines({HEADER, R"({"kind":"closed"})"}), "line 2: missing key \"t\""},
      {"a t that is text", lines({HEADER, R"({"t":"1.0","kind":"closed"})"}), "line 2: \"t\" is a string, expected a number"},
      {"a negative t", lines({HEADER, R"({"t":-1.0,"kind":"closed"})"}), "line 2: \"t\" is -1.0, expected seconds from 0"},
      {"times going backwards", lines({HEADER, open, report(0.5, "in", "1,*"), report(0.4, "in", "2,*")}),
       "line 4: time goes backwards: \"t\" 0.400000 after 0.500000"},
      {"an inbound report without hex", lines({HEADER, R"({"t":1.0,"kind":"in","text":"1,*"})"}), "line 2: missing key \"hex\""},
      {"an outbound report without text", lines({HEADER, R"({"t":1.0,"kind":"out","hex":"00"})"}), "line 2: missing key \"text\""},
      {"an odd hex", lines({HEADER, R"({"t":1.0,"kind":"in","text":"","hex":"000"})"}), "line 2: \"hex\" has an odd number of digits"},
      {"a hex with a letter", lines({HEADER, R"({"t":1.0,"kind":"in","text":"","hex":"00zz"})"}),
       "line 2: \"hex\" holds a character that is no hexadecimal digit at 3"},
      {"an event without value", lines({HEADER, R"({"t":1.0,"kind":"event","code":1145,"name":"EV_LINK_UP"})"}),
       "line 2: missing key \"value\""},
      {"an event code with a fraction", lines({HEADER, R"({"t":1.0,"kind":"event","code":11.5,"name":"E","value":0})"}),
       "line 2: \"code\" is 11.5, expected a whole number from -2147483648 to 2147483647"},
      {"an event value beyond 32 bits", lines({HEADER, R"({"t":1.0,"kind":"event","code":1,"name":"E","value":2147483648})"}),
       "line 2: \"value\" is 2147483648, expected a whole number"},
      {"a queued id that is text", lines({HEADER, R"({"t":1.0,"kind":"queued","text":"A#","id":"3"})"}),
       "line 2: \"id\" is a string, expected a number"},
      {"an open without device", lines({HEADER, R"({"t":1.0,"kind":"open"})"}), "line 2: missing key \"device\""},
      {"a negative dropped count", lines({HEADER, R"({"t":1.0,"kind":"dropped","count":-1})"}), "line 2: \"count\" is -1"},
      {"a key twice", lines({HEADER, R"({"t":1.0,"t":2.0,"kind":"closed"})"}), "line 2: bad JSON: key \"t\" appears twice"},
      {"a raw control byte in a text", lines({HEADER, "{\"t\":1.0,\"kind\":\"log\",\"text\":\"a\tb\"}"}),
       "line 2: bad JSON: control byte in a string"},
      {"a bad escape", lines({HEADER, R"({"t":1.0,"kind":"log","text":"a\qb"})"}), "line 2: bad JSON: bad escape in a string"},
      {"a short \\u escape", lines({HEADER, R"({"t":1.0,"kind":"log","text":"\u00G1"})"}), "line 2: bad JSON: bad \\u escape"},
      {"a lone surrogate", lines({HEADER, R"({"t":1.0,"kind":"log","text":"\ud800x"})"}), "line 2: bad JSON: bad \\u escape (a high surrogate"},
      {"text after the object", lines({HEADER, R"({"t":1.0,"kind":"closed"} x)"}), "line 2: bad JSON: text after the object at column 27"},
      {"a missing comma", lines({HEADER, R"({"t":1.0 "kind":"closed"})"}), "line 2: bad JSON: expected \",\" or \"}\" at column 10"},
      {"a bad number", lines({HEADER, R"({"t":01,"kind":"closed"})"}), "line 2: bad JSON: expected \",\" or \"}\""},
      {"a blank line", HEADER + "\n\n", "line 2: bad JSON: expected an object (\"{\") at the end of the line"},
      {"nesting without end", lines({HEADER, R"({"t":1.0,"kind":"x","deep":)" + std::string(100, '[')}),
       "line 2: bad JSON: nested more than 64 deep"},
      {"a last line cut short", HEADER + "\n" + R"({"t":1.0,"kind":"in","text":"1,)",
       "line 2: bad JSON: unterminated string at the end of the line (the file ends inside this line: was the "
       "recording cut short?)"},
  };
  for (const auto& c : cases) {
    // A fresh trace and error string for each case, so that a message left by the case before
    // cannot satisfy this one.
    CTrace trace;
    std::string err;
    EXPECT_FALSE(CTrace::parse(c.text, "T", trace, err)) << c.what;
    // rfind with position 0 tests whether the error starts with the prefix; "T" is the name handed
    // to parse, which the errors carry. These are EXPECTs, not ASSERTs, so one wrong message does
    // not hide the cases after it.
    EXPECT_EQ(err.rfind("trace T ", 0), 0u) << c.what << ": " << err;
    EXPECT_NE(err.find(c.error), std::string::npos) << c.what << ":\n  got:  " << err << "\n  want: " << c.error;
  }
}

TEST(TraceReader, ReadsEveryKindAndSkipsWhatItDoesNotKnow) {
  const std::string text = lines({
      R"({"format":1,"kind":"header","os":"windows","model":"Korvan","newer":{"x":[1,{"y":null}],"z":true},)"
      R"("library":"9.9.9","definitions":"C:\\k.ini","address":"pipe:\\\\.\\pipe\\cu","pacing":"fast",)"
      R"("start":"2026-12-25T21:00:00.000000Z"})",
      R"({"t":0.010000,"kind":"open","device":"simulated CU korvan"})",
      report(0.011, "out", "SMD,7#VER?#"),
      R"({"t":0.012000,"kind":"in","text":"1,VER,K2.1\u0000","hex":"00312c5645522c4b322e31"})",
      R"({"t":0.012500,"kind":"event","code":1145,"name":"EV_LINK_UP","value":-7,"extra":"ignored"})",
      R"({"t":0.013000,"kind":"log","text":"a \"quoted\" \\ \/ \b\f\n\r\t \u00e9 \ud83d\ude00"})",
      R"({"t":0.013000,"kind":"queued","text":"BP,120,80#","id":12})",
      R"({"t":0.014000,"kind":"queued","text":"SMD,7#"})",
      R"({"t":0.015000,"kind":"a kind from a later writer","t2":[]})",
      R"({"t":0.016000,"kind":"dropped","count":3})",
      "{\"t\":0.017000,\"kind\":\"closed\"}\r",
  });
  CTrace trace;
  std::string err;
  ASSERT_TRUE(CTrace::parse(text, "T", trace, err)) << err;
  // An ASSERT, because the code below indexes the session; going on with none would read past the
  // end of the vector. The same holds for the count of lines further down.
  ASSERT_EQ(trace.sessions.size(), 1u);
  const auto& s = trace.sessions[0];
  EXPECT_EQ(s.os, "windows");
  EXPECT_EQ(s.model, "Korvan");
  EXPECT_EQ(s.address, "pipe:\\\\.\\pipe\\cu");
  EXPECT_EQ(s.definitions, "C:\\k.ini");
  ASSERT_EQ(s.lines.size(), 9u);  // the unknown kind skipped
  EXPECT_EQ(s.lines[0].kind, CTraceLine::Kind::Open);
  EXPECT_EQ(s.lines[0].device, "simulated CU korvan");
  EXPECT_EQ(s.lines[0].us, 10000);
  EXPECT_EQ(s.lines[1].kind, CTraceLine::Kind::Out);
  EXPECT_EQ(s.lines[1].bytes.size(), 61u);
  EXPECT_EQ(s.lines[2].text, std::string("1,VER,K2.1\0", 11));
  // The bytes come from "hex", not from "text": they start with the report id 0, which the text
  // lacks, and have no zero at the end, which the text has. They are not padded to 61 either.
  EXPECT_EQ(s.lines[2].bytes, (std::vector<uint8_t>{0, '1', ',', 'V', 'E', 'R', ',', 'K', '2', '.', '1'}));
  EXPECT_EQ(s.lines[3].code, 1145);
  EXPECT_EQ(s.lines[3].value, -7);
  EXPECT_EQ(s.lines[3].name, "EV_LINK_UP");
  // \u00e9 is the byte 0xE9 (the writer keeps UTF-8 as it is and escapes a stray byte so); a pair of
  // surrogates is its character in UTF-8.
  EXPECT_EQ(s.lines[4].text, "a \"quoted\" \\ / \b\f\n\r\t \xe9 \xf0\x9f\x98\x80");
  EXPECT_TRUE(s.lines[5].hasId);
  EXPECT_EQ(s.lines[5].id, 12);
  // The "id" of a queued text is optional, and hasId tells a missing one from an id of 0.
  EXPECT_FALSE(s.lines[6].hasId);
  EXPECT_EQ(s.lines[7].count, 3);
  EXPECT_EQ(s.lines[8].kind, CTraceLine::Kind::Closed);
  EXPECT_EQ(s.lines[8].line, 11);
}

TEST(TraceReader, AFileWrittenTwiceHoldsTwoSessionsEachWithItsOwnClock) {
  // The time falls from 5.0 to 1.0 across the second header. Within one session that would be
  // refused as going backwards, so a header has to start the clock check afresh.
  const std::string text = lines({HEADER, R"({"t":5.0,"kind":"closed"})", HEADER, R"({"t":1.0,"kind":"closed"})"}) +
                           R"({"t":2.0,"kind":"closed"})";  // the last line may lack its line end
  CTrace trace;
  std::string err;
  ASSERT_TRUE(CTrace::parse(text, "T", trace, err)) << err;
  ASSERT_EQ(trace.sessions.size(), 2u);
  // A session's line is the line of its header, here the third of the file. The plan's errors name
  // a session by it.
  EXPECT_EQ(trace.sessions[1].line, 3);
  EXPECT_EQ(trace.sessions[1].lines.size(), 2u);
}

TEST(TraceReader, LoadNamesTheFileInItsErrors) {
  std::string dir = testsupport::tempDir();
  std::string path = testsupport::writeFile(dir, "bad.jsonl", HEADER + "\n{\"t\":1}\n");
  CTrace trace;
  std::string err;
  EXPECT_FALSE(CTrace::load(path, trace, err));
  // The whole message is compared here: load puts the path where parse puts the name it is given,
  // and the rest is the parser's own error.
  EXPECT_EQ(err, "trace " + path + " line 2: missing key \"kind\"");
  EXPECT_FALSE(CTrace::load(dir + "/none.jsonl", trace, err));
  // For a file that does not exist just the start is compared, up to the colon after the path.
  // There is no line number, since no line was read.
  EXPECT_EQ(err.rfind("trace " + dir + "/none.jsonl: ", 0), 0u) << err;
  EXPECT_FALSE(CTrace::load(dir, trace, err));
  EXPECT_EQ(err, "trace " + dir + ": not a regular file");
}

TEST(ReplayPlan, TimesCountFromTheFirstOpenAndScaleWithTheSpeed) {
  const std::string text = lines({
      HEADER,
      report(0.2, "in", "0,early"),  // before any open: not played
      R"({"t":1.000000,"kind":"open","device":"d"})",
      report(1.001, "out", "SMD,7#VER?#"),
      report(1.050, "in", "1,VER,K2.1"),
      R"({"t":2.000000,"kind":"closed"})",
      R"({"t":2.500000,"kind":"open","device":"d"})",
      report(3.000, "out", "BP,120,80#PART"),
      report(3.0004, "in", "2,*"),
      R"({"t":3.500000,"kind":"dropped","count":2})",
      R"({"t":4.000000,"kind":"closed"})",  // the host's own end: not played
  });
  CTrace trace;
  std::string err;
  ASSERT_TRUE(CTrace::parse(text, "T", trace, err)) << err;
  sim::CReplayPlan plan;
  ASSERT_TRUE(sim::CReplayPlan::build(trace.sessions[0], 1.0, plan, err)) << err;
  // The origin is the first open, at 1.0 s, and plan times are taken from it: the report at 1.050
  // s is due at 50 ms, and the one at 3.0004 s at 2000.4 ms, rounded to 2000.
  EXPECT_EQ(plan.originUs, 1000000);
  EXPECT_EQ(plan.droppedLines, 2);
  ASSERT_EQ(plan.frames.size(), 2u);
  EXPECT_EQ(plan.frames[0].atMs, 50u);
  EXPECT_EQ(plan.frames[0].line, 5);
  EXPECT_EQ(plan.frames[0].bytes.size(), 61u);
  EXPECT_EQ(plan.frames[1].atMs, 2000u);
  ASSERT_EQ(plan.drops.size(), 1u);  // the link ended at 1 s and opened again at 1.5 s
  EXPECT_EQ(plan.drops[0].atMs, 1000u);
  EXPECT_EQ(plan.drops[0].forMs, 500u);
  EXPECT_EQ(plan.drops[0].line, 6);
  // Two outbound reports give four texts, because a report is split after each "#". The rest after
  // the last "#", here "PART", is kept as a text of its own rather than lost.
  ASSERT_EQ(plan.expected.size(), 4u);
  EXPECT_EQ(plan.expected[0].text, "SMD,7#");
  EXPECT_EQ(plan.expected[1].text, "VER?#");
  EXPECT_EQ(plan.expected[2].text, "BP,120,80#");
  EXPECT_EQ(plan.expected[3].text, "PART");
  EXPECT_EQ(plan.expected[3].us, 2000000);
  EXPECT_EQ(plan.expected[3].line, 8);

  // The same plan object is built a second time, and its first frame must show the new time, so
  // build has to replace what the plan held instead of adding to it. Due times and the length of a
  // drop are divided by the speed: 2000.4 / 4 gives 500 and 500 / 4 gives 125.
  ASSERT_TRUE(sim::CReplayPlan::build(trace.sessions[0], 4.0, plan, err)) << err;
  EXPECT_EQ(plan.frames[0].atMs, 13u);  // 12.5 rounded
  EXPECT_EQ(plan.frames[1].atMs, 500u);
  EXPECT_EQ(plan.drops[0].atMs, 250u);
  EXPECT_EQ(plan.drops[0].forMs, 125u);
  EXPECT_EQ(plan.expected[3].us, 2000000);  // recorded times are shown as recorded

  EXPECT_FALSE(sim::CReplayPlan::build(trace.sessions[0], 0.0, plan, err));
  EXPECT_EQ(err, "replay speed must be above 0");

  // This trace parses well, since an inbound report before any open is no error to the reader. It
  // is the plan that refuses it, having no open to count its times from.
  ASSERT_TRUE(CTrace::parse(lines({HEADER, report(0.1, "in", "1,*")}), "T", trace, err)) << err;
  EXPECT_FALSE(sim::CReplayPlan::build(trace.sessions[0], 1.0, plan, err));
  EXPECT_EQ(err, "the session of line 1 has no \"open\" line: the recording never reached a device, so there is "
                 "nothing to play");
}

TEST(ReplayPlan, FirstDifferenceFindsTheFirstTextThatDiffersOrIsMissing) {
  const std::vector<sim::CExpectedText> rec = {{"A#", 1000, 3}, {"B#", 2000, 4}, {"C#", 3000, 5}};
  struct CCase {
    const char* what;
    std::vector<std::string> sent;
    // Whether the host is done sending. Until then a recorded text without its counterpart may
    // still come and is no difference: "A#", "B#" against three recorded texts passes while
    // incomplete, but gives index 2 with "C#" expected once complete.
    bool complete;
    bool found;
    size_t index;
    std::string expected;  // empty: none
    std::string actual;    // empty: none
  };
  const CCase cases[] = {
      {"the same so far", {"A#", "B#"}, false, false, 0, "", ""},
      {"the same, complete", {"A#", "B#", "C#"}, true, false, 0, "", ""},
      {"one missing at the end", {"A#", "B#"}, true, true, 2, "C#", ""},
      {"one differs", {"A#", "X#", "C#"}, false, true, 1, "B#", "X#"},
      {"one more than recorded", {"A#", "B#", "C#", "D#"}, false, true, 3, "", "D#"},
      {"nothing sent, complete", {}, true, true, 0, "A#", ""},
  };
  for (const auto& c : cases) {
    // One send time for each text, all 7, so that the check of actualMs below shows the time was
    // taken from this list and not from the recorded times.
    std::vector<uint32_t> ms(c.sent.size(), 7);
    sim::CTextDifference d = sim::firstDifference(rec, c.sent, ms, c.complete);
    EXPECT_EQ(d.found, c.found) << c.what;
    // Without a difference the other fields are not looked at; the 0 and the empty strings in
    // those cases are fillers.
    if (!d.found) continue;
    EXPECT_EQ(d.index, c.index) << c.what;
    EXPECT_EQ(d.haveExpected, !c.expected.empty()) << c.what;
    if (d.haveExpected) {
      EXPECT_EQ(d.expected.text, c.expected) << c.what;
    }
    EXPECT_EQ(d.haveActual, !c.actual.empty()) << c.what;
    if (d.haveActual) {
      EXPECT_EQ(d.actual, c.actual) << c.what;
      EXPECT_EQ(d.actualMs, 7u) << c.what;
    }
  }
}

std::string frameText(const std::vector<uint8_t>& f) {
  std::string t;
  // Starts at 1 to leave out the report id and stops at the first padding zero. The bound on the
  // size matters as well, because the replay frames here are short and have no zero after their
  // text.
  for (size_t i = 1; i < f.size() && f[i]; ++i) t.push_back(static_cast<char>(f[i]));
  return t;
}

TEST(ReplayEngine, PlaysExactlyTheRecordedReportsAtTheirTimesAndNothingElse) {
  sim::CSimEngine e;
  // Times count from the first connection, made at 5000 below, so the three reports are due at
  // 5000, 5100 and 7500.
  std::vector<sim::CReplayFrame> frames = {
      {0, {0, '7', ',', 'V', 'E', 'R', ',', 'X'}, 2}, {100, {0, '8', ',', '*'}, 3}, {2500, {0, '9', ',', '*'}, 4}};
  e.setReplay(frames);
  std::vector<uint8_t> out;
  e.advance(1000);
  EXPECT_FALSE(e.nextFrame(1000, out));  // nobody connected yet: time has not started
  e.onConnect(5000);
  std::vector<uint8_t> ver(61, 0);
  const std::string q = "VER?#";
  std::copy(q.begin(), q.end(), ver.begin() + 1);
  // The host asks for the version, which a simulated CU would answer. An engine playing a plan
  // must record the question, as the last check shows, and send nothing for it.
  e.onReport(ver.data(), ver.size(), 5000);
  e.advance(5000);
  ASSERT_TRUE(e.nextFrame(5000, out));
  EXPECT_EQ(out, frames[0].bytes);  // the recorded bytes, sequence number and all, not the CU's answer
  EXPECT_FALSE(e.nextFrame(5001, out));
  uint32_t at = 0;
  ASSERT_TRUE(e.nextWake(5001, at));
  // nextWake gives a time on the caller's clock, 5000 + 100, not one counted from the connection.
  EXPECT_EQ(at, 5100u);
  e.advance(5099);
  EXPECT_FALSE(e.nextFrame(5099, out));
  e.advance(5100);
  ASSERT_TRUE(e.nextFrame(5100, out));
  EXPECT_EQ(frameText(out), "8,*");
  // No heartbeat of its own however long it waits; a report due while nobody is connected is lost.
  e.onDisconnect(6000);
  // The third report, due at 7500, falls between the disconnection at 6000 and the return at 8000.
  // No recorded drop covers that gap, so the report counts as lost, and the plan still counts as
  // played.
  e.advance(7600);
  EXPECT_TRUE(e.replayPlayed());
  EXPECT_EQ(e.framesLost(), 1u);
  e.onConnect(8000);
  e.advance(20000);
  EXPECT_FALSE(e.nextFrame(20000, out));
  ASSERT_EQ(e.texts().size(), 1u);
  EXPECT_EQ(e.texts()[0].text, "VER?#");
}

TEST(ReplayEngine, ARecordedDropTakesTheLinkAwayForItsTimeAfterTheReportsBeforeIt) {
  sim::CSimEngine e;
  e.setReplay({{100, {0, '1', ',', '*'}, 2}, {700, {0, '2', ',', '*'}, 4}}, {{100, 500, 3}});
  std::vector<uint8_t> out;
  e.onConnect(1000);
  e.advance(1100);
  EXPECT_FALSE(e.dropPending());  // the report due at the same time goes out first
  ASSERT_TRUE(e.nextFrame(1100, out));
  EXPECT_EQ(frameText(out), "1,*");
  // Same time again: the drop waited for the report to be taken, and with that done this call
  // makes it pending.
  e.advance(1100);
  EXPECT_TRUE(e.dropPending());
  EXPECT_FALSE(e.replayPlayed());
  e.onDisconnect(1100);
  // The link stays away for the recorded 500 ms, counted from 1100, so a new connection is allowed
  // from exactly 1600.
  EXPECT_FALSE(e.acceptAllowed(1599));
  EXPECT_TRUE(e.acceptAllowed(1600));
  // The host comes back later than it did when recorded: the report due meanwhile waits for it.
  e.advance(1800);
  uint32_t wake = 0;
  // Either no wake or a later one will do. The report was due at 1700, and a wake time already
  // past would make a caller that sleeps until then spin while no host is there.
  EXPECT_FALSE(e.nextWake(1800, wake) && wake <= 1800) << "nothing to do until the host is back";
  EXPECT_FALSE(e.replayPlayed());
  e.onConnect(1900);
  e.advance(1900);
  ASSERT_TRUE(e.nextFrame(1900, out));
  EXPECT_EQ(frameText(out), "2,*");
  EXPECT_TRUE(e.replayPlayed());
  // Unlike the absence in the test before, this one began with a recorded drop, so the report due
  // at 1700 is held until the host is back at 1900 and none is lost.
  EXPECT_EQ(e.framesLost(), 0u);

  // A host that reads nothing loses its link on time all the same, its unread report with it.
  sim::CSimEngine stuck;
  stuck.setReplay({{100, {0, '1', ',', '*'}, 2}}, {{100, 500, 3}});
  stuck.onConnect(0);
  // nextFrame is not called for this engine, so the report stays unread and the drop cannot follow
  // it at once as above.
  stuck.advance(100);
  EXPECT_FALSE(stuck.dropPending());
  uint32_t at = 0;
  ASSERT_TRUE(stuck.nextWake(101, at));
  // The wait for the reader has a bound: the engine must ask to be woken by 150, at most 50 ms
  // after the drop was due, and by then the drop is pending with the report still unread.
  EXPECT_LE(at, 150u);
  stuck.advance(150);
  EXPECT_TRUE(stuck.dropPending());
}

TEST(ReplayEngine, ASimPidEndingInJsonlIsATrace) {
  EXPECT_TRUE(sim::isTracePath("a.jsonl"));
  EXPECT_TRUE(sim::isTracePath("/x/RUN.JSONL"));
  // The ending alone is no trace: a name must stand before it. Case does not matter, and the
  // ending must be the last part of the path.
  EXPECT_FALSE(sim::isTracePath(".jsonl"));
  EXPECT_FALSE(sim::isTracePath("a.jsonl.scenario"));
  EXPECT_FALSE(sim::isTracePath("korvan"));
  std::string dir = testsupport::tempDir();
  std::string bad = testsupport::writeFile(dir, "bad.jsonl", HEADER + "\n" + R"({"t":1.0,"kind":"in","text":"x"})" + "\n");
  std::string err;
  EXPECT_EQ(sim::CSimRunner::startFor(bad, err), nullptr);
  EXPECT_EQ(err, "trace " + bad + " line 2: missing key \"hex\"");
  std::string unopened = testsupport::writeFile(dir, "unopened.jsonl", HEADER + "\n");
  // This file reads without error but has no open line, so the failure comes from building the
  // plan. The message is the plan's own with the path put before it, and no runner is returned.
  EXPECT_EQ(sim::CSimRunner::startFor(unopened, err), nullptr);
  EXPECT_EQ(err, "trace " + unopened + ": the session of line 1 has no \"open\" line: the recording never reached a "
                 "device, so there is nothing to play");
}

}  // namespace tracetest
