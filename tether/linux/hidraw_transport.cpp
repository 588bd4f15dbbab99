// The USB HID transport on Linux: the hidraw node of the device whose HID_ID names the vendor and product.
// One read or write is one report; for a device without numbered reports hidraw leaves out the report id
// byte on read, so it is put back to keep the 61-byte report layout.
#include <dirent.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <utility>
#include <vector>

#include "tether/posix/descriptor_transport.h"
#include "tether/usb_hid.h"

namespace {

constexpr char SYSTEM_CLASS_DIR[] = "/sys/class/hidraw";
constexpr char SYSTEM_DEV_DIR[] = "/dev";
// Big enough for any report a full-speed device sends, so a longer one is seen as longer, not cut unseen.
constexpr size_t READ_CAPACITY = 4096;

std::mutex gTestMutex;
std::string gClassDir;
std::string gDevDir;
std::function<int(const std::string&)> gOpener;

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
bool usesNumberedReports(int fd) {
  int size = 0;
  if (::ioctl(fd, HIDIOCGRDESCSIZE, &size) < 0 || size <= 0) return false;
  hidraw_report_descriptor desc{};
  desc.size = static_cast<uint32_t>(std::min<int>(size, HID_MAX_DESCRIPTOR_SIZE));
  if (::ioctl(fd, HIDIOCGRDESC, &desc) < 0) return false;
  for (uint32_t i = 0; i < desc.size;) {
    uint8_t prefix = desc.value[i];
    if (prefix == 0xFE) {  // long item: size byte, tag byte, data
      if (i + 1 >= desc.size) break;
      i += 3u + desc.value[i + 1];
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
  CHidrawTransport(int fd, std::string deviceName, bool numbered)
      : CDescriptorTransport(fd, std::move(deviceName)), numberedReports(numbered) {}

 protected:
  static bool wouldBlock(int e) { return e == EAGAIN || e == EWOULDBLOCK || e == EINTR; }

  // hidraw takes the report id first, 0 for a device without numbered reports: the layout we use.
  msgsock::Io writeOnce(int fd, const uint8_t* data, size_t len, std::string& why) override {
    if (::write(fd, data, len) >= 0) return msgsock::Io::Done;
    if (wouldBlock(errno)) return msgsock::Io::WouldBlock;
    why = msgsock::systemText(errno);
    return msgsock::Io::Failed;
  }

  msgsock::Io readOnce(int fd, uint8_t* buf, size_t cap, size_t& fullLen, std::string& why) override {
    uint8_t raw[READ_CAPACITY];
    ssize_t n = ::read(fd, raw, sizeof raw);
    if (n < 0 && wouldBlock(errno)) return msgsock::Io::WouldBlock;
    if (n <= 0) {
      why = n == 0 ? std::string("the device is gone") : msgsock::systemText(errno);
      return n == 0 ? msgsock::Io::Closed : msgsock::Io::Failed;
    }
    // Without numbered reports the id byte (always 0) is not in what hidraw hands over.
    const size_t idBytes = numberedReports ? 0 : 1;
    fullLen = static_cast<size_t>(n) + idBytes;
    std::memset(buf, 0, cap);
    if (cap > idBytes) std::memcpy(buf + idBytes, raw, std::min(static_cast<size_t>(n), cap - idBytes));
    return msgsock::Io::Done;
  }

 private:
  bool numberedReports;
};

}  // namespace

std::unique_ptr<CTransport> openUsbHidTransport(uint16_t vid, uint16_t pid, std::string& err) {
  std::string classDir, devDir;
  std::function<int(const std::string&)> opener;
  {
    std::lock_guard<std::mutex> g(gTestMutex);
    classDir = gClassDir.empty() ? SYSTEM_CLASS_DIR : gClassDir;
    devDir = gDevDir.empty() ? SYSTEM_DEV_DIR : gDevDir;
    opener = gOpener;
  }
  char id[16];
  std::snprintf(id, sizeof id, "%04X:%04X", vid, pid);
  const std::string device = std::string("USB HID device ") + id;

  DIR* dir = ::opendir(classDir.c_str());
  if (!dir) {
    err = device + ": cannot list " + classDir + ": " + msgsock::systemText(errno);
    return nullptr;
  }
  std::vector<std::string> nodes;
  while (dirent* entry = ::readdir(dir)) {
    std::string node = entry->d_name;
    if (node.rfind("hidraw", 0) != 0) continue;
    uint32_t v = 0, p = 0;
    if (readHidId(classDir + "/" + node + "/device/uevent", v, p) && v == vid && p == pid) nodes.push_back(node);
  }
  ::closedir(dir);
  if (nodes.empty()) {
    err = device + ": not connected (no hidraw device with this vendor and product id in " + classDir + ")";
    return nullptr;
  }
  std::sort(nodes.begin(), nodes.end());  // the same choice every time when several match

  std::string lastWhy;
  for (const std::string& node : nodes) {
    const std::string path = devDir + "/" + node;
    int fd = opener ? opener(path) : ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      const int e = errno;
      lastWhy = "open " + path + ": " + msgsock::systemText(e) +
                (e == EACCES ? " (the user needs read and write access to the device node)" : "");
      continue;
    }
    int fl = ::fcntl(fd, F_GETFL);
    if (fl < 0 || ::fcntl(fd, F_SETFL, fl | O_NONBLOCK) != 0) {
      lastWhy = "open " + path + ": cannot make it non-blocking: " + msgsock::systemText(errno);
      ::close(fd);
      continue;
    }
    return std::make_unique<CHidrawTransport>(fd, device + " (" + path + ")", usesNumberedReports(fd));
  }
  err = device + ": " + lastWhy;
  return nullptr;
}

void setUsbHidPathsForTesting(const std::string& classDir, const std::string& devDir) {
  std::lock_guard<std::mutex> g(gTestMutex);
  gClassDir = classDir;
  gDevDir = devDir;
}

void setUsbHidOpenerForTesting(std::function<int(const std::string& path)> opener) {
  std::lock_guard<std::mutex> g(gTestMutex);
  gOpener = std::move(opener);
}
