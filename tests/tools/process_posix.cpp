// Child processes for the tools' tests on POSIX: fork and exec with pipes.
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace tooltest {

// Starts a child with fork and execv, and moves its output through two reader threads into strings
// shared under the mutex. start must come first, since it sets the pid, the input pipe and the
// readers that the other methods use. wait polls for the end, joins the readers and remembers the
// status; the destructor kills a child that is still running.
CChild::~CChild() {
  if (childPid > 0 && wait(0) == -1) {
    signal(SIGKILL);
    wait(10000);
  }
  closeInput();
  if (outReader.joinable()) outReader.join();
  if (errReader.joinable()) errReader.join();
}

bool CChild::start(const std::vector<std::string>& argv, const std::string& cwd,
                   const std::map<std::string, std::string>& env) {
  int in[2];
  int out[2];
  int errp[2];
  ::signal(SIGPIPE, SIG_IGN);  // a child that ended must not take the test down with our next write
  // Close-on-exec from the start, so no other child inherits these ends; dup2 clears it for 0, 1, 2.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(errp, O_CLOEXEC) != 0) return false;
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(errp[1], 2);
    // A bad directory or program does not make start fail: it shows later as exit status 126 or
    // 127 from wait. _exit skips the exit handlers and stdio buffers copied from the parent.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  // While the parent held these write ends of the output pipes, the readers would never see end of
  // file.
  close(in[0]);
  close(out[1]);
  close(errp[1]);
  childPid = pid;
  inFd = in[1];
  outReader = std::thread([this, fd = out[0]] { readLoop(fd, stdoutText); });
  errReader = std::thread([this, fd = errp[0]] { readLoop(fd, stderrText); });
  return true;
}

void CChild::readLoop(intptr_t h, std::string& into) {
  const int fd = static_cast<int>(h);
  char buf[4096];
  for (;;) {
    // Read without the lock, so out and waitFor are not blocked while the child is silent.
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    std::lock_guard<std::mutex> g(mutex);
    into.append(buf, static_cast<size_t>(n));
    changed.notify_all();
  }
  close(fd);
}

void CChild::write(const std::string& text) {
  if (inFd < 0) return;
  size_t off = 0;
  while (off < text.size()) {
    ssize_t n = ::write(static_cast<int>(inFd), text.data() + off, text.size() - off);
    // A child that has closed its input ends the write quietly, with the rest dropped.
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

void CChild::closeInput() {
  if (inFd >= 0) close(static_cast<int>(inFd));
  inFd = -1;
}

int CChild::wait(int ms) {
  // waitpid can collect a child only once, so later calls answer from the stored status.
  if (ended) return status;
  if (childPid <= 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    int st = 0;
    pid_t r = waitpid(childPid, &st, WNOHANG);
    if (r == childPid) {
      ended = true;
      // A child killed by signal 9 gives 128 + 9 = 137.
      status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      // Once the readers are joined, out and err hold the complete output.
      if (outReader.joinable()) outReader.join();
      if (errReader.joinable()) errReader.join();
      return status;
    }
    // Checked after waitpid, so wait(0) still polls once.
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void CChild::signal(int sig) {
  // After collection the pid may belong to another process, hence the check on ended.
  if (childPid > 0 && !ended) kill(childPid, sig);
}

}  // namespace tooltest
