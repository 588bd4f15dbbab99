// One poll cycle against the scripted device: how texts are packed into reports, how the read reaches the
// decoder, the completion routines' error lines and the two messages on standard output.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "fixture.h"
#include "platform/alertable.h"

using testing::ElementsAre;
using testing::HasSubstr;
using testsupport::ScriptRead;
using testsupport::ScriptWrite;

namespace {

std::string textOf(size_t len, char fill) {
  // A command text of exactly len bytes ending in "#".
  return std::string(len - 1, fill) + "#";
}

struct PackingCase {
  const char* name;
  std::vector<std::string> texts;
  std::vector<std::string> reports;
};

std::vector<PackingCase> packingCases() {
  std::vector<std::string> twenty(20, "A,1#");
  std::string fourteen, six;
  for (int i = 0; i < 14; ++i) fourteen += "A,1#";
  for (int i = 0; i < 6; ++i) six += "A,1#";
  std::string t29a = textOf(29, 'a'), t29b = textOf(29, 'b'), t30 = textOf(30, 'c');
  std::string t59 = textOf(59, 'd'), t60 = textOf(60, 'e');
  std::string t70 = textOf(70, 'f');
  return {
      {"TwentyShortTextsMakeFourteenAndSix", twenty, {fourteen, six}},
      {"FiftyEightBytesShareAReport", {t29a, t29b}, {t29a + t29b}},
      {"FiftyNineBytesDoNot", {t29a, t30}, {t29a, t30}},
      {"FirstTextOfFiftyNineTravelsAloneAndTheNextStillGoes", {t59, "B,1#"}, {t59, "B,1#"}},
      {"FirstTextOfSixtyTravelsAlone", {t60, "B,1#", "C,1#"}, {t60, "B,1#C,1#"}},
      {"LongTextIsCutToSixtyBytes", {"X,1#", t70, "Y,1#"}, {"X,1#", t70.substr(0, 60), "Y,1#"}},
  };
}

void PrintTo(const PackingCase& c, std::ostream* os) { *os << c.name; }

class PackingTest : public LinkCycleTest, public testing::WithParamInterface<PackingCase> {};

TEST_P(PackingTest, TextsOfOneCycleArePackedInQueueOrder) {
  bringUp();
  for (auto& t : GetParam().texts) link->queueText(t);
  cycle();
  EXPECT_EQ(device.payloads(), GetParam().reports);
  for (auto& r : device.reports) {
    ASSERT_EQ(r.size(), 61u);
    EXPECT_EQ(r[0], 0) << "report id";
    size_t len = testsupport::payloadOf(r).size();
    for (size_t i = 1 + len; i < 61; ++i) EXPECT_EQ(r[i], 0) << "padding at byte " << i;
  }
  EXPECT_TRUE(link->actionQueue.empty());
}

INSTANTIATE_TEST_SUITE_P(Poll, PackingTest, testing::ValuesIn(packingCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkCycleTest, SixtyByteCutFillsTheWholePayload) {
  bringUp();
  link->queueText(textOf(70, 'f'));
  cycle();
  ASSERT_EQ(device.reports.size(), 1u);
  EXPECT_EQ(device.reports[0][60], 'f');
}

TEST_F(LinkCycleTest, NothingQueuedWritesNothingButStillReadsAndSupervises) {
  CRecordingDecoder decoder;
  link->setDecoder(&decoder);
  bringUp();
  decoder.reports.clear();
  int checks = device.linkChecks;
  uint32_t before = clock.now();
  cycle();
  EXPECT_EQ(clock.now() - before, 200u) << "the read waited its 200 ms and nothing else waited";
  EXPECT_GT(device.linkChecks, checks);
  device.feed(ScriptRead::report("4,*"));
  device.linkUp = false;
  cycle();
  EXPECT_TRUE(device.reports.empty());
  EXPECT_THAT(decoder.reports, ElementsAre("4,*"));
  EXPECT_EQ(link->linkState, LINK_LOST) << "the supervision step ran";
}

TEST_F(LinkCycleTest, ConnectAndDisconnectTakeEffectBeforeTheCycleWrites) {
  bringUp();
  link->queueText("A,1#");
  link->close();  // at the front: the device closes before A,1# is offered to it
  int closes = device.closes;
  cycle();
  EXPECT_GT(device.closes, closes);
  EXPECT_TRUE(device.reports.empty());
  EXPECT_EQ(link->deviceOpen, 0);
}

// The actions run while the queue is emptied, so a text taken before them is still written after them.
TEST_F(LinkCycleTest, DisconnectBehindATextClosesTheDeviceBeforeTheTextIsWritten) {
  bringUp();
  link->queueText("A,1#");
  link->actionQueue.push_back({ACT_DISCONNECT, ""});
  testing::internal::CaptureStdout();
  cycle();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "error while sending, ioPending = false\n");
  EXPECT_TRUE(device.reports.empty());
  EXPECT_EQ(link->deviceOpen, 0);
}

TEST_F(LinkCycleTest, ConnectBehindATextOpensTheDeviceBeforeTheTextIsWrittenAndUnknownCodesAreIgnored) {
  device.linkUp = true;
  link->actionQueue.clear();  // the connect that open queued
  link->queueText("A,1#");
  link->actionQueue.push_back({ACT_CONNECT, ""});
  link->actionQueue.push_back({7, "B,1#"});
  link->actionQueue.push_back({0, "C,1#"});
  cycle();
  EXPECT_THAT(device.payloads(), ElementsAre("A,1#"));
  EXPECT_EQ(link->deviceOpen, 1);
  EXPECT_TRUE(link->actionQueue.empty());
}

TEST_F(LinkCycleTest, ReadReportReachesTheDecoderAsACopy) {
  CRecordingDecoder decoder;
  link->setDecoder(&decoder);
  bringUp();
  decoder.reports.clear();
  device.feed(ScriptRead::report("7,*"));
  cycle();
  EXPECT_THAT(decoder.reports, ElementsAre("7,*"));
}

TEST_F(LinkCycleTest, ReadThatDoesNotCompleteInTimePassesNothingAndIsNotStartedTwice) {
  CRecordingDecoder decoder;
  link->setDecoder(&decoder);
  bringUp();
  decoder.reports.clear();
  int reads = device.readsStarted;
  ASSERT_TRUE(device.readInFlight());
  uint32_t before = clock.now();
  cycle(3);
  EXPECT_EQ(clock.now() - before, 600u);
  EXPECT_TRUE(decoder.reports.empty());
  EXPECT_EQ(device.readsStarted, reads) << "the read in flight owns the buffer; no second read into it";
  ASSERT_TRUE(device.completeRead(ScriptRead::report("9,Q")));
  cycle();
  EXPECT_THAT(decoder.reports, ElementsAre("9,Q"));
  cycle();
  EXPECT_EQ(device.readsStarted, reads + 1);
}

// A write completion that ends the read wait early must not pass the previous report to the decoder again.
TEST_F(LinkCycleTest, LateWriteCompletionDuringTheReadWaitPassesNoStaleReport) {
  CRecordingDecoder decoder;
  link->setDecoder(&decoder);
  bringUp();
  device.feed(ScriptRead::report("1,*"));
  cycle();
  ASSERT_THAT(decoder.reports, testing::Contains("1,*"));
  decoder.reports.clear();

  device.writeSteps.push_back(ScriptWrite{.completes = false});
  bool completed = false;
  clock.onSleep = [&](uint32_t ms) {
    if (ms == 250 && !completed) completed = device.completeWrite();  // arrives after the write wait
  };
  link->queueText("A,1#");
  testing::internal::CaptureStdout();
  cycle();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "error while doing SleepEx\n");
  EXPECT_TRUE(completed);
  EXPECT_TRUE(decoder.reports.empty());
  EXPECT_TRUE(device.readInFlight());
}

