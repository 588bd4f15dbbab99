// The USB HID transport on Linux through CTether: the device list read from a tree laid out like sysfs
// (well-formed and malformed entries, the order of choice, the selectors that pick one unit), the texts
// of absent and inaccessible units, and reports both ways over stand-in nodes with the report id hidraw
// leaves out put back.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/faults.h"
#include "platform/handle.h"
#include "support/fake_sysfs.h"
#include "tether/tether_fixture.h"
#include "tether/usb_hid.h"
#include "tether/usb_hid_devices.h"

using namespace tethertest;

namespace {

const char KORVAN_ID[] = "0003:00001FC9:00000102";

class UsbHidTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gSeen = Seen{};
    gTetherUnderTest = &tether;
    setUsbHidPathsForTesting(sys.classDir, sys.devDir);
    setUsbHidOpenerForTesting(nodes.opener());
  }
  void TearDown() override {
    tether.exit(true);
    gTetherUnderTest = nullptr;
    setUsbHidOpenerForTesting(nullptr);
    setUsbHidPathsForTesting({}, {});
  }

  std::string node(const std::string& name) const { return sys.devDir + "/" + name; }

  /// What one init with these texts opens: the node's path, or "error: " and the error text.
  std::string opens(const std::string& vid, const std::string& pid) {
    nodes.opened.clear();
    const bool ok = tether.init(vid.c_str(), pid.c_str());
    std::string what = ok ? (nodes.opened.empty() ? "nothing" : nodes.opened.back()) : "error: " + takeError(tether);
    tether.exit(true);
    return what;
  }

  std::vector<CUsbHidDevice> list() {
    std::vector<CUsbHidDevice> devices;
    std::string why;
    EXPECT_TRUE(listUsbHidDevices({sys.classDir, sys.devDir}, devices, why)) << why;
    return devices;
  }

  bool startRead() {
    bool pending = false;
    return tether.receiveReport(in, 61, readRoutine, &pending);
  }

  testsupport::CFakeSysfs sys;
  testsupport::CStandInNodes nodes;
  CTether tether;
  uint8_t in[61] = {};
};

