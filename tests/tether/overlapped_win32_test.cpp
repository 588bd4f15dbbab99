// The Windows overlapped transport against a message-mode pipe as the system answers it, scripted: a read
// of a message that is already waiting and longer than the read answers FALSE with ERROR_MORE_DATA while
// its completion is queued all the same (Wine; Windows documents TRUE), and an empty message is a read of
// no bytes. No record may be freed while its completion is still to run, and each message, empty ones
// included, reaches the caller as what it was. Then the same against a real named pipe, through CTether.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/alertable.h"
#include "platform/clock.h"
#include "tether/overlapped_win32.h"
#include "tether/tether_fixture.h"

namespace overlappedtest {
namespace {

constexpr ULONG_PTR PENDING = 0x103;               // STATUS_PENDING
constexpr ULONG_PTR BUFFER_OVERFLOW = 0x80000005;  // STATUS_BUFFER_OVERFLOW: the warning behind ERROR_MORE_DATA
constexpr ULONG_PTR CANCELLED = 0xC0000120;        // STATUS_CANCELLED
constexpr size_t READ_SIZE = 4096;                 // what the pipe transport reads at a time
HANDLE const PIPE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x4321));

/// How the system answers a read that ends at once with a message longer than the read.
enum class LongAnswer { FalseMoreData, TrueMoreData, FalseWarningStatusOnly };

/// One read the transport started: its record (the OVERLAPPED the transport handed over, the first member
/// of its record) and what became of it. The ticket is what the queued completion carries, so that the
/// record is never touched once it is gone.
struct Started {
  LPOVERLAPPED ov = nullptr;
  LPOVERLAPPED_COMPLETION_ROUTINE routine = nullptr;
  uint8_t* buf = nullptr;
  DWORD len = 0;
  bool pending = false;  // not ended yet
  bool queued = false;   // its completion is queued and has not run
  bool freed = false;
  OVERLAPPED ticket{};
};

// What the release hook below reads: fixed and constant-initialised, since it runs for every release in
// the program, from before main on, and must not allocate.
struct Records {
  bool watching = false;
  std::array<Started, 64> started{};
  size_t count = 0;
  int freedWhileQueued = 0;  // records freed before their completion ran
  int routinesOnFreed = 0;   // completions that would have run on a freed record
};
constinit Records records;

// The rest of the stand-in; one test at a time uses it.
struct Fake {
  LongAnswer longAnswer = LongAnswer::FalseMoreData;
  DWORD failWith = 0;  // non-zero: the next read fails at once with this error, nothing queued
  std::deque<std::vector<uint8_t>> waiting;  // messages in the pipe, oldest first
  int closes = 0;
  DWORD writeFailsWith = 0;        // non-zero: every write fails with this error...
  bool writeFailsLater = false;    // ... in its completion, else at once (as Wine answers a closed pipe)
  int writes = 0;                  // writes handed to the system
};
Fake fake;

}  // namespace

void noteRelease(void* p) noexcept {
  if (!records.watching || !p) return;
  for (size_t i = 0; i < records.count; ++i) {
    Started& s = records.started[i];
    if (s.freed || static_cast<void*>(s.ov) != p) continue;
    s.freed = true;
    if (s.queued || s.pending) ++records.freedWhileQueued;
  }
}

}  // namespace overlappedtest

// Every release in this program passes here, so that a record freed while its completion is still queued
// is seen when it happens, without reading the record again.
void* operator new(std::size_t n) {
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  overlappedtest::noteRelease(p);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  overlappedtest::noteRelease(p);
  std::free(p);
}