TEST_F(LinkCycleTest, ReadFinishingDuringTheNextWriteWaitIsDeliveredInThatCycle) {
  CRecordingDecoder decoder;
  link->setDecoder(&decoder);
  bringUp();
  cycle();  // the read stays in flight
  decoder.reports.clear();
  ASSERT_TRUE(device.completeRead(ScriptRead::report("2,CMP")));
  link->queueText("A,1#");  // its write wait runs the read's completion
  cycle();
  EXPECT_THAT(decoder.reports, ElementsAre("2,CMP"));
}

TEST_F(LinkCycleTest, VersionRequestQueuedWhenDueBehindEarlierTexts) {
  CRecordingDecoder decoder;
  link->setDecoder(&decoder);
  bringUp();
  // A host thread queues a text while the cycle reads; the request goes in behind it.
  decoder.onReport = [&] { link->queueText("B,2#"); };
  device.feed(ScriptRead::report("3,*"));
  decoder.due = true;
  cycle();
  EXPECT_EQ(queuedTexts(), (std::vector<std::string>{"B,2#", "VER?#"}));
  decoder.due = false;
  decoder.onReport = nullptr;
  cycle();
  EXPECT_THAT(device.payloads(), ElementsAre("B,2#VER?#"));
}

TEST_F(LinkCycleTest, WithoutDecoderReportsAreReadAndNoVersionRequestIsQueued) {
  bringUp();
  device.feed(ScriptRead::report("3,*"));
  cycle(2);
  EXPECT_TRUE(link->actionQueue.empty());
  EXPECT_TRUE(device.reports.empty());
}

