// The private-profile reader and the definition-file loader: any file, read with any section and key and
// any buffer size, then loaded as a definition file; and the same file after 256 sections, which
// must be read in n log n name comparisons (a scan per header once made 100,000 sections take 19 s); and
// many questions of one reading in a row, each answered as on its own.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/registry.h"
#include "fuzz_input.h"
#include "platform/profile.h"

namespace {

std::string gPath;
std::string gManyPath;

bool plain(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

void writeFile(const std::string& text, const std::string& path = gPath) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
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

/// A reader that answers a key at a time only, as the system's does for a file it cannot vouch for.
class CKeyByKey final : public platform::CProfileSource {
 public:
  explicit CKeyByKey(const platform::CProfileFile& file) : file(file) {}
  uint32_t get(const char* section, const char* key, const char* def, char* out, size_t size) const override {
    return file.get(section, key, def, out, size);
  }
  const std::vector<platform::CProfileEntry>* batch(const char*) const override { return nullptr; }
  std::vector<std::string_view> keyNames(const char* section) const override { return file.keyNames(section); }

 private:
  const platform::CProfileFile& file;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Memory-backed when the machine has it: the loader reads the file many times per input.
  std::filesystem::path dir = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
  gPath = (dir / ("cuif_fuzz_profile_" + std::to_string(getpid()) + ".ini"))
              .string();
  gManyPath = gPath + ".many";
  std::atexit([] {
    std::remove(gPath.c_str());
    std::remove(gManyPath.c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (gPath.empty()) LLVMFuzzerInitialize(nullptr, nullptr);
  fuzz::CInput in(data, size);
  const size_t bufSize = 1u + in.u8() % 96u;
  const std::string section = in.until('\n');
  const std::string key = in.until('\n');
  const std::string fileText = in.rest();
  writeFile(fileText);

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

  // The loader's reader answers as the per-call reader does.
  {
    platform::CProfileReader reader(gPath.c_str());
    std::vector<char> answer(bufSize, 'x');
    std::fill(buf.begin(), buf.end(), 'x');
    n = platform::getPrivateProfileString(section.c_str(), key.c_str(), "DEF", buf.data(), buf.size(), gPath.c_str());
    FUZZ_CHECK(reader.get(section.c_str(), key.c_str(), "DEF", answer.data(), answer.size()) == n);
    FUZZ_CHECK(std::string(answer.data()) == std::string(buf.data()));
  }

  // One reading answers as the per-call reader does.
  const platform::CProfileFile file(gPath.c_str());
  std::vector<char> again(bufSize, 'x');
  std::fill(buf.begin(), buf.end(), 'x');
  n = platform::getPrivateProfileString(section.c_str(), key.c_str(), "DEF", buf.data(), buf.size(), gPath.c_str());
  FUZZ_CHECK(file.get(section.c_str(), key.c_str(), "DEF", again.data(), again.size()) == n);
  FUZZ_CHECK(std::string(again.data()) == std::string(buf.data()));
  for (const platform::CProfileEntry& e : file.entries(section.c_str())) FUZZ_CHECK(!e.key.data() || e.key.size() < size);

  // For one input in sixteen, 256 sections (every seventh a repeat, which is never read) before the
  // file: the work stays within n log n of the lines, and the first occurrence answers.
  if (bufSize % 16 == 1) {
    // Short names, so that the work counted is the number of comparisons rather than their length.
    const std::string prefix = section.substr(0, 8);
    const std::string name = key.substr(0, 8);
    std::string many;
    for (int i = 0; i < 256; ++i) {
      const int n = i % 7 == 6 ? i - 3 : i;
      many += "[" + prefix + std::to_string(n) + "]\n" + name + "=v" + std::to_string(i) + "\n";
    }
    writeFile(many + fileText, gManyPath);
    const platform::CProfileFile big(gManyPath.c_str());
    double lines = 2 * 256 + 1;
    for (char c : fileText) lines += c == '\n';
    // A scan per header would make some 32,000 comparisons of these alone.
    FUZZ_CHECK(static_cast<double>(big.comparisons()) <= 4.0 * lines * (std::log2(lines) + 1.0));
    if (plain(prefix) && plain(name)) {
      char got[16];
      big.get((prefix + "5").c_str(), name.c_str(), "DEF", got, sizeof got);
      FUZZ_CHECK(std::string(got) == "v5");
      big.get((prefix + "3").c_str(), name.c_str(), "DEF", got, sizeof got);
      FUZZ_CHECK(std::string(got) == "v3");
    }
  }

  // Many questions of one reading, as a loader asks them: the names of the file's own lines, in the
  // file's order, then backwards, then the file's order again, each answered as a reading of its own
  // would answer it (an answer must not hang on the question before it).
  if (bufSize % 4 == 2) {
    std::vector<std::string> keys;
    for (size_t at = 0; at < fileText.size() && keys.size() < 48;) {
      size_t end = fileText.find('\n', at);
      if (end == std::string::npos) end = fileText.size();
      const std::string line = fileText.substr(at, end - at);
      const size_t eq = line.find('=');
      if (!line.empty() && line[0] != '[') keys.push_back(line.substr(0, eq == std::string::npos ? line.size() : eq));
      at = end + 1;
    }
    std::vector<std::string> asked = keys;
    asked.insert(asked.end(), keys.rbegin(), keys.rend());
    asked.insert(asked.end(), keys.begin(), keys.end());
    platform::CProfileReader reader(gPath.c_str());
    for (const std::string& k : asked) {
      std::vector<char> one(bufSize, 'x'), many(bufSize, 'x'), loader(bufSize, 'x');
      const uint32_t n1 = platform::getPrivateProfileString(section.c_str(), k.c_str(), "DEF", one.data(), one.size(), gPath.c_str());
      FUZZ_CHECK(file.get(section.c_str(), k.c_str(), "DEF", many.data(), many.size()) == n1);
      FUZZ_CHECK(std::string(many.data()) == std::string(one.data()));
      FUZZ_CHECK(reader.get(section.c_str(), k.c_str(), "DEF", loader.data(), loader.size()) == n1);
      FUZZ_CHECK(std::string(loader.data()) == std::string(one.data()));
    }
  }

  CCommandRegistry registry;
  const bool ok = registry.load(gPath.c_str());
  FUZZ_CHECK(registry.loaded);
  // The one pass over a section's lines loads what asking each key of the reader loads.
  {
    const platform::CProfileFile lines(gPath.c_str());
    CCommandRegistry keyByKey;
    FUZZ_CHECK(keyByKey.load(CKeyByKey(lines), gPath.c_str()) == ok);
    FUZZ_CHECK(keyByKey.targetName == registry.targetName && keyByKey.vid == registry.vid && keyByKey.pid == registry.pid);
    FUZZ_CHECK(keyByKey.fastPacing == registry.fastPacing && keyByKey.commands.size() == registry.commands.size());
    for (auto a = registry.commands.begin(), b = keyByKey.commands.begin(); a != registry.commands.end(); ++a, ++b) {
      const CCommandDef& x = *a->second;
      const CCommandDef& y = *b->second;
      FUZZ_CHECK(x.id == y.id && x.name == y.name && x.fmt == y.fmt && x.argCount == y.argCount);
      FUZZ_CHECK(std::equal(std::begin(x.argTypes), std::end(x.argTypes), std::begin(y.argTypes)));
    }
    FUZZ_CHECK(keyByKey.nameIndex == registry.nameIndex);
  }
  for (const auto& [id, def] : registry.commands) {
    FUZZ_CHECK(def->id == id);
    FUZZ_CHECK(def->argCount >= 0 && def->argCount <= 4);
    FUZZ_CHECK(def->name.size() <= PROFILE_VALUE_MAX && def->fmt.size() <= PROFILE_VALUE_MAX);
    FUZZ_CHECK(registry.findCommand(registry.idFromName(def->name.c_str())) != nullptr);
  }
  return 0;
}
