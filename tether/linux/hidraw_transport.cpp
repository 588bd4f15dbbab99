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
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/alertable.h"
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

std::string sysText(int e) {
  char buf[256];
  auto r = strerror_r(e, buf, sizeof buf);
  if constexpr (std::is_same_v<decltype(r), char*>) {
    return r;
  } else {
    return r == 0 ? std::string(buf) : "error " + std::to_string(e);
  }
}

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

class CHidrawTransport : public CTransport {
 public:
  CHidrawTransport(int descriptor, std::string deviceName, bool numbered)
      : fd(descriptor), name(std::move(deviceName)), numberedReports(numbered) {}
  ~CHidrawTransport() override { close(); }

  bool startWrite(const uint8_t* report, size_t len, Done done, std::string& err) override {
    if (!connected()) {
      err = name + ": not connected" + (failure.empty() ? "" : " (" + failure + ")");
      return false;
    }
    if (writeDone) {
      err = name + ": a write is already in flight";
      return false;
    }
    // hidraw takes the report id first, 0 for a device without numbered reports: the layout we use.
    writeBuf.assign(report, report + len);
    writeDone = std::move(done);
    tryWrite();
    return true;
  }

  bool startRead(uint8_t* buf, size_t len, Done done, std::string& err) override {
    if (!connected()) {
      err = name + ": not connected" + (failure.empty() ? "" : " (" + failure + ")");
      return false;
    }
    if (readDone) {
      err = name + ": a read is already in flight";
      return false;
    }
    readBuf = buf;
    readLen = len;
    readDone = std::move(done);
    tryRead();
    return true;
  }

  bool connected() override { return fd >= 0 && !broken; }

  void close() override {
    platform::unwatchDescriptor(writeWatch);
    platform::unwatchDescriptor(readWatch);
    writeWatch = readWatch = 0;
    writeDone = nullptr;
    readDone = nullptr;
    readBuf = nullptr;
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  std::string failureText() override { return failure; }

 private:
  static bool wouldBlock(int e) { return e == EAGAIN || e == EWOULDBLOCK || e == EINTR; }

  void tryWrite() {
    ssize_t n = ::write(fd, writeBuf.data(), writeBuf.size());
    if (n < 0 && wouldBlock(errno)) {
      if (!writeWatch) writeWatch = platform::watchDescriptor(fd, POLLOUT, [this](short) { tryWrite(); });
      return;
    }
    const int e = errno;
    platform::unwatchDescriptor(writeWatch);
    writeWatch = 0;
    Done done = std::move(writeDone);
    writeDone = nullptr;
    if (n >= 0) {
      done(ERROR_SUCCESS, static_cast<DWORD>(n));
    } else {
      fail("write: " + sysText(e));
      done(ERROR_DEVICE_NOT_CONNECTED, 0);
    }
  }

  void tryRead() {
    uint8_t raw[READ_CAPACITY];
    ssize_t n = ::read(fd, raw, sizeof raw);
    if (n < 0 && wouldBlock(errno)) {
      if (!readWatch) readWatch = platform::watchDescriptor(fd, POLLIN, [this](short) { tryRead(); });
      return;
    }
    const int e = errno;
    platform::unwatchDescriptor(readWatch);
    readWatch = 0;
    Done done = std::move(readDone);
    uint8_t* out = readBuf;
    readDone = nullptr;
    readBuf = nullptr;
    if (n <= 0) {
      fail(n == 0 ? std::string("read: the device is gone") : "read: " + sysText(e));
      done(ERROR_DEVICE_NOT_CONNECTED, 0);
      return;
    }
    // Without numbered reports the id byte (always 0) is not in what hidraw hands over.
    const size_t idBytes = numberedReports ? 0 : 1;
    const size_t full = static_cast<size_t>(n) + idBytes;
    std::memset(out, 0, readLen);
    const size_t copy = std::min(static_cast<size_t>(n), readLen > idBytes ? readLen - idBytes : 0);
    std::memcpy(out + idBytes, raw, copy);
    done(full > readLen ? ERROR_MORE_DATA : ERROR_SUCCESS, static_cast<DWORD>(std::min(full, readLen)));
  }

  void fail(const std::string& why) {
    broken = true;
    if (failure.empty()) failure = name + ": " + why;
  }

  int fd;
  std::string name;
  bool numberedReports;
  std::string failure;
  bool broken = false;

  std::vector<uint8_t> writeBuf;
  Done writeDone;
  platform::WatchId writeWatch = 0;

  uint8_t* readBuf = nullptr;
  size_t readLen = 0;
  Done readDone;
  platform::WatchId readWatch = 0;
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
    err = device + ": cannot list " + classDir + ": " + sysText(errno);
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
      lastWhy = "open " + path + ": " + sysText(e) +
                (e == EACCES ? " (the user needs read and write access to the device node)" : "");
      continue;
    }
    int fl = ::fcntl(fd, F_GETFL);
    if (fl < 0 || ::fcntl(fd, F_SETFL, fl | O_NONBLOCK) != 0) {
      lastWhy = "open " + path + ": cannot make it non-blocking: " + sysText(errno);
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
