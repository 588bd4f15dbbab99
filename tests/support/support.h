// Helpers shared by the test programs.
#pragma once

#include <string>

namespace testsupport {

/// A fresh temporary directory, removed at process exit.
std::string tempDir();
/// Writes text to dir/name and returns the full path.
std::string writeFile(const std::string& dir, const std::string& name, const std::string& text);

}  // namespace testsupport
