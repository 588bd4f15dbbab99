// The POSIX system-call table's entries: the system's calls, and the kinds the fault table counts.
#include "platform/syscalls_posix.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace platform {
namespace {
// The variadic calls in the fixed form the library uses.
int openFile(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
// F_GETFL takes no argument, so callers pass 0 for arg with it.
int fcntlInt(int fd, int cmd, int arg) { return ::fcntl(fd, cmd, arg); }
int ioctlPointer(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }
int eventFd(unsigned int initial, int flags) { return ::eventfd(initial, flags); }
}  // namespace

// Each entry gives the call's name, the fault kind it counts under or NOT_COUNTED, the function,
// and the value that means failure by that call's own convention: -1 for calls that return a
// number and set errno, null where a pointer is returned, and an error number for the pthread
// calls, which return the error itself. So startThread, which tests for nonzero, takes EAGAIN from
// pthreadCreate as a refusal. pipe2 shares Sys::Open with open, so both fall under one kind.
CPosixSyscalls::CPosixSyscalls()
    : open{"open", Sys::Open, openFile, -1},
      read{"read", Sys::Read, ::read, -1},
      write{"write", Sys::Write, ::write, -1},
      close{"close", NOT_COUNTED, ::close, -1},
      fcntl{"fcntl", Sys::Fcntl, fcntlInt, -1},
      ioctl{"ioctl", NOT_COUNTED, ioctlPointer, -1},
      stat{"stat", NOT_COUNTED, ::stat, -1},
      lstat{"lstat", NOT_COUNTED, ::lstat, -1},
      fstat{"fstat", NOT_COUNTED, ::fstat, -1},
      unlink{"unlink", NOT_COUNTED, ::unlink, -1},
      rename{"rename", NOT_COUNTED, ::rename, -1},
      access{"access", NOT_COUNTED, ::access, -1},
      realpath{"realpath", NOT_COUNTED, ::realpath, nullptr},
      opendir{"opendir", NOT_COUNTED, ::opendir, nullptr},
      readdir{"readdir", NOT_COUNTED, ::readdir, nullptr},
      closedir{"closedir", NOT_COUNTED, ::closedir, -1},
      poll{"poll", Sys::Poll, ::poll, -1},
      eventfd{"eventfd", Sys::EventFd, eventFd, -1},
      pipe2{"pipe2", Sys::Open, ::pipe2, -1},
      socket{"socket", Sys::Socket, ::socket, -1},
      socketpair{"socketpair", NOT_COUNTED, ::socketpair, -1},
      connect{"connect", Sys::Connect, ::connect, -1},
      bind{"bind", NOT_COUNTED, ::bind, -1},
      listen{"listen", NOT_COUNTED, ::listen, -1},
      accept4{"accept4", NOT_COUNTED, ::accept4, -1},
      send{"send", Sys::Send, ::send, -1},
      recv{"recv", Sys::Recv, ::recv, -1},
      clockGettime{"clock_gettime", NOT_COUNTED, ::clock_gettime, -1},
      nanosleep{"nanosleep", NOT_COUNTED, ::nanosleep, -1},
      pthreadCreate{"pthread_create", Sys::ThreadStart, ::pthread_create, EAGAIN},
      pthreadJoin{"pthread_join", NOT_COUNTED, ::pthread_join, EINVAL},
      pthreadDetach{"pthread_detach", NOT_COUNTED, ::pthread_detach, EINVAL} {}

// The table is built on the first call, once even when threads race for it, and later calls return
// the same object; static constructors in other files can therefore use it too.
CPosixSyscalls& posixSyscalls() {
  static CPosixSyscalls table;
  return table;
}

}  // namespace platform