TEST_F(LinkCycleTest, RefusedWriteIsReportedOnStandardOutputAndLost) {
  bringUp();
  device.writeSteps.push_back(ScriptWrite{.starts = false});
  link->queueText(textOf(40, 'a'));
  link->queueText(textOf(40, 'b'));
  testing::internal::CaptureStdout();
  cycle();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "error while sending, ioPending = false\n");
  EXPECT_THAT(device.payloads(), ElementsAre(textOf(40, 'b'))) << "the next packet still goes; none is retried";
  cycle();
  EXPECT_EQ(device.payloads().size(), 1u);
}

// The device library tells why a write was refused once while nothing changes; each cycle's line counts
// every report and text it lost, however many, after that reason.
TEST_F(LinkCycleTest, RefusedWritesAreCountedInOneLoggedLinePerCycle) {
  struct CCase {
    int refused;  // of the cycle's reports, the first this many are refused
    std::vector<std::string> texts;
    const char* line;
  };
  const std::vector<CCase> cases = {
      {1, {"A,1#"}, "sendReport refused 1 report: the 1 text in it was not sent"},
      {2, {textOf(40, 'a'), "B,1#", "C,1#", textOf(40, 'd'), "E,1#"},
       "sendReport refused 2 reports: the 5 texts in them were not sent"},
  };
  for (const CCase& c : cases) {
    SCOPED_TRACE(c.line);
    bringUp();
    const std::string why = "gone " + std::to_string(c.refused);
    for (int i = 0; i < c.refused; ++i) device.writeSteps.push_back(ScriptWrite{.starts = false, .startError = why});
    for (const std::string& t : c.texts) link->queueText(t);
    link->errorLog.clear();
    testing::internal::CaptureStdout();
    cycle();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), c.refused) << "the document's line for each refusal";
    const std::string log = link->errorLog;
    EXPECT_NE(log.find("sendReport: " + why + "\r\n"), std::string::npos) << "the reason first: " << log;
    EXPECT_EQ(log.substr(log.rfind("\r\n") + 2), c.line);
    link->errorLog.clear();
    cycle();
    EXPECT_EQ(link->errorLog.find("sendReport refused"), std::string::npos) << "a cycle that lost nothing says nothing";
  }
}

TEST_F(LinkCycleTest, WriteWithoutCompletionWithinTheWaitIsReportedOnStandardOutput) {
  bringUp();
  device.writeSteps.push_back(ScriptWrite{.completes = false});
  link->queueText("A,1#");
  uint32_t before = clock.now();
  testing::internal::CaptureStdout();
  cycle();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "error while doing SleepEx\n");
  EXPECT_EQ(clock.now() - before, 250u + 200u);
}

TEST_F(LinkCycleTest, CompletedWriteEndsItsWaitEarly) {
  bringUp();
  link->queueText("A,1#");
  uint32_t before = clock.now();
  testing::internal::CaptureStdout();
  cycle();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(clock.now() - before, 200u) << "only the read wait ran out";
}

int routinesRan = 0;
void CALLBACK countRan(DWORD, DWORD, LPOVERLAPPED) { ++routinesRan; }

