// The USB HID transport on Linux through CTether: finding the hidraw node by vendor and product id in a
// device list laid out like sysfs, and reports both ways over a stand-in node (one end of a message-mode
// socket pair, which keeps report boundaries as hidraw does), with the report id hidraw leaves out put back.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "tether/tether_fixture.h"
#include "tether/usb_hid.h"

using namespace tethertest;

namespace {

class UsbHidTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gSeen = Seen{};
    gTetherUnderTest = &tether;
    root = testsupport::tempDir();
    classDir = root + "/class";
    std::filesystem::create_directories(classDir);
    setUsbHidPathsForTesting(classDir, root + "/dev");
  }
  void TearDown() override {
    tether.exit(true);
    gTetherUnderTest = nullptr;
    setUsbHidOpenerForTesting(nullptr);
    setUsbHidPathsForTesting({}, {});
    if (peer >= 0) ::close(peer);
  }

  void addDevice(const std::string& node, const std::string& hidId) {
    std::filesystem::create_directories(classDir + "/" + node + "/device");
    testsupport::writeFile(classDir + "/" + node + "/device", "uevent",
                           "DRIVER=hid-generic\nHID_ID=" + hidId + "\nHID_NAME=Test\n");
  }

  /// Opens whatever node is asked for as one end of a socket pair; the test keeps the other end.
  void standInNodes() {
    setUsbHidOpenerForTesting([this](const std::string& path, platform::OpenFailure&, std::string&) {
      opened.push_back(path);
      int sv[2];
      if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) != 0) return platform::NO_HANDLE;
      if (peer >= 0) ::close(peer);
      peer = sv[1];
      return static_cast<platform::Handle>(sv[0]);
    });
  }

  bool startRead() {
    bool pending = false;
    return tether.receiveReport(in, 61, readRoutine, &pending);
  }

  std::string root, classDir;
  std::vector<std::string> opened;
  int peer = -1;
  CTether tether;
  uint8_t in[61] = {};
};

TEST_F(UsbHidTest, OpensTheNodeWhoseIdsMatchInEitherNotation) {
  addDevice("hidraw0", "0003:00001234:00005678");
  addDevice("hidraw3", "0003:00001FC9:00000102");
  addDevice("hidraw7", "0003:00001FC9:00000103");
  standInNodes();
  for (auto [vid, pid] : {std::pair{"0x1FC9", "0x0102"}, std::pair{"1fc9", "102"}}) {
    SCOPED_TRACE(std::string(vid) + " / " + pid);
    opened.clear();
    ASSERT_TRUE(tether.init(vid, pid)) << takeError(tether);
    EXPECT_TRUE(tether.checkLink());
    EXPECT_EQ(opened, std::vector<std::string>{root + "/dev/hidraw3"});
    tether.exit(true);
    EXPECT_FALSE(tether.checkLink());
  }
}

TEST_F(UsbHidTest, AbsentOrInaccessibleDevicesSayWhatAndWhy) {
  addDevice("hidraw0", "0003:00001234:00005678");
  EXPECT_FALSE(tether.init("0x1FC9", "0x0102"));
  std::string err = takeError(tether);
  EXPECT_NE(err.find("USB HID device 1FC9:0102"), std::string::npos) << err;
  EXPECT_NE(err.find("not connected"), std::string::npos) << err;

  addDevice("hidraw1", "0003:00001FC9:00000102");
  setUsbHidOpenerForTesting([](const std::string&, platform::OpenFailure& kind, std::string& why) {
    kind = platform::OpenFailure::AccessDenied;
    why = "Permission denied";
    return platform::NO_HANDLE;
  });
  EXPECT_FALSE(tether.init("0x1FC9", "0x0102"));
  err = takeError(tether);
  EXPECT_NE(err.find("open " + root + "/dev/hidraw1: Permission denied"), std::string::npos) << err;
  EXPECT_NE(err.find("read and write access"), std::string::npos) << err;

  setUsbHidPathsForTesting(root + "/nowhere", root + "/dev");
  EXPECT_FALSE(tether.init("0x1FC9", "0x0102"));
  EXPECT_NE(takeError(tether).find("cannot list " + root + "/nowhere"), std::string::npos);
}

TEST_F(UsbHidTest, ReportsTravelWithTheReportIdRestoredOnRead) {
  addDevice("hidraw2", "0003:00001FC9:00000102");
  standInNodes();
  ASSERT_TRUE(tether.init("0x1FC9", "0x0102")) << takeError(tether);

  // Out: hidraw takes the report id first, the 61 bytes as the link built them.
  auto out = reportOf("SMD,7#");
  bool pending = false;
  ASSERT_TRUE(tether.sendReport(out.data(), 61, writeRoutine, &pending));
  ASSERT_TRUE(pumpUntil([] { return gSeen.writes == 1; }));
  uint8_t got[128];
  ASSERT_EQ(::recv(peer, got, sizeof got, 0), 61);
  EXPECT_EQ(std::vector<uint8_t>(got, got + 61), out);

  // In: a device without numbered reports hands over the 60 data bytes alone.
  std::string text = "12,O,1,3";
  std::vector<uint8_t> data(60, 0);
  std::copy(text.begin(), text.end(), data.begin());
  ASSERT_EQ(::send(peer, data.data(), data.size(), 0), 60);
  ASSERT_TRUE(startRead());
  ASSERT_TRUE(pumpUntil([] { return gSeen.reads == 1; }));
  EXPECT_EQ(gSeen.readErrors.back(), 0u);
  EXPECT_EQ(tether.getReadResult(), 0u);
  EXPECT_EQ(in[0], 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(in + 1)), text);

  // A report longer than the 61-byte layout: its first 61 bytes, and the read says the buffer was small.
  std::vector<uint8_t> big(100, 'A');
  ASSERT_EQ(::send(peer, big.data(), big.size(), 0), 100);
  ASSERT_TRUE(startRead());
  ASSERT_TRUE(pumpUntil([] { return gSeen.reads == 2; }));
  EXPECT_EQ(tether.getReadResult(), 234u);
  EXPECT_EQ(in[0], 0);
  EXPECT_EQ(in[60], 'A');
}

TEST_F(UsbHidTest, UnpluggingEndsTheLinkAndNamesTheDevice) {
  addDevice("hidraw2", "0003:00001FC9:00000102");
  standInNodes();
  ASSERT_TRUE(tether.init("0x1FC9", "0x0102"));
  ASSERT_TRUE(startRead());
  ::close(peer);  // the node reports the end of the device, as an unplugged hidraw node does
  peer = -1;
  ASSERT_TRUE(pumpUntil([] { return gSeen.reads == 1; }));
  EXPECT_NE(gSeen.readErrors.back(), 0u);
  EXPECT_FALSE(tether.checkLink());
  std::string err = takeError(tether);
  EXPECT_NE(err.find("USB HID device 1FC9:0102"), std::string::npos) << err;
}

}  // namespace