namespace overlappedtest {
namespace {

Started* startedFor(LPOVERLAPPED ticket) {
  for (size_t i = 0; i < records.count; ++i) {
    if (&records.started[i].ticket == ticket) return &records.started[i];
  }
  return nullptr;
}

void CALLBACK runCompletion(DWORD e, DWORD n, LPOVERLAPPED ticket) {
  Started* s = startedFor(ticket);
  if (!s) return;
  s->queued = false;
  if (s->freed) {
    ++records.routinesOnFreed;  // the system would run it on freed memory: not here
    return;
  }
  s->routine(e, n, s->ov);
}

/// Ends a read with the oldest waiting message, as a message-mode pipe does: what does not fit stays as
/// the message's rest for the next read. True when it did not fit.
bool deliver(Started& s) {
  std::vector<uint8_t>& m = fake.waiting.front();
  const size_t got = std::min<size_t>(m.size(), s.len);
  if (got > 0) std::memcpy(s.buf, m.data(), got);
  const bool longer = m.size() > s.len;
  if (longer) {
    m.erase(m.begin(), m.begin() + static_cast<std::ptrdiff_t>(got));
  } else {
    fake.waiting.pop_front();
  }
  s.pending = false;
  s.queued = true;
  s.ov->Internal = longer ? BUFFER_OVERFLOW : 0;
  s.ov->InternalHigh = got;
  platform::queueCompletion(runCompletion, longer ? ERROR_MORE_DATA : ERROR_SUCCESS, static_cast<DWORD>(got),
                            &s.ticket);
  return longer;
}

BOOL WINAPI readFileEx(HANDLE, LPVOID buf, DWORD len, LPOVERLAPPED ov, LPOVERLAPPED_COMPLETION_ROUTINE routine) {
  if (fake.failWith) {
    // An error: the system leaves the record and queues nothing.
    ::SetLastError(std::exchange(fake.failWith, 0));
    return FALSE;
  }
  // A slot whose record is gone and whose completion has run is taken again.
  size_t slot = 0;
  while (slot < records.count && !(records.started[slot].freed && !records.started[slot].queued)) ++slot;
  if (slot == records.started.size()) {
    ADD_FAILURE() << "more records alive than the stand-in keeps";
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  if (slot == records.count) ++records.count;
  Started& s = records.started[slot];
  s = Started{};
  s.ov = ov;
  s.routine = routine;
  s.buf = static_cast<uint8_t*>(buf);
  s.len = len;
  s.pending = true;
  ov->Internal = PENDING;
  if (fake.waiting.empty()) return TRUE;
  if (!deliver(s)) return TRUE;
  switch (fake.longAnswer) {
    case LongAnswer::FalseMoreData:
      ::SetLastError(ERROR_MORE_DATA);
      return FALSE;
    case LongAnswer::TrueMoreData:
      ::SetLastError(ERROR_MORE_DATA);
      return TRUE;
    case LongAnswer::FalseWarningStatusOnly:
      ::SetLastError(ERROR_GEN_FAILURE);  // a last error that says nothing; the record's status tells
      return FALSE;
  }
  return FALSE;
}

/// A message arrives; a read waiting for one ends with it.
void arrive(std::vector<uint8_t> m) {
  fake.waiting.push_back(std::move(m));
  for (size_t i = 0; i < records.count; ++i) {
    if (records.started[i].pending && !records.started[i].freed) {
      deliver(records.started[i]);
      return;
    }
  }
}

BOOL WINAPI writeFileEx(HANDLE, LPCVOID, DWORD len, LPOVERLAPPED ov, LPOVERLAPPED_COMPLETION_ROUTINE routine) {
  ++fake.writes;
  if (fake.writeFailsWith && !fake.writeFailsLater) {
    ::SetLastError(fake.writeFailsWith);
    return FALSE;
  }
  ov->Internal = 0;
  platform::queueCompletion(routine, fake.writeFailsWith, fake.writeFailsWith ? 0 : len, ov);
  return TRUE;
}

BOOL WINAPI cancelIoEx(HANDLE, LPOVERLAPPED ov) {
  for (size_t i = 0; i < records.count; ++i) {
    Started& s = records.started[i];
    if (s.ov != ov || !s.pending || s.freed) continue;
    s.pending = false;
    s.queued = true;
    ov->Internal = CANCELLED;
    platform::queueCompletion(runCompletion, ERROR_OPERATION_ABORTED, 0, &s.ticket);
    return TRUE;
  }
  ::SetLastError(ERROR_NOT_FOUND);
  return FALSE;
}

BOOL WINAPI closeHandle(HANDLE) {
  ++fake.closes;
  return TRUE;
}

/// Tells the bytes waiting in the pipe, as PeekNamedPipe does (empty messages count nothing).
BOOL WINAPI peekNamedPipe(HANDLE, LPVOID, DWORD, LPDWORD, LPDWORD total, LPDWORD) {
  size_t n = 0;
  for (const auto& m : fake.waiting) n += m.size();
  if (total) *total = static_cast<DWORD>(n);
  return TRUE;
}

const CWin32Io SCRIPTED{readFileEx, writeFileEx, cancelIoEx, closeHandle, peekNamedPipe, nullptr};

std::vector<uint8_t> message(size_t n, uint8_t first) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i % 61);
  return v;
}

/// What one read gave its caller.
struct Got {
  bool done = false;
  DWORD error = 99;
  DWORD bytes = 0;
  std::vector<uint8_t> report;
};

class OverlappedWin32 : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = Fake{};
    records = Records{};
    records.watching = true;
    transport = makeOverlappedTransportForTesting(PIPE, "pipe \\\\.\\pipe\\cu", READ_SIZE, SCRIPTED);
  }
  void TearDown() override {
    transport.reset();
    platform::alertableWait(0);  // the routines of cancelled reads free their records
    records.watching = false;
    EXPECT_EQ(records.freedWhileQueued, 0) << "a record was freed while its completion was still to run";
    EXPECT_EQ(records.routinesOnFreed, 0) << "a completion would have run on a freed record";
    for (size_t i = 0; i < records.count; ++i) {
      EXPECT_TRUE(records.started[i].freed) << "record " << i << " was never freed";
    }
  }

  /// Starts a read of one report into a buffer of 0xEE bytes.
  bool startRead(Got& got) {
    got = Got{};
    got.report.assign(61, 0xEE);
    return transport->startRead(got.report.data(), got.report.size(),
                                [&got](DWORD e, DWORD n) { got.done = true, got.error = e, got.bytes = n; }, err);
  }

  std::unique_ptr<CTransport> transport;
  std::string err;
};

