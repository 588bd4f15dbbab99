// cuif-sim as a program: its readiness line, the texts it prints, and the messages and faults that lines
// on its standard input inject, seen from a client on its socket.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <regex>
#include <thread>

#include "process.h"
#include "support/support.h"
#include "platform/msgsock.h"

namespace {

/// A started cuif-sim and a client connected to it.
class SimToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = testsupport::pipeAddress(testsupport::tempDir());
    // The tests count on a simulator that does not speak by itself: the next message has to be the
    // one they caused, and its number has to follow the last one. Hence the heartbeat of 0.
    ASSERT_TRUE(sim.start({CUIF_SIM_PATH, "--listen", path, "--model", "korvan", "--heartbeat", "0"}));
    // A connection tried before this line is printed could find nobody listening.
    ASSERT_TRUE(sim.waitFor("listening on " + path, 20000)) << sim.out() << sim.err();
    connect();
  }

  void TearDown() override {
    msgsock::closeHandle(client);
    sim.signal(SIGTERM);
    // The status is 128 plus the signal's number, 143 for SIGTERM. Checked after each test, it
    // also shows that the simulator was still running at the end and had not stopped on what the
    // test sent.
    EXPECT_EQ(sim.wait(20000), 128 + SIGTERM) << sim.err();
  }

  void connect() {
    std::string err;
    client = msgsock::connectTo(path, err);
    // A failure here returns from connect only, not from its caller, so steps that need the client
    // must not follow the call in SetUp. gtest then skips the test body.
    ASSERT_NE(client, msgsock::NO_HANDLE) << err;
  }

  struct CMessage {
    msgsock::Io io = msgsock::Io::Failed;
    size_t len = 0;
    std::vector<uint8_t> bytes;
    // Byte 0 is not part of the text, which runs from byte 1 to the first zero byte or to the end
    // of the first 61 bytes. len must be at least 1, so check the length first where a message may
    // be empty.
    std::string text() const { return std::string(bytes.begin() + 1, bytes.begin() + static_cast<long>(std::min<size_t>(len, 61)))
                                   .c_str(); }
  };

  /// The next message from the CU, waiting up to ms.
  CMessage receive(int ms = 10000) {
    CMessage m;
    // 256 bytes hold the longest message the tests ask for, 200, so len can show its full size.
    m.bytes.assign(256, 0);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      msgsock::WaitItem item{client, true, false, false, false};
      msgsock::waitAny(&item, 1, 50);
      std::string err;
      m.io = msgsock::receiveMessage(client, m.bytes.data(), m.bytes.size(), m.len, err);
      // The deadline is looked at after an attempt, so even a wait of 0 ms tries once. When time
      // runs out the result is WouldBlock, which callers tell apart from Closed and Failed.
      if (m.io != msgsock::Io::WouldBlock || std::chrono::steady_clock::now() >= deadline) return m;
    }
  }

  void sendReport(const std::string& text) {
    // A report is 61 bytes whatever the text. Byte 0 and the unused end stay zero, and the text
    // starts at byte 1, so it may have at most 60 characters: the copy below does not check.
    std::vector<uint8_t> report(61, 0);
    std::copy(text.begin(), text.end(), report.begin() + 1);
    std::string err;
    ASSERT_EQ(msgsock::sendMessage(client, report.data(), report.size(), err), msgsock::Io::Done) << err;
  }

  /// The time (seconds) the sim printed on the line that holds what.
  double timeOf(const std::string& what) {
    std::smatch m;
    std::string out = sim.out();
    // Characters with a meaning in a pattern get a backslash first, so "connected (2)" is searched
    // as "connected \(2\)" and "VER?#" as "VER\?#". The two spaces after the time tie what to the
    // start of the printed text, so "connected" is not found inside "disconnected".
    std::regex re(R"(\n? *([0-9]+\.[0-9]{3})  )" + std::regex_replace(what, std::regex(R"([.^$|()\[\]*+?{}\\])"), "\\$&"));
    // -1 lies below every printed time, so a check for at least 0 fails when the line is missing.
    if (!std::regex_search(out, m, re)) return -1;
    return std::stod(m[1]);
  }

  std::string path;
  tooltest::CChild sim;
  msgsock::Handle client = msgsock::NO_HANDLE;
};

