// The fake hidraw device list: folders, relative links and files as the kernel makes them.
#include "support/fake_sysfs.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "support/support.h"

namespace fs = std::filesystem;

namespace testsupport {

namespace {
constexpr char USB_CONTROLLER[] = "devices/pci0000:00/0000:00:14.0/usb1";
}

CFakeSysfs::CFakeSysfs() : root(tempDir()), classDir(root + "/sys/class/hidraw"), devDir(root + "/dev") {
  fs::create_directories(classDir);
  fs::create_directories(devDir);
}

std::string CFakeSysfs::deviceDir(const std::string& name) const {
  // The class entry's link, resolved: .../usb1/PORT/PORT:1.0/0003:VVVV:PPPP.NNNN/hidraw/hidrawN
  return fs::canonical(classDir + "/" + name).string();
}

void CFakeSysfs::plug(const std::string& name, const std::string& port, const std::string& hidId,
                      const std::string& serial, const std::string& product) {
  plugWithUevent(name, port,
                 "DRIVER=hid-generic\nHID_ID=" + hidId + "\nHID_NAME=" + product + "\nHID_PHYS=usb-0000:00:14.0-" +
                     port + "/input0\nHID_UNIQ=" + serial + "\nMODALIAS=hid:b0003g0001v" + hidId + "\n");
}

void CFakeSysfs::plugWithUevent(const std::string& name, const std::string& port, const std::string& uevent) {
  // The HID device's folder is named by its ids (when the uevent has readable ones) and a number the
  // kernel counts up at every plug.
  std::string ids = "0003:0000:0000";
  const size_t at = uevent.find("HID_ID=");
  if (at != std::string::npos && uevent.size() >= at + 29 && uevent[at + 11] == ':' && uevent[at + 20] == ':') {
    ids = uevent.substr(at + 7, 4) + ":" + uevent.substr(at + 16, 4) + ":" + uevent.substr(at + 25, 4);
  }
  char hid[64];
  std::snprintf(hid, sizeof hid, "%s.%04X", ids.c_str(), ++plugs);
  const std::string iface = std::string(USB_CONTROLLER) + "/" + port + "/" + port + ":1.0";
  const std::string hidDir = root + "/sys/" + iface + "/" + hid;
  fs::create_directories(hidDir + "/hidraw/" + name);
  writeFile(hidDir, "uevent", uevent);
  fs::create_directory_symlink("../../../" + std::string(hid), hidDir + "/hidraw/" + name + "/device");
  fs::create_directory_symlink("../../" + iface + "/" + hid + "/hidraw/" + name, classDir + "/" + name);
  writeFile(devDir, name, "");
}

void CFakeSysfs::unplug(const std::string& name) {
  const fs::path hidDir = fs::path(deviceDir(name)).parent_path().parent_path();
  fs::remove(classDir + "/" + name);
  fs::remove_all(hidDir);
  fs::remove(devDir + "/" + name);
}

CStandInNodes::~CStandInNodes() {
  for (auto& [path, fd] : peers) ::close(fd);
}

platform::DeviceNodeOpener CStandInNodes::opener() {
  return [this](const std::string& path, platform::OpenFailure& kind, std::string& why) {
    opened.push_back(path);
    if (refuseNext > 0) {
      --refuseNext;
      kind = platform::OpenFailure::AccessDenied;
      why = "Permission denied";
      return platform::NO_HANDLE;
    }
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) != 0) {
      kind = platform::OpenFailure::Other;
      why = "socketpair failed";
      return platform::NO_HANDLE;
    }
    closePeer(path);
    peers[path] = sv[1];
    return static_cast<platform::Handle>(sv[0]);
  };
}

int CStandInNodes::peer(const std::string& path) const {
  auto it = peers.find(path);
  return it == peers.end() ? -1 : it->second;
}

void CStandInNodes::closePeer(const std::string& path) {
  auto it = peers.find(path);
  if (it == peers.end()) return;
  ::close(it->second);
  peers.erase(it);
}

std::vector<std::string> CStandInNodes::receivedTexts(const std::string& path) {
  std::vector<std::string> out;
  const int fd = peer(path);
  if (fd < 0) return out;
  unsigned char buf[128];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;) {
    size_t end = 1;
    while (end < static_cast<size_t>(n) && buf[end] != 0) ++end;
    out.emplace_back(reinterpret_cast<char*>(buf) + 1, end - 1);
  }
  return out;
}

}  // namespace testsupport
