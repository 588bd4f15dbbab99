// The USB HID transport on Linux: the hidraw node of the device whose HID_ID names the vendor and product.
// One read or write is one report; for a device without numbered reports hidraw leaves out the report id
// byte on read, so it is put back to keep the 61-byte report layout.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/devnode.h"
#include "posix/descriptor_transport.h"
#include "tether/usb_hid.h"
#include "tether/wire.h"

namespace {

constexpr char SYSTEM_CLASS_DIR[] = "/sys/class/hidraw";
constexpr char SYSTEM_DEV_DIR[] = "/dev";

std::mutex gTestMutex;
std::string gClassDir;
std::string gDevDir;
platform::DeviceNodeOpener gOpener;

/// The vendor and product of a uevent's "HID_ID=bbbb:vvvvvvvv:pppppppp" line.
bool readHidId(const std::string& ueventPath, uint32_t& vid, uint32_t& pid) {
  std::ifstream f(ueventPath);
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("HID_ID=", 0) != 0) continue;
    unsigned bus = 0, v = 0, p = 0;
    if (std::sscanf(line.c_str() + 7, "%x:%x:%x", &bus, &v, &p) != 3) return false;
    vid = v;
    pid = p;
    return true;
  }
  return false;
}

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

}  // namespace

std::unique_ptr<CTransport> openUsbHidTransport(uint16_t vid, uint16_t pid, std::string& err) {
  std::string classDir, devDir;
  platform::DeviceNodeOpener opener;
  {
    std::lock_guard<std::mutex> g(gTestMutex);
    classDir = gClassDir.empty() ? SYSTEM_CLASS_DIR : gClassDir;
    devDir = gDevDir.empty() ? SYSTEM_DEV_DIR : gDevDir;
    opener = gOpener;
  }
  char id[16];
  std::snprintf(id, sizeof id, "%04X:%04X", vid, pid);
  const std::string device = std::string("USB HID device ") + id;

  std::vector<std::string> names;
  std::string listWhy;
  if (!platform::listDirectory(classDir, names, listWhy)) {
    err = device + ": cannot list " + classDir + ": " + listWhy;
    return nullptr;
  }
  std::vector<std::string> nodes;
  for (const std::string& node : names) {
    if (node.rfind("hidraw", 0) != 0) continue;
    uint32_t v = 0, p = 0;
    if (readHidId(classDir + "/" + node + "/device/uevent", v, p) && v == vid && p == pid) nodes.push_back(node);
  }
  if (nodes.empty()) {
    err = device + ": not connected (no hidraw device with this vendor and product id in " + classDir + ")";
    return nullptr;
  }
  std::sort(nodes.begin(), nodes.end());  // the same choice every time when several match

  std::string lastWhy;
  for (const std::string& node : nodes) {
    const std::string path = devDir + "/" + node;
    platform::OpenFailure kind = platform::OpenFailure::None;
    std::string why;
    platform::Handle h = opener ? opener(path, kind, why) : platform::openDeviceNode(path, kind, why);
    if (h == platform::NO_HANDLE) {
      lastWhy = "open " + path + ": " + why +
                (kind == platform::OpenFailure::AccessDenied ? " (the user needs read and write access to the device node)" : "");
      continue;
    }
    if (!platform::makeNonBlocking(h, why)) {
      lastWhy = "open " + path + ": cannot make it non-blocking: " + why;
      platform::closeHandle(h);
      continue;
    }
    return std::make_unique<CHidrawTransport>(h, device + " (" + path + ")", usesNumberedReports(h));
  }
  err = device + ": " + lastWhy;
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
