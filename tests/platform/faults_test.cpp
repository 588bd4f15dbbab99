// The fault table: which calls of a kind fail and for how long, and the device-node, message-pipe and
// wake-up calls failing with the chosen error as the system's call would.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/devnode.h"
#include "platform/faults.h"
#include "platform/msgsock.h"
#if !defined(_WIN32)
#include "platform/syscalls_posix.h"
#endif
#include "support/support.h"

namespace {

using platform::Sys;

TEST(FaultTable, TheNthCallAndThoseAfterItFailForTheirCountOrUntilHealed) {
  platform::CScopedFaultTable t;
  t.failCall(Sys::Send, 3, EPIPE, 2);
  int got[6];
  for (int& g : got) g = platform::injectedFault(Sys::Send);
  EXPECT_EQ(std::vector<int>(got, got + 6), (std::vector<int>{0, 0, EPIPE, EPIPE, 0, 0}));
  EXPECT_EQ(t.calls(Sys::Send), 6u);
  EXPECT_EQ(t.failures(Sys::Send), 2u);
  EXPECT_EQ(platform::injectedFault(Sys::Recv), 0) << "kinds are counted apart";

  t.failNext(Sys::Recv, EIO, 0);  // for good
  for (int i = 0; i < 5; ++i) EXPECT_EQ(platform::injectedFault(Sys::Recv), EIO);
  t.heal(Sys::Recv);
  EXPECT_EQ(platform::injectedFault(Sys::Recv), 0);
  EXPECT_STREQ(platform::sysName(Sys::ThreadStart), "thread start");
}

TEST(FaultTable, WithoutATableEveryCallGoesAhead) {
  { platform::CScopedFaultTable t; }
  EXPECT_EQ(platform::swapFaultTable(nullptr), nullptr);
  EXPECT_EQ(platform::injectedFault(Sys::Open), 0);
}

// Each call fails the way the system's would: the caller's answer and text are those of the error.
TEST(FaultTable, DeviceNodeOpenFailsWithTheChosenError) {
  platform::CScopedFaultTable t;
  const std::string path = testsupport::writeFile(testsupport::tempDir(), "node", "");
  platform::OpenFailure kind = platform::OpenFailure::None;
  std::string why;
  t.failNext(Sys::Open, EACCES);
  EXPECT_EQ(platform::openDeviceNode(path, kind, why), platform::NO_HANDLE);
  EXPECT_EQ(kind, platform::OpenFailure::AccessDenied);
  EXPECT_EQ(why, testsupport::faultText(Sys::Open, EACCES));
  platform::Handle h = platform::openDeviceNode(path, kind, why);
  EXPECT_NE(h, platform::NO_HANDLE) << "one call only";
  platform::closeHandle(h);
}

TEST(FaultTable, DeviceNodeReadsAndWritesFailWithTheChosenError) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows reads and writes a device only through the HID transport's overlapped calls, "
                  "which its own test makes fail";
#else
  platform::CScopedFaultTable t;
  const std::string path = testsupport::writeFile(testsupport::tempDir(), "node", "");
  platform::OpenFailure kind = platform::OpenFailure::None;
  std::string why;
  platform::Handle h = platform::openDeviceNode(path, kind, why);
  ASSERT_NE(h, platform::NO_HANDLE) << why;
  uint8_t buf[8] = {1, 2, 3};
  size_t got = 0;
  t.failNext(Sys::Write, EIO);
  EXPECT_EQ(platform::writeHandle(h, buf, sizeof buf, why), platform::Io::Failed);
  EXPECT_EQ(why, platform::systemText(EIO));
  t.failNext(Sys::Read, EAGAIN);
  EXPECT_EQ(platform::readHandle(h, buf, sizeof buf, got, why), platform::Io::WouldBlock);
  t.failNext(Sys::Read, ENODEV);
  EXPECT_EQ(platform::readHandle(h, buf, sizeof buf, got, why), platform::Io::Failed);
  EXPECT_EQ(why, platform::systemText(ENODEV));
  EXPECT_EQ(platform::writeHandle(h, buf, sizeof buf, why), platform::Io::Done);
  platform::closeHandle(h);
#endif
}

