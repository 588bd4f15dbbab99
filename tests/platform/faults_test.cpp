// The fault table: which calls of a kind fail and for how long, and the device-node and wake-up calls
// (the ones the socket cycles never reach) failing with the chosen error.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/devnode.h"
#include "platform/faults.h"
#include "platform/msgsock.h"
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
TEST(FaultTable, DeviceNodeCallsFailWithTheChosenError) {
  platform::CScopedFaultTable t;
  const std::string path = testsupport::writeFile(testsupport::tempDir(), "node", "");
  platform::OpenFailure kind = platform::OpenFailure::None;
  std::string why;
  t.failNext(Sys::Open, EACCES);
  EXPECT_EQ(platform::openDeviceNode(path, kind, why), platform::NO_HANDLE);
  EXPECT_EQ(kind, platform::OpenFailure::AccessDenied);
  EXPECT_EQ(why, platform::systemText(EACCES));
  platform::Handle h = platform::openDeviceNode(path, kind, why);
  ASSERT_NE(h, platform::NO_HANDLE) << "one call only";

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
