// The figures' system calls on Linux: /proc for threads, their context switches and the resident size,
// popen for child processes.
#include <dirent.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "figures/os.h"

namespace figures::os {

std::string selfPath(const char* argv0) {
  // With ec passed in, a failed read of the link gives an error code instead of an exception, and
  // argv0 is used.
  std::error_code ec;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  return ec ? argv0 : self;
}

std::string systemName() {
  utsname u{};
  uname(&u);
  return std::string(u.sysname) + " " + u.release + " " + u.machine;
}

bool underWine() { return false; }

std::set<int> threadIds() {
  std::set<int> ids;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) {
      // Each thread is a directory named by its id; the test on the dot skips "." and "..", which
      // would otherwise parse as 0.
      if (e->d_name[0] != '.') ids.insert(static_cast<int>(std::strtol(e->d_name, nullptr, 10)));
    }
    closedir(d);
  }
  return ids;
}

int currentThreadId() { return static_cast<int>(syscall(SYS_gettid)); }

bool threadCost(int tid, double& cpuMs, long& switches) {
  timespec ts{};
  // Linux packs a thread's CPU clock into a clock id: the complement of the tid shifted left by
  // three, with 4 for "thread, not process" and 2 for the scheduler's clock in the low bits. This
  // needs only the tid, not a pthread_t. The unsigned cast keeps the shift off a negative number.
  const clockid_t clock = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6u);  // per thread, scheduler time
  const bool ok = clock_gettime(clock, &ts) == 0;
  cpuMs = ok ? static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6 : 0;
  switches = 0;
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // Matches both the voluntary and the nonvoluntary line and adds them: 150 and 7 give 157. If
    // the status file cannot be opened the sum stays 0, and the result still depends on the clock
    // alone.
    if (line.find("ctxt_switches:") != std::string::npos) switches += std::strtol(line.c_str() + line.find(':') + 1, nullptr, 10);
  }
  return ok;
}

bool countsSwitches() { return true; }

double residentMB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  // The second field of statm counts pages, not bytes: 2560 pages of 4096 bytes make 10 MB.
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

std::string quoted(const std::string& arg) {
  std::string out = "'";
  // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped one
  // and opens it again: it's becomes 'it'\''s'.
  for (char c : arg) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

FILE* startChild(const std::string& self, const std::string& args) {
  // Only the program path is quoted here; args goes to the shell as it stands, so callers quote
  // each argument first.
  const std::string command = quoted(self) + " " + args + " 2>/dev/null";
  return popen(command.c_str(), "r");
}

void finishChild(FILE* child) {
  if (child) pclose(child);
}

std::string makeTempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "cuif-figures-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's, so it needs a writable, null-terminated copy.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  return mkdtemp(buf.data()) ? std::string(buf.data()) : std::string();
}

std::string socketAddress(const std::string& dir, const std::string& name) { return dir + "/" + name + ".sock"; }

void setEnv(const char* name, const char* value) {
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

}  // namespace figures::os
