// The definition-file reader where there is no Windows: our own, and the file read without waiting on
// anything that is not a regular file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/profile.h"
#include "sys_posix.h"

namespace platform {

uint32_t getPrivateProfileString(const char* section, const char* key, const char* def, char* out, size_t size,
                                 const char* path) {
  return readProfileString(section, key, def, out, size, path);
}

std::string systemProfilePath(const char* path) { return path ? path : ""; }

bool readRegularFile(const char* path, std::string& out) {
  // Opened without waiting and judged by what was opened: a check of the name before opening it could be
  // answered by a regular file and the open then wait for good on a FIFO put in its place.
  // Not counted by the fault table, as on Windows: the definition file is read before any link runs, and
  // its reader's own failure is an allocation's (Alloc).
  const int fd = sys().open.uncounted(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = sys().fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // Room for the whole file at once; it may still grow or shrink while it is read.
  if (ok && st.st_size > 0 && static_cast<uint64_t>(st.st_size) < (uint64_t{1} << 31)) out.reserve(static_cast<size_t>(st.st_size) + 1);
  char chunk[65536];
  while (ok) {
    const ssize_t n = sys().read.uncounted(fd, chunk, sizeof chunk);
    if (n > 0) {
      out.append(chunk, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      ok = false;
    }
  }
  sys().close(fd);
  return ok;
}

struct CProfileReader::State {
  explicit State(const char* path) : file(path) {}
  CProfileFile file;
  CProfileReaderStats stats;
};

CProfileReader::CProfileReader(const char* path) : state(std::make_unique<State>(path)) {}
CProfileReader::~CProfileReader() = default;

uint32_t CProfileReader::get(const char* section, const char* key, const char* def, char* out, size_t size) const {
  return state->file.get(section, key, def, out, size);
}

const std::vector<CProfileEntry>* CProfileReader::batch(const char* section) const { return state->file.batch(section); }

std::vector<std::string_view> CProfileReader::keyNames(const char* section) const { return state->file.keyNames(section); }

const CProfileReaderStats& CProfileReader::stats() const { return state->stats; }

}  // namespace platform
