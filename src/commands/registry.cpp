// The command registry: the process-wide object, the definition-file loader and the lookups by name and id.
#include "commands/registry.h"

#include <algorithm>
#include <cstdio>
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

std::string commandKey(int32_t index, const char* field) {
  char key[64];
  std::snprintf(key, sizeof key, "cmd_%03d_%s", static_cast<int>(index), field);
  return key;
}

std::string argTypeKey(int32_t index, int k) {
  char key[64];
  std::snprintf(key, sizeof key, "cmd_%03d_arg%d_type", static_cast<int>(index), k);
  return key;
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

/// The command index a key of the COMMANDS section belongs to (the digits of "cmd_%03d_..."), if any.
std::optional<int32_t> indexOfKey(std::string_view key) {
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
  return static_cast<int32_t>(value);
}

/// The indices that some key of the COMMANDS section names, ascending; nullopt when the keys could not be
/// listed (the caller then reads every index, since a failed listing says nothing about the file).
std::optional<std::vector<int32_t>> indicesInFile(const char* path) {
  std::optional<std::vector<std::string>> keys = platform::listProfileKeys(SECTION_COMMANDS, path);
  if (!keys) return std::nullopt;
  std::vector<int32_t> indices;
  for (const std::string& key : *keys) {
    if (auto i = indexOfKey(key)) indices.push_back(*i);
  }
  std::sort(indices.begin(), indices.end());
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
  return indices;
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
  // present: one read; require: one read of a key the file must have.
  auto present = [&](const char* section, const std::string& key, std::string& out) {
    readProfileValue(section, key.c_str(), out, path);
    return out != PROFILE_ABSENT;
  };
  auto require = [&](const char* section, const std::string& key, std::string& out) {
    if (!present(section, key, out)) ok = false;
  };

  require(SECTION_TARGET, "name", targetName);
  require(SECTION_TARGET, "vid", vid);
  require(SECTION_TARGET, "pid", pid);
  std::string countText;
  require(SECTION_TARGET, "cmd_cnt", countText);
  const int32_t count = parseDecimal(countText.c_str());

  auto readCommand = [&](int32_t index) {
    auto def = std::make_unique<CCommandDef>();
    std::string text;
    // The argument list ends at the first absent type key.
    for (int k = 0; k < 4 && present(SECTION_COMMANDS, argTypeKey(index, k), text); ++k) {
      def->argTypes[k] = typeCode(text);
      if (def->argTypes[k] == ARG_UNKNOWN) ok = false;
      def->argCount = k + 1;
    }
    require(SECTION_COMMANDS, commandKey(index, "name"), def->name);
    require(SECTION_COMMANDS, commandKey(index, "id"), text);
    def->id = parseDecimal(text.c_str());
    require(SECTION_COMMANDS, commandKey(index, "fmt"), def->fmt);
    const int32_t id = def->id;
    commands.try_emplace(id, std::move(def));  // the record stored first for an id stays
  };

  // An index that no key of the file names reads as all absent, and every such index gives the same
  // record (id 0, kept only where id 0 is free): after the first of them only named indices can add
  // anything, so a huge count costs no more than the file's own keys.
  std::optional<std::vector<int32_t>> named = indicesInFile(path);
  size_t next = 0;
  bool absentIndexRead = false;
  for (int32_t i = 0; i < count;) {
    const bool isNamed = !named || (next < named->size() && (*named)[next] == i);
    readCommand(i);
    if (isNamed && named) ++next;
    if (!isNamed) absentIndexRead = true;
    if (!absentIndexRead) {
      ++i;
      continue;
    }
    if (next >= named->size()) break;
    i = (*named)[next];
  }

  loaded = true;
  buildNameIndex();
  return ok;
}

void CCommandRegistry::buildNameIndex() {
  if (!loaded) return;
  // Ascending ids, later ones overwriting: a shared name ends up with the largest of its ids.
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
}