TEST_F(SimToolTest, PrintsReceivedTextsAndAnswersTheVersionRequest) {
  // Two texts in one report: the simulator splits them at each '#' and prints them on lines of
  // their own.
  sendReport("VER?#BP,120,80#");
  CMessage m = receive();
  ASSERT_EQ(m.io, msgsock::Io::Done);
  EXPECT_TRUE(std::regex_match(m.text(), std::regex("[0-9]+,VER,K2\\.1"))) << m.text();
  EXPECT_TRUE(sim.waitFor("recv BP,120,80#", 10000)) << sim.out();
  EXPECT_GE(timeOf("recv VER?#"), 0) << sim.out();
}

TEST_F(SimToolTest, InjectsMessagesBurstsAndMalformedReports) {
  sim.write("send C,120\n");
  CMessage m = receive();
  ASSERT_EQ(m.io, msgsock::Io::Done);
  EXPECT_TRUE(std::regex_match(m.text(), std::regex("([0-9]+),C,120"))) << m.text();
  // stoi stops at the comma, so "12,C,120" gives 12, and the burst below must then be numbered 13,
  // 14 and 15.
  int first = std::stoi(m.text());

  sim.write("burst 3 O,1,3\n");
  for (int i = 1; i <= 3; ++i) {
    m = receive();
    ASSERT_EQ(m.io, msgsock::Io::Done);
    EXPECT_EQ(m.text(), std::to_string(first + i) + ",O,1,3") << "numbered in order, none lost";
  }

  sim.write("oversize\n");
  m = receive();
  ASSERT_EQ(m.io, msgsock::Io::Done);
  // Without a length the line sends 100 bytes, more than the 61 of an ordinary report.
  EXPECT_EQ(m.len, 100u);

  sim.write("oversize 200\n");
  m = receive();
  EXPECT_EQ(m.len, 200u);

  sim.write("empty\n");
  m = receive();
  ASSERT_EQ(m.io, msgsock::Io::Done);
  // An empty message still counts as received: Done with length 0, not Closed.
  EXPECT_EQ(m.len, 0u);

  sim.write("malformed\n");
  m = receive();
  ASSERT_EQ(m.io, msgsock::Io::Done);
  ASSERT_EQ(m.len, 61u);
  // Looks at the 60 bytes after the first; not one may be zero, so a reader cannot rely on the
  // text to end by itself.
  EXPECT_EQ(std::count(m.bytes.begin() + 1, m.bytes.begin() + 61, 0), 0) << "no terminating zero";
}

// A burst far larger than the outbox is queued as far as it fits and the rest is counted at once, so the
// next line is taken straight after it.
TEST_F(SimToolTest, HugeBurstSaysWhatItLostAndTheNextLineIsTaken) {
  // 999999999 messages less the 4096 that fit leave the 999995903 named as lost. The client reads
  // nothing in this test.
  sim.write("burst 999999999 C,1\nsend C,7\n");
  EXPECT_TRUE(sim.waitFor("burst 999999999 C,1: 4096 fit the outbox of 4096; the other 999995903 are lost", 10000))
      << sim.out() << sim.err();
  // Only the simulator's own output is searched, which shows that the line was taken and not that
  // its message arrived.
  EXPECT_TRUE(sim.waitFor("send C,7", 10000)) << sim.out();
}

