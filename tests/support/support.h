// Helpers shared by the test programs.
#pragma once

#include <cstddef>
#include <string>

namespace testsupport {

/// A fresh temporary directory, removed at process exit.
std::string tempDir();
/// Writes text to dir/name and returns the full path.
std::string writeFile(const std::string& dir, const std::string& name, const std::string& text);
/// The entries of a folder (0 when it cannot be read): /proc/self/task counts the threads, /proc/self/fd
/// the open descriptors.
size_t countEntries(const std::string& dir);

}  // namespace testsupport