TEST_F(UsbHidTest, AddressesChooseTheUnitTheyName) {
  sys.plug("hidraw0", "1-1", "0003:00001234:00005678", "K1", "Keyboard");
  sys.plug("hidraw3", "1-2", KORVAN_ID, "A100", "Korvan CU");
  sys.plug("hidraw7", "1-3", KORVAN_ID, "B200", "Korvan CU");
  sys.plug("hidraw8", "1-4", "0003:00001FC9:00000103", "C300", "Pelidor CU");
  // A link to a node, as a udev SYMLINK rule makes one.
  const std::string link = sys.root + "/korvan-right";
  std::filesystem::create_symlink(node("hidraw7"), link);

  struct Case {
    const char* what;
    std::string vid, pid, expected;
  };
  const Case cases[] = {
      {"ids alone: the first in the order of choice", "0x1FC9", "0x0102", node("hidraw3")},
      {"ids in the other notation", "1fc9", "102", node("hidraw3")},
      {"another model", "0x1fc9", "0x0103", node("hidraw8")},
      {"a serial number", "0x1FC9", "0x0102@B200", node("hidraw7")},
      {"a node", "0x1FC9", "0x0102@" + node("hidraw7"), node("hidraw7")},
      {"a link to a node", "0x1FC9", "0x0102@" + link, node("hidraw7")},
      {"a serial number of another model",
       "0x1FC9", "0x0102@C300",
       "error: USB HID device 1FC9:0102@C300: not connected (no hidraw device with this vendor and product id and "
       "serial number \"C300\" in " + sys.classDir + "; with these ids: " + node("hidraw3") + " serial \"A100\", " +
           node("hidraw7") + " serial \"B200\")"},
      {"serial numbers are told apart by case", "0x1FC9", "0x0102@b200", "error: USB HID device 1FC9:0102@b200: not connected"},
      {"the node of another model", "0x1FC9", "0x0102@" + node("hidraw8"),
       "error: USB HID device 1FC9:0102@" + node("hidraw8") + ": not connected (no hidraw device with this vendor and "
       "product id at " + node("hidraw8")},
      {"a node that does not exist", "0x1FC9", "0x0102@/dev/hidraw99", "error: USB HID device 1FC9:0102@/dev/hidraw99: not connected"},
      {"nothing after the @", "0x1FC9", "0x0102@",
       "error: no device for vid \"0x1FC9\" and pid \"0x0102@\": nothing follows the @ of \"0x0102@\""},
      {"no product id before the @", "0x1FC9", "@A100", "error: no device for vid \"0x1FC9\" and pid \"@A100\": expected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string got = opens(c.vid, c.pid);
    if (c.expected.rfind("error: ", 0) == 0) {
      EXPECT_EQ(got.rfind(c.expected, 0), 0u) << got;
    } else {
      EXPECT_EQ(got, c.expected);
    }
  }
}

TEST_F(UsbHidTest, MalformedEntriesAreListedWithWhyAndNeverChosen) {
  struct Case {
    const char* name;
    std::string uevent;  // empty: no uevent file at all
    std::string problem;
  };
  const std::string big(70000, 'x');
  const Case cases[] = {
      {"hidraw1", "DRIVER=hid-generic\nHID_NAME=Korvan CU\n", "no HID_ID in "},
      {"hidraw2", "HID_ID=0003:00001FC9\n", "unreadable HID_ID \"0003:00001FC9\""},
      {"hidraw3", "HID_ID=0003:00001FC9:0000010G\n", "unreadable HID_ID \"0003:00001FC9:0000010G\""},
      // Ids beyond 16 bits are no USB ids: 0x11FC9 must not pass for 0x1FC9.
      {"hidraw4", "HID_ID=0003:00011FC9:00000102\n", "unreadable HID_ID \"0003:00011FC9:00000102\""},
      {"hidraw5", "HID_ID=0003:-1:00000102\n", "unreadable HID_ID"},
      {"hidraw6", "HID_ID= 0003:00001FC9:00000102\n", "unreadable HID_ID"},
      {"hidraw7", "HID_ID=0003:00001FC9:00000102 \n", "unreadable HID_ID"},
      {"hidraw8", "HID_ID=0003:000001FC9:00000102\n", "unreadable HID_ID"},
      {"hidraw9", "", "cannot read " + sys.classDir + "/hidraw9/device/uevent"},  // its file is removed below
      {"hidraw10", "HID_ID=0003:00001FC9:00000102\n" + big, "longer than a uevent file can be"},
      {"hidraw11", "", "no HID_ID in "},
  };
  for (const Case& c : cases) sys.plugWithUevent(c.name, "2-" + std::string(c.name + 6), c.uevent);
  std::filesystem::remove(sys.classDir + "/hidraw9/device/uevent");
  // Entries that are no hidraw nodes are not listed at all.
  std::filesystem::create_directories(sys.classDir + "/hidraw");
  std::filesystem::create_directories(sys.classDir + "/hidrawx1");

  const std::vector<CUsbHidDevice> devices = list();
  ASSERT_EQ(devices.size(), std::size(cases));
  for (const CUsbHidDevice& d : devices) {
    SCOPED_TRACE(d.name);
    EXPECT_FALSE(d.idsKnown);
    for (const Case& c : cases) {
      if (d.name == c.name) {
        EXPECT_NE(d.problem.find(c.problem), std::string::npos) << d.problem;
      }
    }
  }
  const std::string got = opens("0x1FC9", "0x0102");
  EXPECT_EQ(got.rfind("error: USB HID device 1FC9:0102: not connected", 0), 0u) << got;
  EXPECT_TRUE(nodes.opened.empty());

  // A well-formed unit beside them is found, its fields taken as written (lower-case hex too).
  sys.plugWithUevent("hidraw20", "2-20", "HID_ID=0003:00001fc9:00000102\nHID_UNIQ=\nHID_NAME=Korvan, left\n");
  EXPECT_EQ(opens("0x1FC9", "0x0102"), node("hidraw20"));
  for (const CUsbHidDevice& d : list()) {
    if (d.name != "hidraw20") continue;
    EXPECT_TRUE(d.idsKnown);
    EXPECT_EQ(d.vid, 0x1FC9);
    EXPECT_EQ(d.pid, 0x0102);
    EXPECT_EQ(d.bus, 3);
    EXPECT_EQ(d.serial, "");
    EXPECT_EQ(d.product, "Korvan, left");
  }
}

TEST_F(UsbHidTest, UnitsAreChosenInTheOrderOfTheirPortsNotOfTheirDiscovery) {
  // Plugged in the order 1-10, 1-9, 1-2: the kernel numbers them that way, the ports order them.
  sys.plug("hidraw2", "1-10", KORVAN_ID, "C");
  sys.plug("hidraw4", "1-9", KORVAN_ID, "B");
  sys.plug("hidraw7", "1-2", KORVAN_ID, "A");
  sys.plug("hidraw1", "1-1.4", "0003:0000046D:0000C31C", "", "Keyboard");
  auto order = [this] {
    std::vector<std::string> names;
    for (const CUsbHidDevice& d : list()) names.push_back(d.name + "@" + d.serial);
    return names;
  };
  EXPECT_EQ(order(), (std::vector<std::string>{"hidraw1@", "hidraw7@A", "hidraw4@B", "hidraw2@C"}));
  EXPECT_EQ(opens("0x1FC9", "0x0102"), node("hidraw7"));

  // Unit A unplugged and plugged back into its port comes back under a new number, still first.
  sys.unplug("hidraw7");
  EXPECT_EQ(opens("0x1FC9", "0x0102"), node("hidraw4"));
  sys.plug("hidraw12", "1-2", KORVAN_ID, "A");
  EXPECT_EQ(order(), (std::vector<std::string>{"hidraw1@", "hidraw12@A", "hidraw4@B", "hidraw2@C"}));
  EXPECT_EQ(opens("0x1FC9", "0x0102"), node("hidraw12"));

  // The first unit refusing to open leaves the next one to be tried.
  nodes.refuseNext = 1;
  EXPECT_EQ(opens("0x1FC9", "0x0102"), node("hidraw4"));
}

TEST_F(UsbHidTest, AbsentOrInaccessibleUnitsSayWhatAndWhy) {
  std::string got = opens("0x1FC9", "0x0102");
  EXPECT_EQ(got, "error: USB HID device 1FC9:0102: not connected (no hidraw device with this vendor and product id in " +
                     sys.classDir + ")");

  sys.plug("hidraw3", "1-2", KORVAN_ID);
  nodes.refuseNext = 1;
  EXPECT_EQ(opens("0x1FC9", "0x0102"),
            "error: USB HID device 1FC9:0102: open " + node("hidraw3") +
                ": Permission denied (install the udev rule: cuifctl udev-rule FILE.ini)");

  // A node whose flags cannot be set is not used (a blocking read would hold the worker), and says why.
  {
    platform::CScopedFaultTable faults;
    faults.failNext(platform::Sys::Fcntl, EBADF);
    EXPECT_EQ(opens("0x1FC9", "0x0102"), "error: USB HID device 1FC9:0102: open " + node("hidraw3") +
                                             ": cannot make it non-blocking: " + platform::systemText(EBADF));
    EXPECT_EQ(faults.failures(platform::Sys::Fcntl), 1u);
  }

  // Listed, but its node is missing from /dev: the platform's own opener says so, without the udev hint.
  setUsbHidOpenerForTesting(nullptr);
  std::filesystem::remove(node("hidraw3"));
  EXPECT_EQ(opens("0x1FC9", "0x0102"),
            "error: USB HID device 1FC9:0102: open " + node("hidraw3") + ": No such file or directory");

  setUsbHidPathsForTesting(sys.root + "/nowhere", sys.devDir);
  got = opens("0x1FC9", "0x0102");
  EXPECT_NE(got.find("cannot list " + sys.root + "/nowhere"), std::string::npos) << got;
}

TEST_F(UsbHidTest, ReportsTravelWithTheReportIdRestoredOnRead) {
  sys.plug("hidraw2", "1-2", KORVAN_ID);
  ASSERT_TRUE(tether.init("0x1FC9", "0x0102")) << takeError(tether);
  const int peer = nodes.peer(node("hidraw2"));
  ASSERT_GE(peer, 0);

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
  sys.plug("hidraw2", "1-2", KORVAN_ID, "A100");
  ASSERT_TRUE(tether.init("0x1FC9", "0x0102@A100"));
  ASSERT_TRUE(startRead());
  nodes.closePeer(node("hidraw2"));
  ASSERT_TRUE(pumpUntil([] { return gSeen.reads == 1; }));
  EXPECT_NE(gSeen.readErrors.back(), 0u);
  EXPECT_FALSE(tether.checkLink());
  std::string err = takeError(tether);
  EXPECT_NE(err.find("USB HID device 1FC9:0102@A100 (" + node("hidraw2") + ")"), std::string::npos) << err;
}

}  // namespace
