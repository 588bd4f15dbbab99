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

// The keys the loader asks of each command: "cmd_%03d_<field>".
enum Field : int { F_ARG0, F_ARG1, F_ARG2, F_ARG3, F_NAME, F_ID, F_FMT, F_COUNT, F_OTHER = F_COUNT };
constexpr const char* FIELD_NAMES[F_COUNT] = {"arg0_type", "arg1_type", "arg2_type", "arg3_type", "name", "id", "fmt"};

bool sameLetters(std::string_view a, const char* lower) {
  size_t i = 0;
  for (; i < a.size() && lower[i]; ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return i == a.size() && !lower[i];
}

Field fieldOf(std::string_view field) {
  for (int f = 0; f < F_COUNT; ++f) {
    if (sameLetters(field, FIELD_NAMES[f])) return static_cast<Field>(f);
  }
  return F_OTHER;
}

/// The values the file gives one command index; absent fields are empty.
struct CIndexKeys {
  int32_t index;
  std::optional<std::string_view> values[F_COUNT];
};

/// Every index some key of the COMMANDS section names, ascending, with the values of the keys the loader
/// asks for. Keys that differ only in letter case are one key, and the first in the file wins, as the
/// reader answers; so this one pass gives what a reading of each key would.
std::vector<CIndexKeys> commandKeysInFile(const platform::CProfileFile& file) {
  struct Keyed {
    int32_t index;
    Field field;
    std::string_view value;
  };
  const std::vector<platform::CProfileEntry>& entries = file.entries(SECTION_COMMANDS);
  std::vector<Keyed> keyed;
  keyed.reserve(entries.size());
  for (const platform::CProfileEntry& e : entries) {
    std::string_view field;
    if (auto i = indexOfKey(e.key, field)) keyed.push_back({*i, fieldOf(field), e.value});
  }
  auto byIndex = [](const Keyed& a, const Keyed& b) { return a.index < b.index; };
  // Files list their commands in order as a rule; stable, so the first of equal keys stays first.
  if (!std::is_sorted(keyed.begin(), keyed.end(), byIndex)) std::stable_sort(keyed.begin(), keyed.end(), byIndex);
  std::vector<CIndexKeys> out;
  for (const Keyed& k : keyed) {
    if (out.empty() || out.back().index != k.index) out.push_back({k.index, {}});
    if (k.field != F_OTHER && !out.back().values[k.field]) out.back().values[k.field] = k.value;
  }
  return out;
}

/// A value as the loader's read gives it: up to a NUL, at most 63 characters.
std::string valueText(std::string_view v) {
  size_t nul = v.find('\0');
  if (nul != std::string_view::npos) v = v.substr(0, nul);
  return std::string(v.substr(0, PROFILE_VALUE_MAX));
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
  readProfileValue(section, key, out, platform::CProfileFile(path));
}

void readProfileValue(const char* section, const char* key, std::string& out, const platform::CProfileFile& file) {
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
  // The file is read once; every key is answered from that reading.
  const platform::CProfileFile file(path);
  // present: one read; require: one read of a key the file must have.
  auto present = [&](const char* section, const std::string& key, std::string& out) {
    readProfileValue(section, key.c_str(), out, file);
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
  // Optional, and no part of the load's result: a file without it loads exactly as before.
  std::string pacing;
  fastPacing = present(SECTION_LINK, KEY_PACING, pacing) && pacing == PACING_FAST;

  // The command keys come from one pass over the section rather than a lookup per key.
  const std::vector<CIndexKeys> named = commandKeysInFile(file);
  auto readCommand = [&](const CIndexKeys* keys) {
    auto field = [&](Field f, std::string& out) {
      out = keys && keys->values[f] ? valueText(*keys->values[f]) : std::string(PROFILE_ABSENT);
      return out != PROFILE_ABSENT;
    };
    auto def = std::make_unique<CCommandDef>();
    std::string text;
    // The argument list ends at the first absent type key.
    for (int k = 0; k < 4 && field(static_cast<Field>(F_ARG0 + k), text); ++k) {
      def->argTypes[k] = typeCode(text);
      if (def->argTypes[k] == ARG_UNKNOWN) ok = false;
      def->argCount = k + 1;
    }
    if (!field(F_NAME, def->name)) ok = false;
    if (!field(F_ID, text)) ok = false;
    def->id = parseDecimal(text.c_str());
    if (!field(F_FMT, def->fmt)) ok = false;
    const int32_t id = def->id;
    commands.try_emplace(id, std::move(def));  // the record stored first for an id stays
  };

  // An index that no key of the file names reads as all absent, and every such index gives the same
  // record (id 0, kept only where id 0 is free): after the first of them only named indices can add
  // anything, so a huge count costs no more than the file's own keys.
  size_t next = 0;
  bool absentIndexRead = false;
  for (int32_t i = 0; i < count;) {
    const bool isNamed = next < named.size() && named[next].index == i;
    readCommand(isNamed ? &named[next] : nullptr);
    if (isNamed) ++next;
    if (!isNamed) absentIndexRead = true;
    if (!absentIndexRead) {
      ++i;
      continue;
    }
    if (next >= named.size()) break;
    i = named[next].index;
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
  fastPacing = false;
}