TEST_F(SimToolTest, DropClosesTheConnectionAndRefusesConnectionsForItsTime) {
  sendReport("A#");
  ASSERT_TRUE(sim.waitFor("recv A#", 10000));
  sim.write("drop 400\n");
  CMessage m = receive();
  EXPECT_EQ(m.io, msgsock::Io::Closed);
  ASSERT_TRUE(sim.waitFor("disconnected", 10000)) << sim.out();
  msgsock::closeHandle(client);
  client = msgsock::NO_HANDLE;
  // Taken after the simulator has reported the disconnection, so part of the 400 ms may already be
  // over. That is why the check on this clock below asks for only 300.
  const auto droppedAt = std::chrono::steady_clock::now();
  std::string err;
  int refused = 0;
  while ((client = msgsock::connectTo(path, err)) == msgsock::NO_HANDLE) {
    // Refused while nobody listens; absent for the moment in which the listener, coming back, replaces
    // the stale socket file.
    ASSERT_TRUE(err == testsupport::refusedConnectText() || err == testsupport::absentConnectText()) << err;
    // 2000 tries with pauses of 5 ms make at least 10 s before the test gives up.
    ASSERT_LT(++refused, 2000);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GT(refused, 0);
  EXPECT_GE(std::chrono::steady_clock::now() - droppedAt, std::chrono::milliseconds(300));
  sendReport("B#");
  ASSERT_TRUE(sim.waitFor("recv B#", 10000)) << sim.out();
  // Both times come from the simulator's own lines, so the full drop can be asked for. They are
  // printed to the millisecond, and rounding can take one away: 0.399 instead of 0.4.
  EXPECT_GE(timeOf("connected (2)") - timeOf("drop 400"), 0.399) << sim.out();
}

TEST_F(SimToolTest, StallReadsNothingForItsTime) {
  sim.write("stall 300\n");
  // The report must not leave before the stall has begun, or it could be read ahead of it and the
  // measured time would be too short.
  ASSERT_TRUE(sim.waitFor("stall 300", 10000));
  sendReport("LATE#");
  ASSERT_TRUE(sim.waitFor("recv LATE#", 10000)) << sim.out();
  // One millisecond less than the stall, for the rounding of the two printed times.
  EXPECT_GE(timeOf("recv LATE#") - timeOf("stall 300"), 0.299) << sim.out();
}

TEST_F(SimToolTest, BadLinesAreReportedAndTheSimulatorGoesOn) {
  sim.write("bogus\nsend\nburst x C\ndrop soon\noversize 10\nsend C,1\n");
  // The fifth complaint is awaited on the error output. Lines are taken in order, so the four
  // before it are there by then, and the sixth line, a valid one, must still produce its message.
  ASSERT_TRUE(sim.waitFor("<stdin>:5:", 10000, true)) << sim.err();
  for (const char* line : {"<stdin>:1: unknown command \"bogus\"", "<stdin>:2: send needs a message",
                           "<stdin>:3: burst needs a count", "<stdin>:4: drop needs a time",
                           "<stdin>:5: oversize takes a length"}) {
    EXPECT_NE(sim.err().find(line), std::string::npos) << line << "\n" << sim.err();
  }
  CMessage m = receive();
  ASSERT_EQ(m.io, msgsock::Io::Done);
  EXPECT_TRUE(std::regex_match(m.text(), std::regex("[0-9]+,C,1"))) << m.text();
}

TEST_F(SimToolTest, EndOfInputKeepsServing) {
  // Unlike cuifctl serve, which the serve tests stop by closing its input, the simulator goes on
  // answering without one.
  sim.closeInput();
  sendReport("VER?#");
  EXPECT_EQ(receive().io, msgsock::Io::Done);
  // TearDown stops it with SIGTERM and expects it to say so in its status.
}

// Seen from the library: during a drop its reconnection is refused, and the link comes up again only
// once the drop's time is over.
TEST(SimToolDrop, TheLibrarysConnectFailsDuringTheDropAndTheLinkComesUpOnlyAfterIt) {
  const std::string dir = testsupport::tempDir();
  const std::string path = testsupport::pipeAddress(dir);
  tooltest::CChild sim;
  ASSERT_TRUE(sim.start({CUIF_SIM_PATH, "--listen", path, "--model", "korvan"}));
  ASSERT_TRUE(sim.waitFor("listening on " + path, 20000)) << sim.err();
  const std::string ini = testsupport::writeFile(dir, "p.ini", "[TARGET]\nname=Korvan\nvid=pipe\npid=" + path + "\ncmd_cnt=0\n");
  // Each echo comes out as a line such as "# up" once the wait before it is over, so this test can
  // follow the link's state in the output.
  const std::string script = testsupport::writeFile(
      dir, "d.script", "wait link_up 10000\necho up\nwait link_lost 10000\necho lost\nwait link_up 20000\necho back\n");
  tooltest::CChild run;
  ASSERT_TRUE(run.start({CUIFCTL_PATH, "run", ini, script}));
  ASSERT_TRUE(run.waitFor("# up", 20000)) << run.out() << run.err();
  // Taken before the line is written, so it is earlier than the start of the drop, and the check
  // below can ask for the full 3000 ms without an allowance.
  const auto dropped = std::chrono::steady_clock::now();
  sim.write("drop 3000\n");
  ASSERT_TRUE(run.waitFor("# back", 30000)) << run.out() << run.err();
  EXPECT_GE(std::chrono::steady_clock::now() - dropped, std::chrono::milliseconds(3000)) << run.out();
  // The script is over after its last echo, so the tool ends by itself.
  EXPECT_EQ(run.wait(20000), 0) << run.err();
  const std::string out = run.out();
  const size_t lost = out.find("# lost");
  const size_t refused = out.find("no CU listening at " + path + " (" + testsupport::refusedConnectText() + ")");
  const size_t back = out.find("# back");
  // The refused attempt has to be there at all before its place is compared: after "# lost" and
  // before "# back".
  ASSERT_NE(refused, std::string::npos) << out;
  EXPECT_LT(lost, refused) << out;
  EXPECT_LT(refused, back) << out;
  sim.signal(SIGTERM);
  EXPECT_EQ(sim.wait(20000), 128 + SIGTERM);
}

TEST(SimToolUsage, BadArgumentsExitTwo) {
  std::string dir = testsupport::tempDir();
  // "soon" stands where a time belongs, so the scenario cannot be read and the error has to name
  // this file.
  std::string bad = testsupport::writeFile(dir, "bad.scenario", "model korvan\nat soon send C,1\n");
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{CUIF_SIM_PATH}, "--listen PATH is required"},
      {{CUIF_SIM_PATH, "--listen", dir + "/s", "--model", "other"}, "--model other"},
      {{CUIF_SIM_PATH, "--listen", dir + "/s", "--heartbeat", "fast"}, "--heartbeat fast"},
      {{CUIF_SIM_PATH, "--listen", dir + "/s", "--scenario", bad}, bad},
      {{CUIF_SIM_PATH, "--listen", dir + "/s", "--scenario", dir + "/none"}, dir + "/none"},
      {{CUIF_SIM_PATH, "--frob"}, "unknown argument --frob"},
      {{CUIF_SIM_PATH, "--listen", dir + "/s", "--cu-version", "1,2"}, "--cu-version 1,2"},
  };
  for (const auto& [argv, message] : cases) {
    auto r = tooltest::runProgram(argv);
    EXPECT_EQ(r.status, 2) << message;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
  }
  auto r = tooltest::runProgram({CUIF_SIM_PATH, "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("usage: cuif-sim"), std::string::npos);
  r = tooltest::runProgram({CUIF_SIM_PATH, "--version"});
  EXPECT_EQ(r.status, 0);
  // regex_match covers the whole output, so nothing may be printed besides the one version line.
  EXPECT_TRUE(std::regex_match(r.out, std::regex("cuif-sim [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << r.out;
}

TEST(SimToolUsage, QuitStopsWithASummary) {
  std::string path = testsupport::pipeAddress(testsupport::tempDir());
  auto r = tooltest::runProgram({CUIF_SIM_PATH, "--listen", path}, "quit\n");
  // "quit" gives status 0, unlike the 128 + SIGTERM of a simulator stopped by the signal.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("listening on " + path), std::string::npos);
  EXPECT_NE(r.out.find("stopped: 0 command texts received"), std::string::npos) << r.out;
  // The unit's version text has a flag of its own; --version is the program's.
  r = tooltest::runProgram({CUIF_SIM_PATH, "--listen", path, "--cu-version", "K7.7"}, "quit\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("version K7.7,"), std::string::npos) << r.out;
}

/// A recorded session for cuif-sim --replay: the host's "SMD,7#VER?#", the CU's version answer 50 ms
/// later, the host's blood pressure at 300 ms and a CU message at 400 ms.
std::string replayTrace() {
  auto line = [](const char* t, const char* kind, const std::string& text) {
    std::string hex = "00";
    static const char* d = "0123456789abcdef";
    for (char c : text) {
      hex += d[(c >> 4) & 15];
      hex += d[c & 15];
    }
    // 122 digits are 61 bytes: the leading 00, two digits per character ('S' becomes 53) and zeros
    // to the end. A text of more than 60 characters would be cut here.
    hex.resize(122, '0');
    return std::string("{\"t\":") + t + ",\"kind\":\"" + kind + "\",\"text\":\"" + text + "\",\"hex\":\"" + hex + "\"}\n";
  };
  return std::string("{\"kind\":\"header\",\"format\":1,\"library\":\"0.1.0\",\"os\":\"linux\",\"definitions\":\"k.ini\",\"model\":\"Korvan\",\"address\":\"sim:korvan\",\"pacing\":\"default\",\"start\":\"2026-12-25T21:00:00.000000Z\"}\n") +
         "{\"t\":1.000000,\"kind\":\"open\",\"device\":\"d\"}\n" + line("1.001000", "out", "SMD,7#VER?#") +
         line("1.050000", "in", "7,VER,K9.9") + line("1.300000", "out", "BP,120,80#") + line("1.400000", "in", "8,C,120,80");
}

class SimToolReplay : public ::testing::Test {
 protected:
  void start(const std::string& trace, std::vector<std::string> more = {}) {
    dir = testsupport::tempDir();
    path = testsupport::pipeAddress(dir);
    const std::string file = testsupport::writeFile(dir, "rec.jsonl", trace);
    std::vector<std::string> argv = {CUIF_SIM_PATH, "--listen", path, "--replay", file};
    // more goes after the common arguments, which is how the tests add --check and --speed.
    argv.insert(argv.end(), more.begin(), more.end());
    ASSERT_TRUE(sim.start(argv));
    ASSERT_TRUE(sim.waitFor("listening on " + path, 20000)) << sim.out() << sim.err();
    std::string err;
    client = msgsock::connectTo(path, err);
    ASSERT_NE(client, msgsock::NO_HANDLE) << err;
  }
  void TearDown() override {
    msgsock::closeHandle(client);
    // A negative result is taken to mean that the simulator still runs. Several tests end it
    // themselves, and then there is nothing left to signal; the exit status is checked in those
    // tests, not here.
    if (sim.wait(0) < 0) {
      sim.signal(SIGTERM);
      sim.wait(20000);
    }
  }
  void send(const std::string& text) {
    // Same layout as in the fixture above: 61 bytes, text from byte 1, at most 60 characters.
    std::vector<uint8_t> report(61, 0);
    std::copy(text.begin(), text.end(), report.begin() + 1);
    std::string err;
    ASSERT_EQ(msgsock::sendMessage(client, report.data(), report.size(), err), msgsock::Io::Done) << err;
  }
  std::string receive() {
    std::vector<uint8_t> buf(256, 0);
    size_t len = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      msgsock::WaitItem item{client, true, false, false, false};
      msgsock::waitAny(&item, 1, 50);
      std::string err;
      if (msgsock::receiveMessage(client, buf.data(), buf.size(), len, err) == msgsock::Io::Done) {
        // The buffer starts out zeroed and is longer than a report, so the text ends properly even
        // if a report fills all its bytes.
        return std::string(reinterpret_cast<const char*>(buf.data() + 1));
      }
    }
    // Returned after 10 s without a message, also when the connection has closed, so a comparison
    // with the expected text fails and shows this word.
    return "<none>";
  }
  void hangUp() {
    msgsock::closeHandle(client);
    // Forgets the handle, so TearDown does not close the same one a second time.
    client = msgsock::NO_HANDLE;
  }

  std::string dir, path;
  tooltest::CChild sim;
  msgsock::Handle client = msgsock::NO_HANDLE;
};

TEST_F(SimToolReplay, PlaysTheRecordedReportsAndEndsWhenTheHostLeaves) {
  start(replayTrace(), {"--check"});
  send("SMD,7#VER?#");
  EXPECT_EQ(receive(), "7,VER,K9.9");  // the recorded bytes, sequence number and version as recorded
  send("BP,120,80#");
  EXPECT_EQ(receive(), "8,C,120,80");
  hangUp();
  // No signal is needed: with the recording played and the host gone, the simulator ends by
  // itself.
  EXPECT_EQ(sim.wait(20000), 0) << sim.out() << sim.err();
  // Three texts in two reports, since "SMD,7#VER?#" counts as two.
  EXPECT_NE(sim.out().find("check: the host sent the 3 recorded command texts, in order"), std::string::npos) << sim.out();
}

TEST_F(SimToolReplay, CheckStopsAtTheFirstDifferenceWithBothTextsAndTimes) {
  start(replayTrace(), {"--check", "--speed", "2"});
  send("SMD,7#VER?#");
  EXPECT_EQ(receive(), "7,VER,K9.9");
  send("BP,120,81#");
  // The client is still connected here: a difference ends the simulator without waiting for the
  // host to leave.
  EXPECT_EQ(sim.wait(20000), 3) << sim.out() << sim.err();
  const std::string out = sim.out();
  EXPECT_NE(out.find("difference at command text 3:\n"), std::string::npos) << out;
  // The recorded time stays 0.300000 s although --speed 2 plays the session faster.
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(  recorded:  0\.300000 s \(line 5\)  BP,120,80#\n)"))) << out;
  // The time of the host's own text differs from run to run, so only its form is checked.
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(  host sent: [0-9]+\.[0-9]{6} s  BP,120,81#\n)"))) << out;
}

TEST_F(SimToolReplay, AHostThatLeavesEarlyIsADifferenceToo) {
  start(replayTrace(), {"--check"});
  send("SMD,7#VER?#");
  EXPECT_EQ(receive(), "7,VER,K9.9");
  EXPECT_EQ(receive(), "8,C,120,80");  // played whatever the host sends
  hangUp();
  // Texts 1 and 2 were sent, but the blood pressure never was. The difference can be known only
  // when the host hangs up, and it gives the same status 3 as a wrong text.
  EXPECT_EQ(sim.wait(20000), 3) << sim.out() << sim.err();
  EXPECT_NE(sim.out().find("  recorded:  0.300000 s (line 5)  BP,120,80#\n  host sent: nothing more (it sent 2 command "
                           "texts)"),
            std::string::npos)
      << sim.out();
}

TEST_F(SimToolReplay, ARecordedLostLinkTakesTheCUAwayAndItsReportsWaitForTheHostsReturn) {
  // The first line with its newline, so the events below can be put after a valid header.
  const std::string header = replayTrace().substr(0, replayTrace().find('\n') + 1);
  const std::string trace = header + "{\"t\":1.000000,\"kind\":\"open\",\"device\":\"d\"}\n" +
                            "{\"t\":1.100000,\"kind\":\"closed\"}\n{\"t\":1.400000,\"kind\":\"open\",\"device\":\"d\"}\n" +
                            "{\"t\":1.450000,\"kind\":\"in\",\"text\":\"9,*\",\"hex\":\"00392c2a\"}\n";
  start(trace);
  // The CU closes the connection at 0.1 s and refuses a connection until 0.4 s.
  std::vector<uint8_t> buf(256);
  size_t len = 0;
  msgsock::Io io = msgsock::Io::WouldBlock;
  // Up to 400 waits of 50 ms, so about 20 s for the connection to end.
  for (int i = 0; i < 400 && io == msgsock::Io::WouldBlock; ++i) {
    msgsock::WaitItem item{client, true, false, false, false};
    msgsock::waitAny(&item, 1, 50);
    std::string err;
    io = msgsock::receiveMessage(client, buf.data(), buf.size(), len, err);
  }
  // Done would be a report delivered too early, and WouldBlock a connection that never ended; any
  // other result is accepted as the end.
  EXPECT_NE(io, msgsock::Io::Done);
  EXPECT_NE(io, msgsock::Io::WouldBlock);
  hangUp();
  // Back only after the recorded report's time: it waited, and comes at once.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  std::string err;
  client = msgsock::connectTo(path, err);
  ASSERT_NE(client, msgsock::NO_HANDLE) << err;
  // The bytes 39 2c 2a of the recorded report are "9,*". It was due at 0.45 s, when no host was
  // connected, and it must neither be skipped nor be counted as lost.
  EXPECT_EQ(receive(), "9,*");
  hangUp();
  // Without --check a host that sends nothing is no difference, so the status is 0.
  EXPECT_EQ(sim.wait(20000), 0) << sim.out() << sim.err();
  EXPECT_NE(sim.out().find("0 messages lost"), std::string::npos) << sim.out();
}

TEST(SimToolReplayUsage, ABadTraceOrArgumentIsRefusedBeforeAnythingListens) {
  const std::string dir = testsupport::tempDir();
  const std::string sock = testsupport::pipeAddress(dir);
  const std::string good = testsupport::writeFile(dir, "good.jsonl", replayTrace());
  // The recording has six lines and ends at 1.4, so a seventh line at 0.5 is the one that goes
  // back in time.
  const std::string bad = testsupport::writeFile(dir, "bad.jsonl", replayTrace() + "{\"t\":0.5,\"kind\":\"closed\"}\n");
  // A header alone is a well-formed trace, but with no session in it there is nothing to play.
  const std::string unopened = testsupport::writeFile(dir, "unopened.jsonl", "{\"kind\":\"header\",\"format\":1,\"library\":\"0.1.0\",\"os\":\"linux\",\"definitions\":\"k.ini\",\"model\":\"Korvan\",\"address\":\"sim:korvan\",\"pacing\":\"default\",\"start\":\"2026-12-25T21:00:00.000000Z\"}\n");
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{CUIF_SIM_PATH, "--listen", sock, "--replay", bad}, "trace " + bad + " line 7: time goes backwards"},
      {{CUIF_SIM_PATH, "--listen", sock, "--replay", dir + "/none.jsonl"}, "trace " + dir + "/none.jsonl: "},
      {{CUIF_SIM_PATH, "--listen", sock, "--replay", unopened}, "has no \"open\" line"},
      {{CUIF_SIM_PATH, "--listen", sock, "--replay", good, "--session", "2"}, "--session 2: trace " + good + " holds 1 session"},
      {{CUIF_SIM_PATH, "--listen", sock, "--replay", good, "--speed", "0"}, "--speed 0: a number from 0.001 to 1000"},
      {{CUIF_SIM_PATH, "--listen", sock, "--replay", good, "--speed", "fast"}, "--speed fast"},
      {{CUIF_SIM_PATH, "--listen", sock, "--replay", good, "--model", "korvan"}, "--replay plays the recording as it is"},
      {{CUIF_SIM_PATH, "--listen", sock, "--check"}, "--check, --speed and --session go with --replay TRACE"},
  };
  for (const auto& [argv, message] : cases) {
    auto r = tooltest::runProgram(argv);
    EXPECT_EQ(r.status, 2) << message << "\n" << r.out << r.err;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    // The readiness line must be missing as well: a refusal that came after it would have let a
    // host connect.
    EXPECT_EQ(r.out.find("listening"), std::string::npos) << r.out;
  }
  auto r = tooltest::runProgram({CUIF_SIM_PATH, "--help"});
  EXPECT_NE(r.out.find("3 --check found a difference"), std::string::npos) << r.out;
}

}  // namespace