// A descriptor's flags are read, then set: either call failing leaves the descriptor unused with the
// system's text, for a device node made non-blocking and for a socket that listens or connects (which
// closes what it made).
TEST(FaultTable, FlagCallsFailWithTheChosenErrorAndLeaveNothingOpen) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows opens its handles overlapped and sets no descriptor flags";
#else
  struct Row {
    const char* what;
    uint64_t nth;  // 1: reading the flags; 2: setting them
    int err;
  } rows[] = {
      {"reading the flags", 1, EBADF},
      {"setting them", 2, EINVAL},
  };
  const std::string dir = testsupport::tempDir();
  const std::string node = testsupport::writeFile(dir, "node", "");
  const std::string address = testsupport::pipeAddress(dir);
  std::string err;
  msgsock::Handle listener = msgsock::listenAt(address, err);
  ASSERT_NE(listener, msgsock::NO_HANDLE) << err;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const std::string text = testsupport::faultText(Sys::Fcntl, r.err);
    platform::OpenFailure kind = platform::OpenFailure::None;
    std::string why;
    platform::Handle h = platform::openDeviceNode(node, kind, why);
    ASSERT_NE(h, platform::NO_HANDLE) << why;
    const size_t fds = testsupport::handleCount();
    {
      platform::CScopedFaultTable t;
      t.failCall(Sys::Fcntl, r.nth, r.err);
      EXPECT_FALSE(platform::makeNonBlocking(h, why));
      EXPECT_EQ(why, text);
      EXPECT_EQ(t.failures(Sys::Fcntl), 1u);
    }
    EXPECT_TRUE(platform::makeNonBlocking(h, why)) << why;
    platform::closeHandle(h);

    {
      platform::CScopedFaultTable t;
      t.failCall(Sys::Fcntl, r.nth, r.err);
      err.clear();
      EXPECT_EQ(msgsock::connectTo(address, err), msgsock::NO_HANDLE);
      EXPECT_EQ(err, "connect: " + text);
      t.failCall(Sys::Fcntl, t.calls(Sys::Fcntl) + r.nth, r.err);
      const std::string other = testsupport::pipeAddress(testsupport::tempDir());
      err.clear();
      EXPECT_EQ(msgsock::listenAt(other, err), msgsock::NO_HANDLE);
      EXPECT_EQ(err, "listen at " + other + ": " + text);
      EXPECT_EQ(t.failures(Sys::Fcntl), 2u);
    }
    msgsock::Handle pending = msgsock::acceptFrom(listener, err);
    if (pending != msgsock::NO_HANDLE) msgsock::closeHandle(pending);  // the refused client's connection
    EXPECT_EQ(testsupport::handleCount(), fds - 1) << testsupport::describeHandles();
  }
  msgsock::closeHandle(listener);
#endif
}

#if !defined(_WIN32)
int gScriptedReads = 0;
ssize_t scriptedRead(int, void* buf, size_t cap) {
  ++gScriptedReads;
  const char text[] = "abc";
  const size_t n = std::min(cap, sizeof text - 1);
  std::memcpy(buf, text, n);
  return static_cast<ssize_t>(n);
}
#endif

// A test's call swapped into the table stands in for the system's until the scope ends, and the fault
// table still stands in front of it: a call it makes fail reaches neither.
TEST(SystemCallTable, AScriptedCallStandsInAndTheFaultTableStandsInFrontOfIt) {
#if defined(_WIN32)
  GTEST_SKIP() << "the Windows table's scripted HID calls are the USB HID transport's own test";
#else
  const std::string path = testsupport::writeFile(testsupport::tempDir(), "node", "xyz");
  platform::OpenFailure kind = platform::OpenFailure::None;
  std::string why;
  platform::Handle h = platform::openDeviceNode(path, kind, why);
  ASSERT_NE(h, platform::NO_HANDLE) << why;
  uint8_t buf[8] = {};
  size_t got = 0;
  gScriptedReads = 0;
  {
    platform::CScopedSyscall scripted(platform::posixSyscalls().read, scriptedRead);
    ASSERT_EQ(platform::readHandle(h, buf, sizeof buf, got, why), platform::Io::Done);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), got), "abc");
    platform::CScopedFaultTable t;
    t.failNext(Sys::Read, EIO);
    EXPECT_EQ(platform::readHandle(h, buf, sizeof buf, got, why), platform::Io::Failed);
    EXPECT_EQ(why, platform::systemText(EIO));
    EXPECT_EQ(gScriptedReads, 1) << "the refused call reached the script";
  }
  ASSERT_EQ(platform::readHandle(h, buf, sizeof buf, got, why), platform::Io::Done) << why;
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), got), "xyz") << "the system's call is back";
  platform::closeHandle(h);
#endif
}

