// Device nodes on POSIX: opening them and moving one report per read or write.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/devnode.h"
#include "posix_handle.h"
#include "sys_posix.h"

namespace platform {
namespace {
// An interrupted call counts as one that would block: readHandle and writeHandle do not retry on
// EINTR but answer WouldBlock, leaving the next try to the caller.
bool wouldBlock(int e) { return e == EAGAIN || e == EWOULDBLOCK || e == EINTR; }
}  // namespace

Handle openDeviceNode(const std::string& path, OpenFailure& kind, std::string& why) {
  int fd = sys().open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd >= 0) {
    kind = OpenFailure::None;
    return handleOf(fd);
  }
  // Copied at once, so that kind and why both come from this failure, whatever later calls do to
  // errno.
  const int e = errno;
  kind = e == ENOENT || e == ENODEV || e == ENXIO ? OpenFailure::NotFound
         : e == EACCES || e == EPERM               ? OpenFailure::AccessDenied
                                                   : OpenFailure::Other;
  why = systemText(e);
  return NO_HANDLE;
}

// F_SETFL replaces the whole set of flags, so the current ones are read first and O_NONBLOCK is
// added to them.
bool makeNonBlocking(Handle h, std::string& why) {
  int fl = sys().fcntl(fdOf(h), F_GETFL, 0);
  if (fl >= 0 && sys().fcntl(fdOf(h), F_SETFL, fl | O_NONBLOCK) == 0) return true;
  why = systemText(errno);
  return false;
}

// cap must be above zero: a read of no bytes also returns 0, which is taken for Closed here. got
// is nonzero only with Done.
Io readHandle(Handle h, uint8_t* buf, size_t cap, size_t& got, std::string& why) {
  got = 0;
  ssize_t n = sys().read(fdOf(h), buf, cap);
  if (n < 0 && wouldBlock(errno)) return Io::WouldBlock;
  if (n == 0) {
    why = "the device is gone";
    return Io::Closed;
  }
  if (n < 0) {
    why = systemText(errno);
    return Io::Failed;
  }
  got = static_cast<size_t>(n);
  return Io::Done;
}

Io writeHandle(Handle h, const uint8_t* data, size_t len, std::string& why) {
  if (sys().write(fdOf(h), data, len) >= 0) return Io::Done;
  if (wouldBlock(errno)) return Io::WouldBlock;
  why = systemText(errno);
  return Io::Failed;
}

}  // namespace platform
