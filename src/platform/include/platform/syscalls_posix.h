// The POSIX system-call table: every OS call the library makes on POSIX, in one place, each with the
// kind the fault table counts it as. The platform's POSIX and Linux files call the system only through
// it; a test swaps an entry (CScopedSyscall) to script a call, and the fault table makes counted calls
// fail with the errno value it chooses. Left out: what cannot fail in a way the library handles (errno's
// text, signal masks, the environment), and the mutexes and condition variables of the standard library.
#pragma once

#if !defined(_WIN32)
#include <dirent.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cerrno>

#include "platform/syscall.h"

namespace platform {

/// A refused POSIX call sets errno and gives the call's failure result.
struct CPosixRefusal {
  template <class R>
  static bool refused(Sys kind, R failed, R& result) {
    const int e = injectedFault(kind);
    if (e == 0) return false;
    errno = e;
    result = failed;
    return true;
  }
};

/// A refused pthread_create gives the error itself, as pthread_create does.
struct CPthreadRefusal {
  static bool refused(Sys kind, int, int& result) {
    result = injectedFault(kind);
    return result != 0;
  }
};

template <class Fn, class R>
using CPosixCall = CSyscall<Fn, R, CPosixRefusal>;

/// The calls, by the name the system gives them. Variadic calls (open, fcntl, ioctl) are reached through
/// a fixed form of the arguments the library passes.
struct CPosixSyscalls {
  CPosixSyscalls();
  CPosixSyscalls(const CPosixSyscalls&) = delete;
  CPosixSyscalls& operator=(const CPosixSyscalls&) = delete;

  // Files and device nodes. The definition file's reads and the log's writes are made uncounted (the
  // log's are counted as LogWrite), as on Windows.
  CPosixCall<int (*)(const char*, int, mode_t), int> open;
  CPosixCall<ssize_t (*)(int, void*, size_t), ssize_t> read;
  CPosixCall<ssize_t (*)(int, const void*, size_t), ssize_t> write;
  CPosixCall<int (*)(int), int> close;
  CPosixCall<int (*)(int, int, int), int> fcntl;
  CPosixCall<int (*)(int, unsigned long, void*), int> ioctl;
  CPosixCall<int (*)(const char*, struct stat*), int> stat;
  CPosixCall<int (*)(const char*, struct stat*), int> lstat;
  CPosixCall<int (*)(int, struct stat*), int> fstat;
  CPosixCall<int (*)(const char*), int> unlink;
  CPosixCall<int (*)(const char*, const char*), int> rename;
  CPosixCall<int (*)(const char*, int), int> access;
  CPosixCall<char* (*)(const char*, char*), char*> realpath;
  CPosixCall<DIR* (*)(const char*), DIR*> opendir;
  CPosixCall<dirent* (*)(DIR*), dirent*> readdir;
  CPosixCall<int (*)(DIR*), int> closedir;
  // Waits and wake-ups. pipe2 makes the log sink's self-pipe and counts as an open, as its files do.
  CPosixCall<int (*)(pollfd*, nfds_t, int), int> poll;
  CPosixCall<int (*)(unsigned int, int), int> eventfd;
  CPosixCall<int (*)(int*, int), int> pipe2;
  // Message sockets (the pipe transport and the simulated CU's pair).
  CPosixCall<int (*)(int, int, int), int> socket;
  CPosixCall<int (*)(int, int, int, int*), int> socketpair;
  CPosixCall<int (*)(int, const sockaddr*, socklen_t), int> connect;
  CPosixCall<int (*)(int, const sockaddr*, socklen_t), int> bind;
  CPosixCall<int (*)(int, int), int> listen;
  CPosixCall<int (*)(int, sockaddr*, socklen_t*, int), int> accept4;
  CPosixCall<ssize_t (*)(int, const void*, size_t, int), ssize_t> send;
  CPosixCall<ssize_t (*)(int, void*, size_t, int), ssize_t> recv;
  // The tick clock.
  CPosixCall<int (*)(clockid_t, timespec*), int> clockGettime;
  CPosixCall<int (*)(const timespec*, timespec*), int> nanosleep;
  // Threads.
  CSyscall<int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*), int, CPthreadRefusal> pthreadCreate;
  CPosixCall<int (*)(pthread_t, void**), int> pthreadJoin;
  CPosixCall<int (*)(pthread_t), int> pthreadDetach;
};

/// The table of the process: the system is one per process, and so are the calls a test scripts.
CPosixSyscalls& posixSyscalls();

}  // namespace platform
#endif