#if !defined(_WIN32)
namespace {
std::string gReplacedPath;
std::string gConnectDuringBind;
int bindAndProbe(int fd, const sockaddr* addr, socklen_t len) {
  std::string err;
  msgsock::Handle c = msgsock::connectTo(gReplacedPath, err);
  if (c != msgsock::NO_HANDLE) msgsock::closeHandle(c);
  if (gConnectDuringBind.empty()) gConnectDuringBind = c != msgsock::NO_HANDLE ? "<connected>" : err;
  return ::bind(fd, addr, len);
}
}  // namespace
#endif

// A listener that takes over a stale socket file (a simulated CU back from a drop) never leaves the path
// without a socket: a host connecting meanwhile is refused, as by a CU that is off, not told it is absent.
TEST(SystemCallTable, ListenerReplacingAStaleSocketLeavesNoMomentWithoutOne) {
#if defined(_WIN32)
  GTEST_SKIP() << "socket files are POSIX's";
#else
  gReplacedPath = testsupport::tempDir() + "/stale.sock";
  std::string err;
  msgsock::Handle first = msgsock::listenAt(gReplacedPath, err);
  ASSERT_NE(first, msgsock::NO_HANDLE) << err;
  msgsock::closeHandle(first);  // the file stays, and nobody listens
  gConnectDuringBind.clear();
  msgsock::Handle second = msgsock::NO_HANDLE;
  {
    platform::CScopedSyscall scripted(platform::posixSyscalls().bind, bindAndProbe);
    second = msgsock::listenAt(gReplacedPath, err);
  }
  ASSERT_NE(second, msgsock::NO_HANDLE) << err;
  EXPECT_EQ(gConnectDuringBind, testsupport::refusedConnectText());
  msgsock::Handle c = msgsock::connectTo(gReplacedPath, err);
  EXPECT_NE(c, msgsock::NO_HANDLE) << err << ": the new listener holds the path";
  if (c != msgsock::NO_HANDLE) msgsock::closeHandle(c);
  msgsock::closeHandle(second);
#endif
}

// On a connected pair: the failed call's answer, and that the next call of its kind goes ahead with the
// pipe unharmed (the message sent after it arrives whole).
TEST(FaultTable, MessagePipeCallsFailWithTheChosenErrorAndTheNextOneGoesAhead) {
  struct Row {
    const char* what;
    Sys kind;
    int err;
    uint64_t times;
    platform::Io answer;  // of the faulted call
    bool text;            // its text is the system's for the error (a closed peer has a text of its own)
  } rows[] = {
      {"send, peer gone", Sys::Send, EPIPE, 1, platform::Io::Closed, false},
      {"send, I/O error", Sys::Send, EIO, 1, platform::Io::Failed, true},
      {"send, interrupted twice: asked again", Sys::Send, EINTR, 2, platform::Io::Done, false},
      {"recv, reset", Sys::Recv, ECONNRESET, 1, platform::Io::Closed, false},
      {"recv, I/O error", Sys::Recv, EIO, 1, platform::Io::Failed, true},
      {"recv, interrupted: asked again", Sys::Recv, EINTR, 1, platform::Io::Done, false},
  };
  msgsock::Handle a, b;
  std::string err;
  ASSERT_TRUE(msgsock::makePair(a, b, err)) << err;
  platform::CScopedFaultTable t;
  const uint8_t msg[3] = {7, 8, 9};
  uint8_t buf[16];
  size_t full = 0;
  // Waits until b holds a message, then takes it: false when none came.
  auto arrives = [&] {
    msgsock::WaitItem item;
    item.h = b;
    item.read = true;
    msgsock::waitAny(&item, 1, 5000);
    std::string why;
    return item.readable && msgsock::receiveMessage(b, buf, sizeof buf, full, why) == platform::Io::Done && full == 3 &&
           buf[2] == 9;
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    err.clear();
    const uint64_t failedBefore = t.failures(r.kind);
    t.failNext(r.kind, r.err, r.times);
    if (r.kind == Sys::Send) {
      EXPECT_EQ(msgsock::sendMessage(a, msg, sizeof msg, err), r.answer);
      if (r.answer == platform::Io::Done) {
        EXPECT_TRUE(arrives());
      }
    } else {
      ASSERT_EQ(msgsock::sendMessage(a, msg, sizeof msg, err), platform::Io::Done) << err;
      msgsock::WaitItem item;
      item.h = b;
      item.read = true;
      msgsock::waitAny(&item, 1, 5000);
      EXPECT_EQ(msgsock::receiveMessage(b, buf, sizeof buf, full, err), r.answer);
      if (r.answer != platform::Io::Done) {
        EXPECT_TRUE(arrives()) << "the message waits for the next receive";
      }
    }
    EXPECT_EQ(t.failures(r.kind) - failedBefore, r.times);
    if (r.text) {
      EXPECT_NE(err.find(testsupport::faultText(r.kind, r.err)), std::string::npos) << err;
    }
    ASSERT_EQ(msgsock::sendMessage(a, msg, sizeof msg, err), platform::Io::Done) << err;
    EXPECT_TRUE(arrives()) << "the pipe carries on";
  }
  msgsock::closeHandle(a);
  msgsock::closeHandle(b);
}