/// A message's length, and what a read of one report gives for it.
struct LengthCase {
  size_t length;
  DWORD error;  // what the caller is told
};
const LengthCase LENGTHS[] = {
    {0, ERROR_SUCCESS},        {10, ERROR_SUCCESS},      {61, ERROR_SUCCESS},       {62, ERROR_MORE_DATA},
    {4096, ERROR_MORE_DATA},   {4097, ERROR_MORE_DATA},  {5000, ERROR_MORE_DATA},   {9000, ERROR_MORE_DATA},
};

void expectReport(const Got& got, const std::vector<uint8_t>& m, DWORD error) {
  ASSERT_TRUE(got.done);
  EXPECT_EQ(got.error, error);
  const size_t kept = std::min<size_t>(m.size(), 61);
  EXPECT_EQ(got.bytes, kept);
  EXPECT_EQ(std::vector<uint8_t>(got.report.begin(), got.report.begin() + static_cast<std::ptrdiff_t>(kept)),
            std::vector<uint8_t>(m.begin(), m.begin() + static_cast<std::ptrdiff_t>(kept)));
}

// Every length, waiting before the read starts or arriving while it waits, with each way the system
// answers a read that ends at once with a longer message; after each message an empty one, which must
// read as empty (never as "longer than the buffer"), and the transport stays connected throughout.
TEST_F(OverlappedWin32, EveryMessageLengthReadsWholeWhetherWaitingOrArrivingAndHoweverTheSystemAnswers) {
  const struct {
    const char* what;
    LongAnswer answer;
  } answers[] = {{"FALSE with ERROR_MORE_DATA (Wine)", LongAnswer::FalseMoreData},
                 {"TRUE with ERROR_MORE_DATA (Windows)", LongAnswer::TrueMoreData},
                 {"FALSE, a warning status in the record", LongAnswer::FalseWarningStatusOnly}};
  uint8_t first = 1;
  for (const auto& a : answers) {
    for (bool waitingFirst : {true, false}) {
      for (const LengthCase& c : LENGTHS) {
        SCOPED_TRACE(std::string(a.what) + (waitingFirst ? ", waiting first, " : ", arriving, ") +
                     std::to_string(c.length) + " bytes");
        fake.longAnswer = a.answer;
        const std::vector<uint8_t> m = message(c.length, first++);
        Got got;
        if (waitingFirst) fake.waiting.push_back(m);
        ASSERT_TRUE(startRead(got)) << err;
        if (!waitingFirst) arrive(m);
        platform::alertableWait(0);
        expectReport(got, m, c.error);
        EXPECT_TRUE(fake.waiting.empty()) << "the rest of a long message is read and dropped";
        EXPECT_TRUE(transport->connected()) << transport->failureText();

        // Next, an empty message: an empty report, told as a success.
        fake.waiting.push_back({});
        ASSERT_TRUE(startRead(got)) << err;
        platform::alertableWait(0);
        expectReport(got, {}, ERROR_SUCCESS);
        ASSERT_EQ(records.freedWhileQueued, 0);
      }
    }
  }
}

