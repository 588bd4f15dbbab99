// The USB HID transport on Linux: the hidraw node of the device the address chooses from the device list.
// One read or write is one report; for a device without numbered reports hidraw leaves out the report id
// byte on read, so it is put back to keep the 61-byte report layout.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/devnode.h"
#include "posix/descriptor_transport.h"
#include "tether/usb_hid.h"
#include "tether/usb_hid_devices.h"
#include "tether/wire.h"

namespace {

std::mutex gTestMutex;
std::string gClassDir;
std::string gDevDir;
platform::DeviceNodeOpener gOpener;

/// True when the report descriptor declares report ids (a Report ID item, tag 0x84).
bool usesNumberedReports(platform::Handle h) {
  std::vector<uint8_t> desc;
  if (!platform::readHidReportDescriptor(h, desc)) return false;
  for (size_t i = 0; i < desc.size();) {
    uint8_t prefix = desc[i];
    if (prefix == 0xFE) {  // long item: size byte, tag byte, data
      if (i + 1 >= desc.size()) break;
      i += 3u + desc[i + 1];
      continue;
    }
    uint32_t dataLen = (prefix & 3u) == 3u ? 4u : (prefix & 3u);
    if ((prefix & 0xFCu) == 0x84u) return true;
    i += 1u + dataLen;
  }
  return false;
}

class CHidrawTransport : public CDescriptorTransport {
 public:
  CHidrawTransport(platform::Handle h, std::string deviceName, bool numbered)
      : CDescriptorTransport(h, std::move(deviceName)), numberedReports(numbered) {}

 protected:
  // hidraw takes the report id first, 0 for a device without numbered reports: the layout we use.
  platform::Io writeOnce(platform::Handle h, const uint8_t* data, size_t len, std::string& why) override {
    return platform::writeHandle(h, data, len, why);
  }

  platform::Io readOnce(platform::Handle h, uint8_t* buf, size_t cap, size_t& fullLen, std::string& why) override {
    uint8_t raw[wire::LARGEST_BUFFER];
    size_t n = 0;
    platform::Io r = platform::readHandle(h, raw, sizeof raw, n, why);
    if (r != platform::Io::Done) return r;
    // Without numbered reports the id byte (always 0) is not in what hidraw hands over.
    const size_t idBytes = numberedReports ? 0 : 1;
    fullLen = n + idBytes;
    std::memset(buf, 0, cap);
    if (cap > idBytes) std::memcpy(buf + idBytes, raw, std::min(n, cap - idBytes));
    return platform::Io::Done;
  }

 private:
  bool numberedReports;
};

/// "not connected" with what the list does hold, so a selector that names no unit shows the ones there are.
std::string notConnectedText(const CUsbHidAddress& address, const std::vector<CUsbHidDevice>& devices,
                             const std::string& classDir) {
  std::string wanted = "no hidraw device with this vendor and product id";
  if (!address.serial.empty()) wanted += " and serial number \"" + address.serial + "\"";
  if (!address.node.empty()) wanted += " at " + address.node;
  std::string others;
  if (!address.serial.empty() || !address.node.empty()) {
    CUsbHidAddress anyUnit{address.vid, address.pid, {}, {}};
    for (const CUsbHidDevice* d : usbHidCandidates(devices, anyUnit)) {
      others += (others.empty() ? "; with these ids: " : ", ") + d->node + " serial \"" + d->serial + "\"";
    }
  }
  return address.describe() + ": not connected (" + wanted + " in " + classDir + others + ")";
}

}  // namespace

std::unique_ptr<CTransport> openUsbHidTransport(const CUsbHidAddress& address, std::string& err) {
  CUsbHidRoots roots = systemUsbHidRoots();
  platform::DeviceNodeOpener opener;
  {
    std::lock_guard<std::mutex> g(gTestMutex);
    if (!gClassDir.empty()) roots.classDir = gClassDir;
    if (!gDevDir.empty()) roots.devDir = gDevDir;
    opener = gOpener;
  }
  const std::string device = address.describe();
  std::vector<CUsbHidDevice> devices;
  std::string listWhy;
  if (!listUsbHidDevices(roots, devices, listWhy)) {
    err = device + ": " + listWhy;
    return nullptr;
  }
  const std::vector<const CUsbHidDevice*> candidates = usbHidCandidates(devices, address);
  if (candidates.empty()) {
    err = notConnectedText(address, devices, roots.classDir);
    return nullptr;
  }

  // The first that opens, in the order of choice; the texts of those that did not, when none does.
  std::string failures;
  for (const CUsbHidDevice* d : candidates) {
    platform::OpenFailure kind = platform::OpenFailure::None;
    std::string why;
    platform::Handle h = opener ? opener(d->node, kind, why) : platform::openDeviceNode(d->node, kind, why);
    if (h != platform::NO_HANDLE && !platform::makeNonBlocking(h, why)) {
      why = "cannot make it non-blocking: " + why;
      platform::closeHandle(h);
      h = platform::NO_HANDLE;
      kind = platform::OpenFailure::Other;
    }
    if (h != platform::NO_HANDLE) {
      return std::make_unique<CHidrawTransport>(h, device + " (" + d->node + ")", usesNumberedReports(h));
    }
    // Right after a plug udev may not have set the node's permissions yet; the next cycle tries again.
    if (kind == platform::OpenFailure::AccessDenied) why += " (install the udev rule: cuifctl udev-rule FILE.ini)";
    failures += (failures.empty() ? "" : "; ") + ("open " + d->node + ": " + why);
  }
  err = device + ": " + failures;
  return nullptr;
}

void setUsbHidPathsForTesting(const std::string& classDir, const std::string& devDir) {
  std::lock_guard<std::mutex> g(gTestMutex);
  gClassDir = classDir;
  gDevDir = devDir;
}

void setUsbHidOpenerForTesting(platform::DeviceNodeOpener opener) {
  std::lock_guard<std::mutex> g(gTestMutex);
  gOpener = std::move(opener);
}