#if !defined(_WIN32)
// A peer that closes with a message of ours unread leaves a reset that the system tells once, ahead of
// the messages the peer sent before closing: whichever call meets it, a read or a write, those messages
// are all read, in order (an empty one too), and only then the end. An injected reset from a peer that
// is still there stays the end, as the table above shows.
TEST(MessagePipe, APeerThatClosedWithOurMessageUnreadLeavesEveryMessageItSentBeforeTheEnd) {
  for (bool writeFirst : {false, true}) {
    SCOPED_TRACE(writeFirst ? "a write meets the reset" : "a read meets the reset");
    msgsock::Handle a, b;
    std::string err;
    ASSERT_TRUE(msgsock::makePair(a, b, err)) << err;
    const uint8_t m1[1] = {1}, m3[2] = {3, 3};
    ASSERT_EQ(msgsock::sendMessage(b, m1, sizeof m1, err), platform::Io::Done) << err;
    ASSERT_EQ(msgsock::sendMessage(b, m3, 0, err), platform::Io::Done) << err;  // an empty message
    ASSERT_EQ(msgsock::sendMessage(b, m3, sizeof m3, err), platform::Io::Done) << err;
    ASSERT_EQ(msgsock::sendMessage(a, m1, sizeof m1, err), platform::Io::Done) << err;  // never read
    msgsock::closeHandle(b);
    if (writeFirst) {
      EXPECT_EQ(msgsock::sendMessage(a, m1, sizeof m1, err), platform::Io::Closed);
    }
    std::vector<size_t> lengths;
    uint8_t buf[16];
    size_t full = 0;
    platform::Io r;
    while ((r = msgsock::receiveMessage(a, buf, sizeof buf, full, err)) == platform::Io::Done && lengths.size() < 5) {
      lengths.push_back(full);
    }
    EXPECT_EQ(lengths, (std::vector<size_t>{1, 0, 2}));
    EXPECT_EQ(r, platform::Io::Closed) << err;
    EXPECT_EQ(err, "the peer closed the connection");
    msgsock::closeHandle(a);
  }
}
#endif

// A wait that fails finds nothing ready, even where something is; one cut short is waited again.
TEST(FaultTable, AFailedWaitFindsNothingReadyAndAnInterruptedOneWaitsAgain) {
  msgsock::Handle a, b;
  std::string err;
  ASSERT_TRUE(msgsock::makePair(a, b, err)) << err;
  const uint8_t msg[1] = {1};
  ASSERT_EQ(msgsock::sendMessage(a, msg, sizeof msg, err), platform::Io::Done) << err;
  platform::CScopedFaultTable t;
  msgsock::WaitItem item;
  item.h = b;
  item.read = true;
  t.failNext(Sys::Poll, ENOMEM);
  msgsock::waitAny(&item, 1, 1000);
  EXPECT_FALSE(item.readable);
  t.failNext(Sys::Poll, EINTR, 3);
  msgsock::waitAny(&item, 1, 1000);
  EXPECT_TRUE(item.readable);
  EXPECT_EQ(t.failures(Sys::Poll), 4u);
  msgsock::closeHandle(a);
  msgsock::closeHandle(b);
}

// A wake-up that cannot get its descriptor is a wake-up that never fires, not a crash.
TEST(FaultTable, WakeupWithoutItsDescriptorDoesNothing) {
  platform::CScopedFaultTable t;
  t.failNext(Sys::EventFd, EMFILE);
  msgsock::CWakeup w;
  EXPECT_EQ(w.handle(), msgsock::NO_HANDLE);
  w.signal();
  w.drain();
  EXPECT_EQ(t.failures(Sys::EventFd), 1u);
  EXPECT_EQ(t.calls(Sys::Write), 0u);
}

}  // namespace
