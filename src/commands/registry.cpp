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

void readProfileValue(const char* section, const char* key, std::string& out, const platform::CProfileSource& file) {
  char buf[PROFILE_VALUE_MAX + 1];
  file.get(section, key, PROFILE_ABSENT, buf, sizeof buf);
  out = buf;
}

int32_t argTypeCode(std::string_view name) {
  if (name == "int") return ARG_INT;
  if (name == "double") return ARG_DOUBLE;
  if (name == "char_string") return ARG_CHAR_STRING;
  if (name == "bool") return ARG_BOOL;
  return ARG_UNKNOWN;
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
  // One reader for the whole load: each key is the reader's answer, had without a pass over the file per key.
  const platform::CProfileReader file(path);
  return load(file, path, nullptr);
}

namespace {

// The fields of a command's keys: the argument types, then the name, the id and the template.
enum Field : uint8_t { F_ARG0, F_ARG1, F_ARG2, F_ARG3, F_NAME, F_ID, F_FMT, F_COUNT };

bool sameLetters(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < lower.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

/// Which field the rest of a key after "cmd_NNN_" names, letter case aside (the reader's way with key
/// names); F_COUNT for none.
Field fieldOf(std::string_view rest) {
  switch (rest.size()) {
    case 2: return sameLetters(rest, "id") ? F_ID : F_COUNT;
    case 3: return sameLetters(rest, "fmt") ? F_FMT : F_COUNT;
    case 4: return sameLetters(rest, "name") ? F_NAME : F_COUNT;
    case 9: {
      const char k = rest[3];
      if (k < '0' || k > '3' || !sameLetters(rest.substr(0, 3), "arg") || !sameLetters(rest.substr(4), "_type")) return F_COUNT;
      return static_cast<Field>(F_ARG0 + (k - '0'));
    }
    default: return F_COUNT;
  }
}

/// What the loader takes from a line: its value cut at a NUL and to 63 characters, as the reader hands it
/// on; false (out "__failed__") where there is no line, the line has no value, or it holds that very text.
bool take(const platform::CProfileEntry* e, std::string& out) {
  if (!e || !e->hasValue) {
    out = PROFILE_ABSENT;
    return false;
  }
  std::string_view v = e->value;
  const size_t nul = v.find('\0');
  if (nul != std::string_view::npos) v = v.substr(0, nul);
  if (v.size() > PROFILE_VALUE_MAX) v = v.substr(0, PROFILE_VALUE_MAX);
  out.assign(v.data(), v.size());
  return out != PROFILE_ABSENT;
}

constexpr const char* FIELD_NAMES[F_COUNT] = {"arg0_type", "arg1_type", "arg2_type", "arg3_type", "name", "id", "fmt"};

/// The keys of index i: "cmd_" and i in at least three digits, then "_" and the field.
size_t commandPrefix(int32_t index, char* key) {
  char digits[12];
  int n = 0;
  for (uint32_t v = static_cast<uint32_t>(index); v != 0 || n < 3; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
  std::memcpy(key, "cmd_", 4);
  size_t at = 4;
  while (n > 0) key[at++] = digits[--n];
  key[at++] = '_';
  return at;
}

std::string commandKey(int32_t index, Field f) {
  char key[64];
  const size_t prefix = commandPrefix(index, key);
  return std::string(key, prefix) + FIELD_NAMES[f];
}

/// Why a key the loader needs reads as absent, as far as the reader can tell.
std::string whyAbsent(const platform::CProfileEntry* line) {
  return line && line->hasValue ? "the value \"__failed__\" reads as absent" : "missing";
}

/// One line of the COMMANDS section that a command's key stands on.
struct CKeyLine {
  int32_t index;
  Field field;
  const platform::CProfileEntry* entry;
};

}  // namespace

bool CCommandRegistry::load(const platform::CProfileSource& file, const char* path, CLoadListener* listener) {
  bool ok = true;
  // present: one read; require: one read of a key the file must have.
  auto present = [&](const char* section, const char* key, std::string& out) {
    readProfileValue(section, key, out, file);
    return out != PROFILE_ABSENT;
  };
  auto require = [&](const char* section, const char* key, std::string& out) {
    if (present(section, key, out)) return;
    ok = false;
    if (!listener) return;
    // The line that answered, where the reader shows its lines: the first of the key in the section.
    const platform::CProfileEntry* line = nullptr;
    if (const std::vector<platform::CProfileEntry>* lines = file.batch(section)) {
      for (const platform::CProfileEntry& e : *lines) {
        if (sameLetters(e.key, key)) {
          line = &e;
          break;
        }
      }
    }
    listener->failed(key, whyAbsent(line));
  };

  require(SECTION_TARGET, "name", targetName);
  require(SECTION_TARGET, "vid", vid);
  require(SECTION_TARGET, "pid", pid);
  std::string countText;
  require(SECTION_TARGET, "cmd_cnt", countText);
  const int32_t count = parseDecimal(countText.c_str());
  commandCount = count;
  // Optional, and no part of the load's result: a file without it loads exactly as before.
  std::string pacing;
  fastPacing = present(SECTION_LINK, KEY_PACING, pacing) && pacing == PACING_FAST;

  // One record, its keys read in the order the loader reads them (value gives each field's answer): the
  // argument list ends at the first absent type key; any other absent key, or an unknown type, makes the
  // result false. The record stored first for an id stays.
  std::string text;
  auto record = [&](int32_t index, CCommandLines lines, auto value) {
    auto def = std::make_unique<CCommandDef>();
    auto fail = [&](Field f, const std::string& why) {
      ok = false;
      if (listener) listener->failed(commandKey(index, f), why);
    };
    auto lineOf = [&](Field f) {
      return f == F_NAME ? lines.name : f == F_ID ? lines.id : f == F_FMT ? lines.fmt : lines.argTypes[f - F_ARG0];
    };
    for (int k = 0; k < 4 && value(static_cast<Field>(F_ARG0 + k), text); ++k) {
      def->argTypes[k] = argTypeCode(text);
      if (def->argTypes[k] == ARG_UNKNOWN) {
        fail(static_cast<Field>(F_ARG0 + k), "unknown argument type \"" + text +
                                                 "\" (the types are int, double, char_string and bool, case-sensitive)");
      }
      def->argCount = k + 1;
    }
    if (!value(F_NAME, def->name)) fail(F_NAME, whyAbsent(lineOf(F_NAME)));
    if (!value(F_ID, text)) fail(F_ID, whyAbsent(lineOf(F_ID)));
    def->id = parseDecimal(text.c_str());
    if (!value(F_FMT, def->fmt)) fail(F_FMT, whyAbsent(lineOf(F_FMT)));
    const CCommandDef* read = def.get();
    // Files list ascending ids as a rule, so the end is the place to look first.
    const size_t before = commands.size();
    commands.try_emplace(commands.end(), read->id, std::move(def));
    if (listener) {
      for (int k = read->argCount; k < 4; ++k) lines.argTypes[k] = nullptr;  // never read
      listener->commandRead(index, *read, commands.size() != before, lines);
    }
  };
  auto fromLines = [](const CCommandLines& lines) {
    return [&lines](Field f, std::string& out) {
      switch (f) {
        case F_NAME: return take(lines.name, out);
        case F_ID: return take(lines.id, out);
        case F_FMT: return take(lines.fmt, out);
        default: return take(lines.argTypes[f - F_ARG0], out);
      }
    };
  };

  if (const std::vector<platform::CProfileEntry>* section = count > 0 ? file.batch(SECTION_COMMANDS) : nullptr) {
    // One pass: every line of the section whose key is a command's, by index and field; then the records in
    // index order. A key answers with its first line (one without a value hides later ones), as a key asked
    // of the reader would.
    std::vector<CKeyLine> keys;
    keys.reserve(section->size());
    for (const platform::CProfileEntry& e : *section) {
      std::string_view rest;
      const std::optional<int32_t> index = indexOfKey(e.key, rest);
      if (!index || *index >= count) continue;
      const Field f = fieldOf(rest);
      if (f != F_COUNT) keys.push_back({*index, f, &e});
    }
    // Files list their commands in order as a rule; a stable sort keeps each key's lines in file order.
    auto byIndex = [](const CKeyLine& a, const CKeyLine& b) { return a.index < b.index; };
    if (!std::is_sorted(keys.begin(), keys.end(), byIndex)) std::stable_sort(keys.begin(), keys.end(), byIndex);
    int32_t next = 0;  // the lowest index not read yet
    const CCommandLines none;
    // Every index without a key reads as the all-absent record (id 0, kept only where id 0 is free): after
    // the first of a run, the others give nothing, so a huge count costs no more than the file's own keys.
    bool absentIndexRead = false;
    auto absentUpTo = [&](int32_t end) {
      if (next >= end) return;
      if (!absentIndexRead) record(next++, none, fromLines(none));
      absentIndexRead = true;
      if (listener && next < end) listener->absentRead(next, end);
      next = end;
    };
    for (size_t at = 0; at < keys.size();) {
      const int32_t index = keys[at].index;
      absentUpTo(index);
      CCommandLines lines;
      bool seen[F_COUNT] = {};
      for (; at < keys.size() && keys[at].index == index; ++at) {
        const CKeyLine& k = keys[at];
        if (seen[k.field]) continue;
        seen[k.field] = true;
        const platform::CProfileEntry* e = k.entry->hasValue ? k.entry : nullptr;
        switch (k.field) {
          case F_NAME: lines.name = e; break;
          case F_ID: lines.id = e; break;
          case F_FMT: lines.fmt = e; break;
          default: lines.argTypes[k.field - F_ARG0] = e; break;
        }
      }
      record(index, lines, fromLines(lines));
      next = index + 1;
    }
    absentUpTo(count);
  } else if (count > 0) {
    // Key by key, where the reader cannot vouch for a section's lines (the system's reader, on a file whose
    // answers only the system can give).
    // Whether any key of the index was present: an index without one reads as the all-absent record.
    auto readCommand = [&](int32_t index) {
      char key[64];
      const size_t prefix = commandPrefix(index, key);
      bool any = false;
      record(index, CCommandLines{}, [&](Field f, std::string& out) {
        std::memcpy(key + prefix, FIELD_NAMES[f], std::strlen(FIELD_NAMES[f]) + 1);
        const bool found = present(SECTION_COMMANDS, key, out);
        any = any || found;
        return found;
      });
      return any;
    };
    // As in the one pass: after the first index without a present key only the indices some key of the
    // file names can add anything.
    std::vector<int32_t> named;
    size_t nextNamed = 0;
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
      while (nextNamed < named.size() && named[nextNamed] <= i) ++nextNamed;
      const int32_t to = nextNamed >= named.size() || named[nextNamed] >= count ? count : named[nextNamed];
      if (listener && i + 1 < to) listener->absentRead(i + 1, to);
      if (to >= count) break;
      i = to;
    }
  }

  definitionFolder = folderOf(path);
  loaded = true;
  buildNameIndex();
  return ok;
}

void CCommandRegistry::buildNameIndex() {
  if (!loaded) return;
  // A shared name keeps the largest of its ids. The index points at the names in the records, which are
  // never removed or changed once stored.
  std::vector<std::pair<const std::string*, int32_t>> names;
  names.reserve(commands.size());
  for (const auto& [id, def] : commands) names.emplace_back(&def->name, id);
  nameIndex.addAll(names);
}

int32_t CCommandRegistry::idFromName(const char* name) const {
  if (!name) return -1;
  int32_t id = -1;
  return nameIndex.find(name, id) ? id : -1;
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
  commandCount = 0;
  fastPacing = false;
}
