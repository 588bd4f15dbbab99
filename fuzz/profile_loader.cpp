// The private-profile reader and the definition-file loader: any file, read with any section and key and
// any buffer size, then loaded as a definition file.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/registry.h"
#include "fuzz_input.h"
#include "platform/profile.h"

namespace {

std::string gPath;

void writeFile(const std::string& text) {
  std::FILE* f = std::fopen(gPath.c_str(), "wb");
  FUZZ_CHECK(f);
  FUZZ_CHECK(std::fwrite(text.data(), 1, text.size(), f) == text.size());
  FUZZ_CHECK(std::fclose(f) == 0);
}

// A list answer: within the buffer, the count followed by a NUL and, unless the list was cut (count
// size - 2), preceded by the last name's NUL. An empty name is a lone NUL, so "\0\0" may count 1. With
// nothing to list (no such file or section) the answer is the default text, as the Windows reader gives.
void checkList(const std::vector<char>& buf, uint32_t n, const std::string& def) {
  const size_t size = buf.size();
  if (size < 2) return;
  FUZZ_CHECK(n < size && buf[n] == '\0');
  if (n > 0 && n <= def.size() && std::string(buf.data(), n) == def.substr(0, n)) return;
  FUZZ_CHECK(n == 0 || n == size - 2 || buf[n - 1] == '\0');
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Memory-backed when the machine has it: the loader reads the file many times per input.
  std::filesystem::path dir = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
  gPath = (dir / ("cuif_fuzz_profile_" + std::to_string(getpid()) + ".ini"))
              .string();
  std::atexit([] { std::remove(gPath.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (gPath.empty()) LLVMFuzzerInitialize(nullptr, nullptr);
  fuzz::CInput in(data, size);
  const size_t bufSize = 1u + in.u8() % 96u;
  const std::string section = in.until('\n');
  const std::string key = in.until('\n');
  writeFile(in.rest());

  std::vector<char> buf(bufSize, 'x');
  uint32_t n = platform::getPrivateProfileString(section.c_str(), key.c_str(), "DEF", buf.data(), buf.size(),
                                                 gPath.c_str());
  FUZZ_CHECK(n < bufSize && buf[n] == '\0');

  std::fill(buf.begin(), buf.end(), 'x');
  n = platform::getPrivateProfileString(section.c_str(), nullptr, "DEF", buf.data(), buf.size(), gPath.c_str());
  checkList(buf, n, "DEF");
  std::fill(buf.begin(), buf.end(), 'x');
  n = platform::getPrivateProfileString(nullptr, nullptr, "DEF", buf.data(), buf.size(), gPath.c_str());
  checkList(buf, n, "DEF");

  // One reading answers as the per-call reader does.
  const platform::CProfileFile file(gPath.c_str());
  std::vector<char> again(bufSize, 'x');
  std::fill(buf.begin(), buf.end(), 'x');
  n = platform::getPrivateProfileString(section.c_str(), key.c_str(), "DEF", buf.data(), buf.size(), gPath.c_str());
  FUZZ_CHECK(file.get(section.c_str(), key.c_str(), "DEF", again.data(), again.size()) == n);
  FUZZ_CHECK(std::string(again.data()) == std::string(buf.data()));
  for (const platform::CProfileEntry& e : file.entries(section.c_str())) FUZZ_CHECK(!e.key.data() || e.key.size() < size);

  CCommandRegistry registry;
  registry.load(gPath.c_str());
  FUZZ_CHECK(registry.loaded);
  for (const auto& [id, def] : registry.commands) {
    FUZZ_CHECK(def->id == id);
    FUZZ_CHECK(def->argCount >= 0 && def->argCount <= 4);
    FUZZ_CHECK(def->name.size() <= PROFILE_VALUE_MAX && def->fmt.size() <= PROFILE_VALUE_MAX);
    FUZZ_CHECK(registry.findCommand(registry.idFromName(def->name.c_str())) != nullptr);
  }
  return 0;
}