// A flood as a hostile CU sends it: many messages of every length from empty to longer than a read
// waiting back to back, read one by one, each given as what it was.
TEST_F(OverlappedWin32, AFloodOfMessagesOfAnyLengthReadsOneByOne) {
  std::vector<std::vector<uint8_t>> sent;
  uint64_t seed = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 300; ++i) {
    seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
    const size_t len = i % 4 == 0 ? 0 : seed % 5001;
    sent.push_back(message(len, static_cast<uint8_t>(i)));
    fake.waiting.push_back(sent.back());
  }
  for (const auto& m : sent) {
    SCOPED_TRACE(m.size());
    Got got;
    ASSERT_TRUE(startRead(got)) << err;
    platform::alertableWait(0);
    expectReport(got, m, m.size() > 61 ? ERROR_MORE_DATA : ERROR_SUCCESS);
    ASSERT_TRUE(transport->connected()) << transport->failureText();
  }
}

// A read the system refuses at once queues nothing: its record goes at once, and the link is down with
// the system's reason.
TEST_F(OverlappedWin32, AReadRefusedAtOnceEndsTheLinkAndKeepsNoRecord) {
  fake.failWith = ERROR_BROKEN_PIPE;
  Got got;
  ASSERT_TRUE(startRead(got));
  platform::alertableWait(0);
  EXPECT_TRUE(got.done);
  EXPECT_EQ(got.error, static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  EXPECT_FALSE(transport->connected());
  EXPECT_EQ(transport->failureText(), "pipe \\\\.\\pipe\\cu: read: the peer closed the connection");
}

/// A write's error, and whether the reads go on after it.
struct WriteErrorCase {
  DWORD error;
  bool later;      // in the write's completion, else at once
  bool readsGoOn;  // the peer closed: what it sent before is still read
};
void PrintTo(const WriteErrorCase& c, std::ostream* os) {
  *os << "error " << c.error << (c.later ? " in the completion" : " at once");
}
const WriteErrorCase WRITE_ERRORS[] = {
    {ERROR_NO_DATA, false, true},
    {ERROR_NO_DATA, true, true},
    {ERROR_BROKEN_PIPE, true, true},
    {ERROR_PIPE_NOT_CONNECTED, false, true},
    {ERROR_ACCESS_DENIED, false, false},
    {ERROR_INVALID_HANDLE, true, false},
};

// A write that finds the peer closed fails, and so does every write after it, each in its completion and
// without reaching the system; but the messages the peer sent before it closed are all still read, long
// ones whole, and the connection ends with the last of them. Any other write error ends it at once.
class OverlappedWin32WriteError : public OverlappedWin32, public testing::WithParamInterface<WriteErrorCase> {};

TEST_P(OverlappedWin32WriteError, EndsTheConnectionOnlyAfterThePeersLastMessagesWhenThePeerClosed) {
  const WriteErrorCase& c = GetParam();
  fake.writeFailsWith = c.error;
  fake.writeFailsLater = c.later;
  const std::vector<std::vector<uint8_t>> sent{message(0, 0), message(5000, 1), message(61, 2), message(10, 3)};
  for (const auto& m : sent) fake.waiting.push_back(m);
  const uint8_t report[61] = {0, 'C'};
  for (int i = 0; i < (c.readsGoOn ? 3 : 1); ++i) {
    Got wrote;
    ASSERT_TRUE(transport->startWrite(report, sizeof report,
                                      [&wrote](DWORD e, DWORD n) { wrote.done = true, wrote.error = e, wrote.bytes = n; },
                                      err))
        << err;
    platform::alertableWait(0);
    ASSERT_TRUE(wrote.done);
    EXPECT_EQ(wrote.error, static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  }
  const std::string name = "pipe \\\\.\\pipe\\cu: ";
  if (!c.readsGoOn) {
    EXPECT_FALSE(transport->connected());
    EXPECT_EQ(transport->failureText(), name + "write: " + platform::systemText(static_cast<int>(c.error)));
    Got got;
    EXPECT_FALSE(startRead(got)) << "the connection is over";
    return;
  }
  EXPECT_EQ(fake.writes, 1) << "a write after the peer closed never reaches the system";
  EXPECT_EQ(transport->failureText(), name + "write: the peer closed the connection");
  for (const auto& m : sent) {
    SCOPED_TRACE(m.size());
    ASSERT_TRUE(transport->connected());
    Got got;
    ASSERT_TRUE(startRead(got)) << err;
    platform::alertableWait(0);
    expectReport(got, m, m.size() > 61 ? ERROR_MORE_DATA : ERROR_SUCCESS);
  }
  EXPECT_FALSE(transport->connected()) << "the last message the peer left ends the connection";
  EXPECT_EQ(transport->failureText(), name + "write: the peer closed the connection");
  Got after;
  EXPECT_FALSE(startRead(after));
}

INSTANTIATE_TEST_SUITE_P(Errors, OverlappedWin32WriteError, testing::ValuesIn(WRITE_ERRORS));

/// Starts a write of one report that the scripted system fails with ERROR_NO_DATA at once, as Wine answers
/// a write to a pipe whose peer has closed; gives the error its caller got.
DWORD writeToAClosedPeer(CTransport& t, std::string& err) {
  fake.writeFailsWith = ERROR_NO_DATA;
  const uint8_t report[61] = {0, 'C'};
  DWORD got = 99;
  EXPECT_TRUE(t.startWrite(report, sizeof report, [&got](DWORD e, DWORD) { got = e; }, err)) << err;
  platform::alertableWait(0);
  return got;
}

// A write that says the peer closed, of a peer that goes on sending: only what was waiting at the write is
// read, and then the connection ends, rather than staying up with every write failing.
TEST_F(OverlappedWin32, APeerThatSendsOnAfterAWriteSaidItClosedIsReadNoFurther) {
  fake.waiting.push_back(message(20, 5));
  EXPECT_EQ(writeToAClosedPeer(*transport, err), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  arrive(message(30, 6));
  Got got;
  ASSERT_TRUE(startRead(got));
  platform::alertableWait(0);
  expectReport(got, message(20, 5), ERROR_SUCCESS);
  EXPECT_FALSE(transport->connected());
  EXPECT_EQ(transport->failureText(), "pipe \\\\.\\pipe\\cu: write: the peer closed the connection");
}

// Nothing waiting when such a write fails, with a read waiting or not: the connection ends at the write.
TEST_F(OverlappedWin32, AWriteThatSaysThePeerClosedWithNothingToReadEndsTheConnection) {
  for (bool readWaiting : {false, true}) {
    SCOPED_TRACE(readWaiting);
    transport = makeOverlappedTransportForTesting(PIPE, "pipe \\\\.\\pipe\\cu", READ_SIZE, SCRIPTED);
    Got got;
    if (readWaiting) {
      ASSERT_TRUE(startRead(got));
    }
    EXPECT_EQ(writeToAClosedPeer(*transport, err), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_FALSE(transport->connected());
    EXPECT_EQ(transport->failureText(), "pipe \\\\.\\pipe\\cu: write: the peer closed the connection");
    transport.reset();
    platform::alertableWait(0);
  }
}

// Closing while the rest of a long message is still being read cancels that read; its record goes with
// its routine, which never reaches the caller.
TEST_F(OverlappedWin32, ClosingWhileALongMessageIsReadCancelsTheRest) {
  Got got;
  ASSERT_TRUE(startRead(got));
  arrive(message(5000, 3));
  // The first part's routine runs and starts the read of the rest; the rest never comes.
  fake.waiting.clear();
  platform::alertableWait(0);
  EXPECT_FALSE(got.done);
  transport->close();
  platform::alertableWait(0);
  EXPECT_FALSE(got.done) << "a cancelled read never reaches its caller";
  EXPECT_EQ(fake.closes, 1);
}

// Before a close the device library asks what the close would discard unseen: a read that has ended
// with a message whose routine has not run, or a long message of which a part has been read, counts as
// one message (never two for its parts); a read still waiting for one holds nothing.
TEST_F(OverlappedWin32, DiscardingCountsTheMessageAReadHoldsUnseenOnce) {
  struct Row {
    const char* what;
    size_t length;        // 0: nothing arrives
    bool firstPartRead;   // the routine of a long message's first part runs (its rest is then read)
    bool restEndsUnseen;  // then the rest arrives and its read ends, its routine not run
  } rows[] = {
      {"nothing has come", 0, false, false},
      {"a read has ended, its routine has not run", 10, false, false},
      {"the first part of a long message has ended unseen", 5000, false, false},
      {"a long message is half read, its rest still to come", 5000, true, false},
      {"a long message is half read, its rest has ended unseen", 5000, true, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    transport = makeOverlappedTransportForTesting(PIPE, "pipe \\\\.\\pipe\\cu", READ_SIZE, SCRIPTED);
    Got got;
    ASSERT_TRUE(startRead(got));
    if (r.length > 0) arrive(message(r.length, 3));
    if (r.firstPartRead) {
      fake.waiting.clear();  // the rest comes later, if at all
      platform::alertableWait(0);
    }
    if (r.restEndsUnseen) arrive(message(r.length - READ_SIZE, 3));
    EXPECT_FALSE(got.done);
    EXPECT_EQ(transport->discardWaiting(100), r.length > 0 ? 1u : 0u);
    transport->close();
    platform::alertableWait(0);
    EXPECT_FALSE(got.done) << "a discarded read never reaches its caller";
    fake.waiting.clear();
  }
}

// The same through CTether on a real named pipe: a peer that sends messages of every length back to back,
// so that each read finds its message already waiting, gives one report per message: empty ones as an
// empty report with result 0, long ones as their first 61 bytes with result 234.
using tethertest::gSeen;
/// A read the system never ends, not even once cancelled (a driver that ignores the cancel).
BOOL WINAPI readNeverEnding(HANDLE, LPVOID, DWORD, LPOVERLAPPED ov, LPOVERLAPPED_COMPLETION_ROUTINE) {
  ov->Internal = PENDING;
  return TRUE;
}
BOOL WINAPI cancelIgnored(HANDLE, LPOVERLAPPED) { return TRUE; }

/// A clock whose every sleep lasts at least a timer tick, as a sleep of 1 ms does on Windows.
class CTimerTickClock : public platform::IClock {
 public:
  static constexpr uint32_t TICK_MS = 16;
  uint32_t now() override { return nowMs.load(); }
  void sleep(uint32_t ms) override {
    ++sleeps;
    nowMs += std::max(ms, TICK_MS);
  }
  std::atomic<uint32_t> nowMs{0};
  std::atomic<uint32_t> sleeps{0};
};

// A close waits for a cancelled read to end for its bound by the clock, however long each of its sleeps
// lasts, and then gives up on it (keeping its record).
TEST(OverlappedWin32Cancel, AReadThatNeverEndsHoldsTheCloseForItsBoundByTheClock) {
  const CWin32Io neverEnding{readNeverEnding, writeFileEx, cancelIgnored, closeHandle, peekNamedPipe, nullptr};
  auto t = makeOverlappedTransportForTesting(PIPE, "pipe \\\\.\\pipe\\cu", READ_SIZE, neverEnding);
  uint8_t buf[61];
  std::string err;
  ASSERT_TRUE(t->startRead(buf, sizeof buf, [](DWORD, DWORD) {}, err)) << err;
  CTimerTickClock clock;
  platform::ScopedClock scoped(clock);
  t->close();
  const uint32_t bound = 5000;  // the transport's bound for a cancelled operation
  EXPECT_GE(clock.nowMs.load(), bound);
  EXPECT_LT(clock.nowMs.load(), bound + CTimerTickClock::TICK_MS + 1) << "waited past its bound";
  EXPECT_LE(clock.sleeps.load(), bound / CTimerTickClock::TICK_MS + 1);
}

TEST(OverlappedWin32Pipe, MessagesAlreadyWaitingInTheRealPipeReadAsOneReportEach) {
  gSeen = tethertest::Seen{};
  tethertest::CRawPeer peer;
  CTether tether;
  tethertest::gTetherUnderTest = &tether;
  ASSERT_TRUE(tether.init("pipe", peer.path().c_str()));
  ASSERT_TRUE(peer.accept());
  std::vector<std::vector<uint8_t>> sent;
  for (size_t len : {5000u, 0u, 10u, 0u, 9000u, 0u, 4097u, 61u, 0u}) {
    sent.push_back(message(len, static_cast<uint8_t>(sent.size() + 1)));
    ASSERT_TRUE(peer.send(sent.back()));
  }
  uint8_t in[61];
  int n = 0;
  for (const auto& m : sent) {
    SCOPED_TRACE(m.size());
    std::fill(in, in + 61, 0xEE);
    bool pending = false;
    ASSERT_TRUE(tether.receiveReport(in, 61, tethertest::readRoutine, &pending));
    ++n;
    ASSERT_TRUE(tethertest::pumpUntil([&] { return gSeen.reads == n; }));
    EXPECT_EQ(gSeen.readErrors.back(), 0u);
    EXPECT_EQ(gSeen.readResults.back(), m.size() > 61 ? static_cast<DWORD>(ERROR_MORE_DATA) : 0u);
    std::vector<uint8_t> report(61, 0);
    std::copy_n(m.begin(), std::min<size_t>(m.size(), 61), report.begin());
    EXPECT_EQ(std::vector<uint8_t>(in, in + 61), report);
    ASSERT_TRUE(tether.checkLink()) << tethertest::takeError(tether);
  }
  tethertest::gTetherUnderTest = nullptr;
}

// cuif_exit closes the device after the worker has ended, with the worker's read still in flight: that
// read's routine can never run, so the close frees its record (a read's worth of memory per session).
TEST(OverlappedWin32Pipe, ClosingAfterTheReadingThreadHasEndedKeepsNoRecord) {
  tethertest::CRawPeer peer;
  CTether tether;
  static uint8_t in[61];
  auto session = [&] {
    std::thread worker([&] {
      ASSERT_TRUE(tether.init("pipe", peer.path().c_str()));
      bool pending = false;
      ASSERT_TRUE(tether.receiveReport(in, 61, tethertest::readRoutine, &pending));  // nothing comes
    });
    worker.join();
    ASSERT_TRUE(peer.accept());
    tether.exit(false);
    peer.closeConnection();
  };
  session();  // what lives for the process
  const size_t before = testsupport::heapInUse();
  constexpr int SESSIONS = 30;
  for (int i = 0; i < SESSIONS; ++i) session();
  EXPECT_LT(testsupport::heapInUse(), before + SESSIONS * 4096 / 4) << "bytes in use before: " << before;
}

}  // namespace
}  // namespace overlappedtest