TEST(AlertableSleep, ClampsToTenThroughAThousandAndTellsWhetherARoutineRan) {
  platform::FakeClock clock(0);
  platform::ScopedClock scoped(clock);
  struct Case {
    uint32_t asked, slept;
  } cases[] = {{0, 10}, {9, 10}, {10, 10}, {250, 250}, {1000, 1000}, {1001, 1000}, {0xFFFFFFFFu, 1000}};
  for (auto c : cases) {
    EXPECT_FALSE(CManikinLink::alertableSleep(c.asked));
    EXPECT_EQ(clock.takeSleeps(), std::vector<uint32_t>{c.slept}) << c.asked;
  }
  routinesRan = 0;
  platform::queueCompletion(countRan, 0, 0, nullptr);
  EXPECT_TRUE(CManikinLink::alertableSleep(250));
  EXPECT_EQ(routinesRan, 1);
}

// ---- Completion routines and the error log ----

struct ErrorCase {
  const char* name;
  std::function<void(testsupport::CScriptedDevice&)> script;
  const char* line;  // the error log line it must leave
};

std::vector<ErrorCase> errorCases() {
  return {
      {"OversizedReport",
       [](auto& d) {
         std::vector<uint8_t> big(80, 'z');
         big[0] = 0;
         d.feed(ScriptRead::raw(big, ERROR_MORE_DATA));
       },
       "recvCB: Read buffer too small (ERROR_MORE_DATA)"},
      {"ReadCompletesWithAnErrorCode",
       [](auto& d) { d.feed(ScriptRead::raw({}, ERROR_DEVICE_NOT_CONNECTED)); },
       "recvCB: dwErrorCode == ERROR_SUCCESS"},
      {"ReadCannotStart",
       [](auto& d) {
         d.feed(ScriptRead::report("5,*"));  // ends the read in flight; the next one cannot start
         d.feed(ScriptRead::startFails("scripted read refused"));
       },
       "receiveReport: scripted read refused"},
  };
}

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class ErrorLineTest : public LinkCycleTest, public testing::WithParamInterface<ErrorCase> {};

TEST_P(ErrorLineTest, LeavesItsLineAndEvent1147) {
  bringUp();
  link->errorLog.clear();
  GetParam().script(device);
  cycle(2);
  EXPECT_THAT(link->errorLog, HasSubstr(std::string("\r\n") + GetParam().line));
  EXPECT_THAT(drainEvents(), testing::Contains(CEvent{1147, 0}));
}

