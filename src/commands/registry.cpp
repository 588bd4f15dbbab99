// The command registry: the process-wide object, the definition-file loader and the lookups by name and id.
#include "commands/registry.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/profile.h"

namespace {

std::atomic<CCommandRegistry*> gRegistry{nullptr};

// Creates the registry while the library loads, before any entry point can run.
[[maybe_unused]] const bool gRegistryCreatedAtLoad = (CCommandRegistry::getInstance(), true);

constexpr char SECTION_TARGET[] = "TARGET";
constexpr char SECTION_COMMANDS[] = "COMMANDS";

int32_t typeCode(const std::string& name) {
  if (name == "int") return ARG_INT;
  if (name == "double") return ARG_DOUBLE;
  if (name == "char_string") return ARG_CHAR_STRING;
  if (name == "bool") return ARG_BOOL;
  return ARG_UNKNOWN;
}

bool startsWithCmd(std::string_view key) {
  if (key.size() < 4) return false;
  static constexpr char prefix[] = "cmd_";
  for (size_t i = 0; i < 4; ++i) {
    char c = key[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

/// The command index a key of the COMMANDS section belongs to (the digits of "cmd_%03d_..."), if any; field
/// gets the rest of the key after the index's "_".
std::optional<int32_t> indexOfKey(std::string_view key, std::string_view& field) {
  if (!startsWithCmd(key)) return std::nullopt;
  std::string_view rest = key.substr(4);
  size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  if (digits < 3 || digits >= rest.size() || rest[digits] != '_') return std::nullopt;
  if (digits > 3 && rest[0] == '0') return std::nullopt;  // "%03d" pads to three digits only
  uint64_t value = 0;
  for (size_t i = 0; i < digits; ++i) {
    value = value * 10u + static_cast<uint64_t>(rest[i] - '0');
    if (value > static_cast<uint64_t>(INT32_MAX)) return std::nullopt;
  }
  field = rest.substr(digits + 1);
  return static_cast<int32_t>(value);
}

/// Every index some key of the COMMANDS section names, ascending, each once. Only these can give a
/// command other than the all-absent one, whatever keys they have.
std::vector<int32_t> indicesNamed(const std::vector<std::string_view>& names) {
  std::vector<int32_t> out;
  out.reserve(names.size());
  for (std::string_view key : names) {
    std::string_view field;
    if (auto i = indexOfKey(key, field)) out.push_back(*i);
  }
  // Files list their commands in order as a rule.
  if (!std::is_sorted(out.begin(), out.end())) std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

/// The absolute folder of the file the profile reader reads for path (on Windows a bare name is in the
/// Windows directory); empty when it cannot be had.
std::string folderOf(const char* path) {
  std::error_code ec;
  std::filesystem::path file(platform::systemProfilePath(path));
  std::filesystem::path folder = std::filesystem::absolute(file, ec).parent_path();
  return ec ? std::string() : folder.lexically_normal().string();
}

}  // namespace

CCommandRegistry& CCommandRegistry::getInstance() {
  CCommandRegistry* r = gRegistry.load(std::memory_order_acquire);
  if (r) return *r;
  auto* fresh = new CCommandRegistry;
  if (gRegistry.compare_exchange_strong(r, fresh, std::memory_order_acq_rel)) return *fresh;
  delete fresh;  // another thread made it first
  return *r;
}

void readProfileValue(const char* section, const char* key, std::string& out, const char* path) {
  char buf[PROFILE_VALUE_MAX + 1];
  platform::getPrivateProfileString(section, key, PROFILE_ABSENT, buf, sizeof buf, path);
  out = buf;
}

void readProfileValue(const char* section, const char* key, std::string& out, platform::CProfileReader& file) {
  char buf[PROFILE_VALUE_MAX + 1];
  file.get(section, key, PROFILE_ABSENT, buf, sizeof buf);
  out = buf;
}

int32_t parseDecimal(const char* text) {
  if (!text) return 0;
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  uint32_t value = 0;  // unsigned: overflow wraps modulo 2^32 instead of being undefined
  for (; *p >= '0' && *p <= '9'; ++p) value = value * 10u + static_cast<uint32_t>(*p - '0');
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}

bool CCommandRegistry::load(const char* path) {
  bool ok = true;
  // One reader for the whole load: each key is the reader's answer, had without a pass over the file per key.
  platform::CProfileReader file(path);
  // present: one read; require: one read of a key the file must have.
  auto present = [&](const char* section, const char* key, std::string& out) {
    readProfileValue(section, key, out, file);
    return out != PROFILE_ABSENT;
  };
  auto require = [&](const char* section, const char* key, std::string& out) {
    if (!present(section, key, out)) ok = false;
  };

  require(SECTION_TARGET, "name", targetName);
  require(SECTION_TARGET, "vid", vid);
  require(SECTION_TARGET, "pid", pid);
  std::string countText;
  require(SECTION_TARGET, "cmd_cnt", countText);
  const int32_t count = parseDecimal(countText.c_str());
  // Optional, and no part of the load's result: a file without it loads exactly as before.
  std::string pacing;
  fastPacing = present(SECTION_LINK, KEY_PACING, pacing) && pacing == PACING_FAST;

  // The keys of index i: "cmd_" and i in at least three digits, then "_" and the field.
  auto commandPrefix = [](int32_t index, char* key) {
    char digits[12];
    int n = 0;
    for (uint32_t v = static_cast<uint32_t>(index); v != 0 || n < 3; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
    std::memcpy(key, "cmd_", 4);
    size_t at = 4;
    while (n > 0) key[at++] = digits[--n];
    key[at++] = '_';
    return at;
  };
  // Whether any key of the index was present: an index without one reads as the all-absent record.
  auto readCommand = [&](int32_t index) {
    char key[64];
    const size_t prefix = commandPrefix(index, key);
    bool any = false;
    auto field = [&](const char* name, size_t length, std::string& out) {
      std::memcpy(key + prefix, name, length + 1);
      const bool found = present(SECTION_COMMANDS, key, out);
      any = any || found;
      return found;
    };
    auto def = std::make_unique<CCommandDef>();
    std::string text;
    // The argument list ends at the first absent type key.
    static constexpr const char* TYPE_KEYS[4] = {"arg0_type", "arg1_type", "arg2_type", "arg3_type"};
    for (int k = 0; k < 4 && field(TYPE_KEYS[k], 9, text); ++k) {
      def->argTypes[k] = typeCode(text);
      if (def->argTypes[k] == ARG_UNKNOWN) ok = false;
      def->argCount = k + 1;
    }
    if (!field("name", 4, def->name)) ok = false;
    if (!field("id", 2, text)) ok = false;
    def->id = parseDecimal(text.c_str());
    if (!field("fmt", 3, def->fmt)) ok = false;
    const int32_t id = def->id;
    // The record stored first for an id stays; files list ascending ids as a rule, so the end is the place.
    commands.try_emplace(commands.end(), id, std::move(def));
    return any;
  };

  // An index without a present key reads as all absent, and every such index gives the same record (id 0,
  // kept only where id 0 is free): after the first of them only the indices some key of the file names can
  // add anything, so a huge count costs no more than the file's own keys.
  std::vector<int32_t> named;
  size_t next = 0;
  bool absentIndexRead = false;
  for (int32_t i = 0; i < count;) {
    if (readCommand(i) && !absentIndexRead) {
      ++i;
      continue;
    }
    if (!absentIndexRead) {
      absentIndexRead = true;
      named = indicesNamed(file.keyNames(SECTION_COMMANDS));
    }
    while (next < named.size() && named[next] <= i) ++next;
    if (next >= named.size() || named[next] >= count) break;
    i = named[next];
  }

  definitionFolder = folderOf(path);
  loaded = true;
  buildNameIndex();
  return ok;
}

void CCommandRegistry::buildNameIndex() {
  if (!loaded) return;
  // Ascending ids, later ones overwriting: a shared name ends up with the largest of its ids.
  nameIndex.reserve(commands.size());
  for (const auto& [id, def] : commands) nameIndex[def->name] = id;
}

int32_t CCommandRegistry::idFromName(const char* name) const {
  if (!name) return -1;
  auto it = nameIndex.find(std::string(name));
  return it == nameIndex.end() ? -1 : it->second;
}

const CCommandDef* CCommandRegistry::findCommand(int32_t id) const {
  auto it = commands.find(id);
  return it == commands.end() ? nullptr : it->second.get();
}

void CCommandRegistry::resetForTesting() {
  loaded = false;
  commands.clear();
  nameIndex.clear();
  targetName.clear();
  vid.clear();
  pid.clear();
  definitionFolder.clear();
  fastPacing = false;
}
