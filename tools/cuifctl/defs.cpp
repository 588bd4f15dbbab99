// The command definitions as the library's own loader builds them (commands/registry, compiled in),
// told step by step: which keys it read, what each record holds, which records it dropped.
#include "defs.h"

#include <cstdio>

#include "commands/registry.h"
#include "platform/profile.h"

namespace cuifctl {

namespace {
// The text given for a missing key. present() compares against it, so a key whose value is exactly
// this text counts as absent too.
const char* const ABSENT = "__failed__";
// Indexed by type code; entry 0 is what typeName() gives for a code outside 1 to 4.
const char* const TYPE_NAMES[] = {"?", "int", "double", "char_string", "bool"};

// A count far beyond the keys present reads nothing more than absent keys; the tools list at most this
// many records, a bound no real file reaches, so a typo of 2000000000 does not take them down.
constexpr int32_t LISTED_MAX = 100000;

// Pads to at least three digits: 7 gives cmd_007, 1234 gives cmd_1234.
std::string prefixOf(int32_t index) {
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "cmd_%03d", static_cast<int>(index));
  return prefix;
}

/// The load as the loader tells it, into the tools' records.
class CTold final : public CLoadListener {
 public:
  explicit CTold(CDefinitions& defs) : defs(defs) {}

  void commandRead(int32_t index, const CCommandDef& def, bool stored, const CCommandLines& lines) override {
    if (index >= LISTED_MAX) return;
    CDefCommand c = named(index);
    for (int k = 0; k < def.argCount; ++k) c.argTypes.push_back(value(c.prefix + "_arg" + std::to_string(k) + "_type", lines.argTypes[k]));
    c.name.entry = defs.ini.entryOf(lines.name);
    c.id.entry = defs.ini.entryOf(lines.id);
    c.fmt.entry = defs.ini.entryOf(lines.fmt);
    // The number the loader arrived at, not a second parse of the id's text.
    c.idValue = def.id;
    add(std::move(c), stored);
  }

  void absentRead(int32_t from, int32_t to) override {
    // The end is excluded: from 3 to 6 adds records 3, 4 and 5.
    for (int32_t i = from; i < to && i < LISTED_MAX; ++i) add(named(i), false);  // id 0, held already
  }

 private:
  CDefValue value(const std::string& key, const platform::CProfileEntry* line) const {
    return CDefValue{key, defs.ini.entryOf(line)};
  }
  static CDefCommand named(int32_t index) {
    CDefCommand c;
    c.index = index;
    c.prefix = prefixOf(index);
    c.name.key = c.prefix + "_name";
    c.id.key = c.prefix + "_id";
    c.fmt.key = c.prefix + "_fmt";
    return c;
  }
  void add(CDefCommand c, bool stored) {
    auto it = defs.byId.find(c.idValue);
    if (stored) {
      c.kept = true;
      // The size before the push_back below is the position this record will get, so the order of
      // the two matters.
      defs.byId.emplace(c.idValue, defs.commands.size());
    } else if (it != defs.byId.end()) {
      c.keptIndex = defs.commands[it->second].index;
    }
    defs.commands.push_back(std::move(c));
  }
  CDefinitions& defs;
};

}  // namespace

const char* typeName(int32_t code) { return code >= 1 && code <= 4 ? TYPE_NAMES[code] : TYPE_NAMES[0]; }

int32_t typeCode(const std::string& name) { return argTypeCode(name); }

// The leading :: picks the global function. Without it the call would convert the C string back to
// std::string and recurse without end.
int32_t parseDecimal(const std::string& text) { return ::parseDecimal(text.c_str()); }

bool CDefValue::present() const { return entry != nullptr && text() != ABSENT; }

std::string CDefValue::text() const {
  if (entry == nullptr) return ABSENT;
  // Every reader of text() sees the value cut to INI_VALUE_MAX characters; whyAbsent() cuts raw
  // entries the same way before comparing.
  return entry->value.substr(0, INI_VALUE_MAX);
}

int32_t CDefCommand::typeAt(size_t k) const { return k < argTypes.size() ? typeCode(argTypes[k].text()) : 0; }

bool CDefinitions::load(const std::string& path, std::string& err, bool recover) {
  if (!ini.load(path, err, recover)) return false;
  build();
  return true;
}

void CDefinitions::build() {
  auto read = [this](const char* section, const std::string& key) { return CDefValue{key, ini.find(section, key)}; };
  targetName = read("TARGET", "name");
  vid = read("TARGET", "vid");
  pid = read("TARGET", "pid");
  cmdCnt = read("TARGET", "cmd_cnt");
  count = parseDecimal(cmdCnt.text());
  // Cleared before the load, since add() takes positions from commands.size() and looks up id
  // holders in byId; leftovers would spoil both.
  commands.clear();
  byId.clear();
  byName.clear();
  // The library's load, over the library's reading of the text: its records, in index order.
  CCommandRegistry registry;
  CTold told(*this);
  // The loader calls told back during this call, which fills commands and byId, so byName can only
  // be built afterwards.
  loadResult = registry.load(ini.profile(), "", &told);
  // When kept commands share a name, the last in byId's order wins here, while bindingFor()
  // returns the first.
  for (const auto& [id, pos] : byId) byName[commands[pos].name.text()] = id;
}

const CDefCommand* CDefinitions::byNameLookup(const std::string& nameText) const {
  auto it = byName.find(nameText);
  if (it == byName.end()) return nullptr;
  return &commands[byId.at(it->second)];
}

const CDefCommand* CDefinitions::bindingFor(const std::string& nameText) const {
  for (const auto& [id, pos] : byId) {
    if (commands[pos].name.text() == nameText) return &commands[pos];
  }
  return nullptr;
}

// Tries two causes in turn: a record of that name dropped for its id, then a name key numbered at
// or above cmd_cnt. Empty when neither fits.
std::string CDefinitions::whyAbsent(const std::string& nameText) const {
  for (const auto& c : commands) {
    if (c.kept || !c.name.present() || c.name.text() != nameText) continue;
    const CDefCommand& holder = commands[static_cast<size_t>(c.keptIndex)];
    return "the definition file drops " + c.prefix + " (" + nameText + "): its id " + std::to_string(c.idValue) +
           " is already used by " + holder.prefix + " (" + holder.name.text() + ")";
  }
  if (const CIniSection* s = ini.section("COMMANDS")) {
    for (const auto& e : s->entries) {
      if (!e.hasValue || e.value.substr(0, INI_VALUE_MAX) != nameText) continue;
      const std::string& k = e.key;
      // Ten is the shortest possible key: "cmd_", one digit, "_name". Checking the size first
      // keeps the subtractions from wrapping. For cmd_012_name, 12 characters long, the next line
      // takes 12 - 9 = 3 digits, "012".
      if (k.size() < 10 || !equalsIgnoreCase(k.substr(0, 4), "cmd_") || !equalsIgnoreCase(k.substr(k.size() - 5), "_name")) continue;
      const std::string digits = k.substr(4, k.size() - 9);
      // Nine digits at most keep std::stoi within int, and digits alone keep it from throwing.
      if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
      // With a count of 12, cmd_011 is within the loader's range and is passed over, while cmd_012
      // is reported.
      if (std::stoi(digits) < count) continue;
      return "the definition file names it at line " + std::to_string(e.line) + " (" + k + "), beyond its cmd_cnt of " +
             std::to_string(count < 0 ? 0 : count) + ", so the library never reads it";
    }
  }
  return "";
}

bool CDefinitions::loaderOk() const { return loadResult; }

}  // namespace cuifctl