INSTANTIATE_TEST_SUITE_P(Poll, ErrorLineTest, testing::ValuesIn(errorCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkCycleTest, OversizedReportStillGivesTheDecoderItsFirstSixtyOneBytes) {
  CRecordingDecoder decoder;
  link->setDecoder(&decoder);
  bringUp();
  decoder.reports.clear();
  std::vector<uint8_t> big(80, 'z');
  big[0] = 0;
  device.feed(ScriptRead::raw(big, ERROR_MORE_DATA));
  cycle();
  EXPECT_THAT(decoder.reports, ElementsAre(std::string(60, 'z')));
}

TEST_F(LinkCycleTest, FailedReadPassesNothingToTheDecoder) {
  CRecordingDecoder decoder;
  link->setDecoder(&decoder);
  bringUp();
  device.feed(ScriptRead::report("1,*"));
  cycle();
  decoder.reports.clear();
  device.feed(ScriptRead::raw({}, ERROR_DEVICE_NOT_CONNECTED));
  cycle();
  EXPECT_TRUE(decoder.reports.empty());
}

TEST_F(LinkCycleTest, WriteCompletingWithAnErrorRunsASupervisionStepInsideTheWait) {
  bringUp();
  device.writeSteps.push_back(ScriptWrite{.error = ERROR_DEVICE_NOT_CONNECTED, .dropsLink = true});
  link->queueText("A,1#");
  cycle();
  // Inside the write wait: up -> lost; the cycle's own step: lost -> closed. Without the first, still lost.
  EXPECT_EQ(link->linkState, LINK_CLOSED);
  EXPECT_THAT(drainEvents(), testing::Contains(CEvent{1058, 0}));
}

// This device library hands the routines a non-zero error code whenever the result is not 0 (apart from
// ERROR_MORE_DATA), so the "unknown" lines are reached here by calling the routines after a failed write
// and a failed read left their results behind.
TEST_F(LinkCycleTest, RoutinesLogAnUnknownResultThatCameWithoutAnErrorCode) {
  bringUp();
  device.writeSteps.push_back(ScriptWrite{.error = ERROR_DEVICE_NOT_CONNECTED});
  link->queueText("A,1#");
  device.feed(ScriptRead::raw({}, ERROR_DEVICE_NOT_CONNECTED));
  cycle();
  ASSERT_EQ(link->tether.getWriteResult(), ERROR_DEVICE_NOT_CONNECTED);
  ASSERT_EQ(link->tether.getReadResult(), ERROR_DEVICE_NOT_CONNECTED);
  link->errorLog.clear();
  drainEvents();
  CTetherRecord record;  // as the tether hands it to the routines: it carries the link
  record.context = link.get();
  CManikinLink::sendCB(0, 61, &record.ov);
  CManikinLink::recvCB(0, 61, &record.ov);
  EXPECT_EQ(link->errorLog, "\r\nsendCB: Unknown write error 1167\r\nrecvCB: Unknown read error 1167");
  EXPECT_EQ(drainEvents(), (std::vector<CEvent>{{1147, 0}, {1147, 0}}));
}

// Every path of the two routines, called the way the device library calls them, after an operation of the
// cycle left its result behind.
enum class Routine { SEND, RECV };

struct RoutineCase {
  const char* name;
  Routine routine;
  DWORD errorCode;     // handed to the routine
  DWORD leftResult;    // the write or read result the cycle's operation left
  bool withoutTether;  // the process-wide tether pointer is null
  const char* line;    // the one error line it adds, "" for none
  bool supervises;     // a supervision step ran: the link, now reported down, is lost
};

std::vector<RoutineCase> routineCases() {
  return {
      {"SendSucceeded", Routine::SEND, 0, 0, false, "", false},
      {"SendUnknownResult", Routine::SEND, 0, 1167, false, "sendCB: Unknown write error 1167", false},
      {"SendWithoutTether", Routine::SEND, 0, 1167, true, "", false},
      {"SendErrorCodeSupervises", Routine::SEND, 1167, 0, false, "", true},
      {"SendErrorCodeSupervisesWithoutTether", Routine::SEND, 1167, 0, true, "", true},
      {"RecvSucceeded", Routine::RECV, 0, 0, false, "", false},
      {"RecvBufferTooSmall", Routine::RECV, 0, ERROR_MORE_DATA, false, "recvCB: Read buffer too small (ERROR_MORE_DATA)",
       false},
      {"RecvUnknownResult", Routine::RECV, 0, 1167, false, "recvCB: Unknown read error 1167", false},
      {"RecvWithoutTether", Routine::RECV, 0, ERROR_MORE_DATA, true, "", false},
      {"RecvErrorCode", Routine::RECV, 1167, 0, false, "recvCB: dwErrorCode == ERROR_SUCCESS", false},
      {"RecvErrorCodeWithoutTether", Routine::RECV, 1167, 0, true, "recvCB: dwErrorCode == ERROR_SUCCESS", false},
  };
}

void PrintTo(const RoutineCase& c, std::ostream* os) { *os << c.name; }

class RoutinePathTest : public LinkCycleTest, public testing::WithParamInterface<RoutineCase> {};

TEST_P(RoutinePathTest, LeavesItsLineAndEventsAndNothingElse) {
  const RoutineCase& c = GetParam();
  bringUp();
  if (c.routine == Routine::SEND) {
    device.writeSteps.push_back(ScriptWrite{.error = c.leftResult});
    link->queueText("A,1#");
  } else if (c.leftResult == ERROR_MORE_DATA) {
    device.feed(ScriptRead::raw(std::vector<uint8_t>(80, 'z'), ERROR_MORE_DATA));
  } else if (c.leftResult != 0) {
    device.feed(ScriptRead::raw({}, c.leftResult));
  } else {
    device.feed(ScriptRead::report("1,*"));
  }
  cycle();
  ASSERT_EQ(c.routine == Routine::SEND ? link->tether.getWriteResult() : link->tether.getReadResult(), c.leftResult);
  ASSERT_EQ(link->linkState, LINK_UP);
  link->errorLog.clear();
  drainEvents();
  device.linkUp = false;  // only a supervision step notices

  CTetherRecord record;
  record.context = link.get();
  CTether* const tether = gTether;
  if (c.withoutTether) gTether = nullptr;
  if (c.routine == Routine::SEND) {
    CManikinLink::sendCB(c.errorCode, 61, &record.ov);
  } else {
    CManikinLink::recvCB(c.errorCode, 61, &record.ov);
  }
  gTether = tether;

  EXPECT_EQ(link->errorLog, *c.line ? std::string("\r\n") + c.line : std::string());
  std::vector<CEvent> events;
  if (c.supervises) events.push_back({1058, 0});
  if (*c.line) events.push_back({1147, 0});
  EXPECT_EQ(drainEvents(), events);
  EXPECT_EQ(link->linkState, c.supervises ? LINK_LOST : LINK_UP);
}

INSTANTIATE_TEST_SUITE_P(Poll, RoutinePathTest, testing::ValuesIn(routineCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkCycleTest, CompletionsAfterTheLinkIsGoneFindNoLink) {
  // Queued for this thread while the link lived, run only after it was destroyed: without a record that
  // names a link, the routines do nothing.
  platform::queueCompletion(&CManikinLink::sendCB, 0, 61, nullptr);
  platform::queueCompletion(&CManikinLink::sendCB, ERROR_DEVICE_NOT_CONNECTED, 0, nullptr);
  platform::queueCompletion(&CManikinLink::recvCB, 0, 61, nullptr);
  platform::queueCompletion(&CManikinLink::recvCB, ERROR_DEVICE_NOT_CONNECTED, 0, nullptr);
  link.reset();
  EXPECT_EQ(gTether, nullptr);
  EXPECT_EQ(platform::alertableWait(10), WAIT_IO_COMPLETION);
}

TEST_F(LinkCycleTest, CompletionsOfALinkThatIsGoneNeverRun) {
  // A read and a write of the link complete, but their routines have not run when the link goes: their
  // records, which name the link, go with it, and so do the wake-ups queued for its worker.
  bringUp();
  cycle();  // a read stays in flight
  ASSERT_TRUE(device.readInFlight());
  link->attachWorker();
  device.writeDefault.completes = false;
  link->queueText("A,1#");
  // The write's wait runs out without its completion; the read stays in flight behind it.
  cycle();
  ASSERT_EQ(device.writesInFlight(), 1);
  ASSERT_TRUE(device.completeWrite());
  device.feed(ScriptRead::report("1,*"));
  link->wakeWorker();
  link.reset();
  EXPECT_EQ(platform::alertableWait(10), 0u) << "a routine of the destroyed link ran";
}

TEST_F(LinkCycleTest, LibraryErrorTextIsMovedToTheLogOnce) {
  device.openError = "scripted device refuses to open";
  cycle(2);  // the connect and the supervision fail to open; the read attempt collects the text
  EXPECT_THAT(link->errorLog, HasSubstr("scripted device refuses to open"));
  EXPECT_EQ(link->tether.getErrStrLen(), 0);
}

}  // namespace

namespace {

size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace

// The queue's trim keeps the newest 512 as before, and the cycle that takes them tells the log once how many
// went, however many queueText calls dropped one each.
TEST_F(LinkCycleTest, TrimmedActionsAreToldOnceInTheLog) {
  bringUp();
  link->errorLog.clear();
  for (int i = 0; i < 1000; ++i) link->queueText("T," + std::to_string(i) + "#");
  ASSERT_EQ(link->actionQueue.size(), QUEUE_LIMIT);
  EXPECT_EQ(link->actionQueue.front().text, "T,488#");
  EXPECT_TRUE(link->errorLog.empty()) << "the host's call logs nothing itself";
  cycle();
  EXPECT_EQ(occurrences(link->errorLog, "\r\naction queue over 512 entries: the 488 oldest were dropped"), 1u)
      << link->errorLog;
  EXPECT_EQ(occurrences(link->errorLog, "\r\n"), 1u) << link->errorLog;
  std::vector<CEvent> events = drainEvents();
  EXPECT_EQ(std::count(events.begin(), events.end(), CEvent{1147, 0}), 1);

  std::string sent;
  for (const std::string& p : device.payloads()) sent += p;
  EXPECT_EQ(sent.substr(0, 6), "T,488#");
  EXPECT_EQ(occurrences(sent, "#"), 512u);

  cycle();
  EXPECT_EQ(occurrences(link->errorLog, "\r\n"), 1u) << "nothing more was dropped";
  link->queueText("U#");
  cycle();
  EXPECT_EQ(occurrences(link->errorLog, "\r\n"), 1u) << "a queue within its limit drops nothing";
}
