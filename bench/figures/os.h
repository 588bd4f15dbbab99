// What the figures need from the system beyond the library: the threads of this process and their CPU
// time, the resident size, child processes of this program, a scratch directory and the addresses of
// message sockets or pipes. One file per OS (os_posix.cpp, os_win32.cpp); the figures stay the same.
#pragma once

#include <cstdio>
#include <set>
#include <string>

namespace figures::os {

/// This program's own path (argv0 when the system does not say).
std::string selfPath(const char* argv0);
/// "Linux 6.1 x86_64", "Windows 10.0 (Wine 8.0) x86_64".
std::string systemName();
/// True when the program runs under Wine: the table says so, and which rows it cannot measure there.
bool underWine();

/// The ids of this process's threads.
std::set<int> threadIds();
int currentThreadId();
/// A thread's CPU time so far in ms, and its context switches (-1 where the system does not count them
/// per thread; false when the thread cannot be asked at all).
bool threadCost(int tid, double& cpuMs, long& switches);
/// Where the system counts a thread's context switches; the wake-up figures need them.
bool countsSwitches();
/// The resident size of this process in MB (the working set on Windows).
double residentMB();

/// Starts this program again with the arguments (each quoted for the system's shell); its standard
/// output is read from the stream, its standard error goes nowhere. nullptr when it cannot start.
FILE* startChild(const std::string& selfPath, const std::string& args);
/// Waits for a child started so.
void finishChild(FILE* child);
/// One argument for startChild's command line.
std::string quoted(const std::string& arg);

/// A fresh directory (empty when none could be made).
std::string makeTempDir();
/// The address of a message socket named `name` for the run in `dir`: a socket file in it on POSIX, a
/// named pipe whose name comes from the directory on Windows.
std::string socketAddress(const std::string& dir, const std::string& name);

/// Sets (or, with nullptr, removes) a variable of this process's environment.
void setEnv(const char* name, const char* value);

}  // namespace figures::os
