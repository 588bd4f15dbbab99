// The soak's OS part on Linux: gdb for the stacks.
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "soak_os.h"

namespace soak {
namespace {

std::string gdbPath() {
  const char* path = std::getenv("PATH");
  std::string all = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    std::string candidate = all.substr(start, end - start) + "/gdb";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

}  // namespace

// Lets the gdb that the watchdog starts attach to this process where ptrace is restricted.
void allowStackDump() { prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0); }

void printStacks() {
  const std::string gdb = gdbPath();
  if (gdb.empty()) {
    std::fprintf(stderr, "soak: no gdb on this machine; the states above are what there is\n");
    return;
  }
  std::string pid = std::to_string(getpid());
  const char* argv[] = {gdb.c_str(), "-batch", "-nx", "-p", pid.c_str(), "-ex", "thread apply all bt", nullptr};
  pid_t child = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, 2, 1);  // our standard output holds the library's lines
  std::fprintf(stderr, "soak: every thread's stack, by %s:\n", gdb.c_str());
  std::fflush(stderr);
  const int spawned = posix_spawn(&child, gdb.c_str(), &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned == 0) {
    int status = 0;
    waitpid(child, &status, 0);
  }
}

}  // namespace soak
