// The link over the USB HID transport, cycle by cycle with the fake clock, against a device list laid out
// like sysfs and stand-in nodes: a unit unplugged and plugged back under another hidraw number is found
// again and gets the latest settings, and a node whose permissions are not set yet is retried every cycle
// with its error told once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "support/fake_sysfs.h"
#include "tether/usb_hid.h"

using testing::ElementsAre;
using testing::HasSubstr;

namespace {

const char KORVAN_ID[] = "0003:00001FC9:00000102";

class UsbHidLinkTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    CManikinLink::supervisionStarted = false;
    CManikinLink::supervisionTick = 0;
    setUsbHidPathsForTesting(sys.classDir, sys.devDir);
    setUsbHidOpenerForTesting(nodes.opener());
  }
  void TearDown() override {
    link.reset();
    setUsbHidOpenerForTesting(nullptr);
    setUsbHidPathsForTesting({}, {});
  }

  void openLink(const char* pid) {
    link = std::make_unique<CManikinLink>();
    link->open("0x1FC9", pid);
  }

  void cycle(int times = 1) {
    for (int i = 0; i < times; ++i) link->poll();
  }

  std::vector<CEvent> drainEvents() {
    std::vector<CEvent> out;
    int32_t value = 0;
    for (int32_t code = link->getEvent(value); code != 1146; code = link->getEvent(value)) out.push_back({code, value});
    return out;
  }

  std::string node(const std::string& name) const { return sys.devDir + "/" + name; }

  static size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  CHookClock clock{5000000};
  platform::ScopedClock scopedClock{clock};
  testsupport::CFakeSysfs sys;
  testsupport::CStandInNodes nodes;  // outlives the link, which holds one end of a node
  std::unique_ptr<CManikinLink> link;
};

TEST_P(UsbHidLinkTest, UnitPluggedBackUnderAnotherNumberGetsTheLatestSettings) {
  sys.plug("hidraw1", "1-1", KORVAN_ID, "B200");  // another unit of the model, in an earlier port
  sys.plug("hidraw3", "1-2", KORVAN_ID, "A100");
  openLink(GetParam());
  cycle(3);
  ASSERT_EQ(link->linkState, LINK_UP);
  const bool bySerial = std::string(GetParam()).find('@') != std::string::npos;
  const std::string first = bySerial ? node("hidraw3") : node("hidraw1");
  EXPECT_THAT(drainEvents(), ElementsAre(CEvent{1145, 0}));
  link->queueText("V,3,60#");
  link->queueText("CC,4#");
  link->queueText("V,3,70#");
  cycle();
  EXPECT_THAT(nodes.receivedTexts(first), ElementsAre("SMD,7#", "V,3,60#CC,4#V,3,70#"));

  // Unplugged: the node ends, then leaves the list. The device library's reader thread sees the end in
  // real time, which the cycles' fake clock does not wait for: cycle until the link has seen it (at least
  // the two cycles it takes when the reader is quick).
  nodes.closePeer(first);
  sys.unplug(first.substr(first.rfind('/') + 1));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int cycles = 0;
  for (; link->linkState != LINK_CLOSED && std::chrono::steady_clock::now() < deadline; ++cycles) {
    cycle();
    if (link->linkState != LINK_CLOSED) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (cycles < 2) cycle(2 - cycles);
  EXPECT_EQ(link->linkState, LINK_CLOSED);
  EXPECT_THAT(drainEvents(), testing::Contains(CEvent{1058, 0}));
  link->queueText("M,7#");  // offered to the closed device and lost, but remembered
  testing::internal::CaptureStdout();
  cycle(3);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(link->linkState, bySerial ? LINK_CLOSED : LINK_UP);  // without a selector the other unit will do

  if (bySerial) {
    // The same unit back in its port, under a number it never had.
    nodes.opened.clear();
    sys.plug("hidraw9", "1-2", KORVAN_ID, "A100");
    cycle(3);
    EXPECT_EQ(link->linkState, LINK_UP);
    EXPECT_THAT(nodes.opened, ElementsAre(node("hidraw9")));
    EXPECT_THAT(drainEvents(), testing::Contains(CEvent{1145, 0}));
    EXPECT_THAT(nodes.receivedTexts(node("hidraw9")), ElementsAre("SMD,7#CC,4#M,7#V,3,70#"));
  } else {
    EXPECT_THAT(nodes.receivedTexts(node("hidraw3")), ElementsAre("SMD,7#CC,4#M,7#V,3,70#"));
  }
  EXPECT_THAT(link->errorLog, HasSubstr("USB HID device 1FC9:0102"));
}

INSTANTIATE_TEST_SUITE_P(Addresses, UsbHidLinkTest, testing::Values("0x0102", "0x0102@A100"),
                         [](const testing::TestParamInfo<const char*>& p) {
                           return std::string(p.param).find('@') == std::string::npos ? "IdsAlone" : "BySerial";
                         });

TEST_F(UsbHidLinkTest, NodeRefusedUntilItsPermissionsAreSetIsRetriedAndToldOnce) {
  sys.plug("hidraw3", "1-2", KORVAN_ID);
  nodes.refuseNext = 6;
  openLink("0x0102");
  testing::internal::CaptureStdout();
  cycle(5);  // the connect action and the supervision each try once in the first cycle
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(link->linkState, LINK_CLOSED);
  EXPECT_EQ(nodes.opened.size(), 6u);
  const std::string text = "USB HID device 1FC9:0102: open " + node("hidraw3") +
                           ": Permission denied (install the udev rule: cuifctl udev-rule FILE.ini)";
  EXPECT_EQ(occurrences(link->errorLog, text), 1u) << link->errorLog;
  EXPECT_EQ(occurrences(link->errorLog, "Permission denied"), 1u) << link->errorLog;

  cycle(2);  // the seventh open is let through
  EXPECT_EQ(link->linkState, LINK_UP);
  EXPECT_THAT(drainEvents(), testing::Contains(CEvent{1145, 0}));
  EXPECT_EQ(occurrences(link->errorLog, "Permission denied"), 1u) << link->errorLog;
}

}  // namespace
