// A hidraw device list laid out in a temporary folder as sysfs lays it out: root/sys/class/hidraw/hidrawN
// is a link into a devices tree whose folders name the USB port the unit is plugged into, the HID device's
// uevent says its ids, name and serial number, and root/dev/hidrawN is its node.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/devnode.h"

namespace testsupport {

class CFakeSysfs {
 public:
  CFakeSysfs();

  /// Plugs a unit into a USB port ("1-2", "1-4.3"): it appears as hidrawN with these HID_ID fields
  /// ("0003:00001FC9:00000102"), serial number and name, and its node is made in dev.
  void plug(const std::string& name, const std::string& port, const std::string& hidId,
            const std::string& serial = "", const std::string& product = "Test unit");
  /// The same with the uevent's whole text as given.
  void plugWithUevent(const std::string& name, const std::string& port, const std::string& uevent);
  /// Removes hidrawN: its list entry, its device folder and its node.
  void unplug(const std::string& name);

  std::string root;      // what the host tool's --root takes
  std::string classDir;  // root/sys/class/hidraw
  std::string devDir;    // root/dev

 private:
  std::string deviceDir(const std::string& name) const;
  int plugs = 0;
};

/// Opens device nodes as stand-ins: each open hands over one end of a message-mode socket pair, which keeps
/// report boundaries as hidraw does, and keeps the other end for the test. Opens can be refused as those
/// of a node whose permissions udev has not set yet.
class CStandInNodes {
 public:
  CStandInNodes() = default;
  ~CStandInNodes();
  CStandInNodes(const CStandInNodes&) = delete;
  CStandInNodes& operator=(const CStandInNodes&) = delete;

  /// The opener to hand to setUsbHidOpenerForTesting; it must not outlive this object.
  platform::DeviceNodeOpener opener();
  /// The test's end of the node last opened at path, or -1.
  int peer(const std::string& path) const;
  /// Closes the test's end: the node reports the end of the device, as an unplugged hidraw node does.
  void closePeer(const std::string& path);
  /// The texts of the reports waiting at the test's end of path (each report's payload up to its first
  /// zero byte), read without waiting.
  std::vector<std::string> receivedTexts(const std::string& path);

  std::vector<std::string> opened;  // every path an open was asked for, refused ones too
  int refuseNext = 0;               // so many opens fail with "Permission denied"

 private:
  std::map<std::string, int> peers;
};

}  // namespace testsupport
