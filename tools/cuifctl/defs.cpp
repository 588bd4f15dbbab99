// The loader's steps replayed over the tools' INI reader: which keys are read, in which order, what each
// record holds and which records are dropped.
#include "defs.h"

#include <cstdio>

namespace cuifctl {

namespace {
const char* const ABSENT = "__failed__";
const char* const TYPE_NAMES[] = {"?", "int", "double", "char_string", "bool"};
}  // namespace

const char* typeName(int32_t code) { return code >= 1 && code <= 4 ? TYPE_NAMES[code] : TYPE_NAMES[0]; }

int32_t typeCode(const std::string& name) {
  for (int32_t c = 1; c <= 4; ++c) {
    if (name == TYPE_NAMES[c]) return c;
  }
  return TYPE_UNKNOWN;
}

int32_t parseDecimal(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  uint32_t v = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    v = v * 10u + static_cast<uint32_t>(text[i] - '0');
    ++i;
  }
  if (negative) v = 0u - v;
  return static_cast<int32_t>(v);
}

bool CDefValue::present() const { return entry != nullptr && text() != ABSENT; }

std::string CDefValue::text() const {
  if (entry == nullptr) return ABSENT;
  return entry->value.substr(0, INI_VALUE_MAX);
}

int32_t CDefCommand::typeAt(size_t k) const { return k < argTypes.size() ? typeCode(argTypes[k].text()) : 0; }

bool CDefinitions::load(const std::string& path, std::string& err, bool recover) {
  if (!ini.load(path, err, recover)) return false;
  build();
  return true;
}

void CDefinitions::build() {
  auto read = [this](const char* section, const std::string& key) {
    return CDefValue{key, ini.find(section, key)};
  };
  targetName = read("TARGET", "name");
  vid = read("TARGET", "vid");
  pid = read("TARGET", "pid");
  cmdCnt = read("TARGET", "cmd_cnt");
  count = parseDecimal(cmdCnt.text());
  commands.clear();
  byId.clear();
  byName.clear();
  // A count far beyond the keys present reads nothing more than absent keys; stop listing at a bound
  // that no real file reaches, so a typo of 2000000000 does not take the tool down.
  const int32_t limit = count < 100000 ? count : 100000;
  for (int32_t i = 0; i < limit; ++i) {
    CDefCommand c;
    c.index = i;
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "cmd_%03d", i);
    c.prefix = prefix;
    for (int k = 0; k < 4; ++k) {
      CDefValue t = read("COMMANDS", c.prefix + "_arg" + std::to_string(k) + "_type");
      if (!t.present()) break;
      c.argTypes.push_back(t);
    }
    c.name = read("COMMANDS", c.prefix + "_name");
    c.id = read("COMMANDS", c.prefix + "_id");
    c.fmt = read("COMMANDS", c.prefix + "_fmt");
    c.idValue = parseDecimal(c.id.text());
    auto it = byId.find(c.idValue);
    if (it == byId.end()) {
      c.kept = true;
      byId.emplace(c.idValue, commands.size());
    } else {
      c.keptIndex = commands[it->second].index;
    }
    commands.push_back(std::move(c));
  }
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
      if (k.size() < 10 || !equalsIgnoreCase(k.substr(0, 4), "cmd_") || !equalsIgnoreCase(k.substr(k.size() - 5), "_name")) continue;
      const std::string digits = k.substr(4, k.size() - 9);
      if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
      if (std::stoi(digits) < count) continue;
      return "the definition file names it at line " + std::to_string(e.line) + " (" + k + "), beyond its cmd_cnt of " +
             std::to_string(count < 0 ? 0 : count) + ", so the library never reads it";
    }
  }
  return "";
}

bool CDefinitions::loaderOk() const {
  bool ok = targetName.present() && vid.present() && pid.present() && cmdCnt.present();
  for (const auto& c : commands) {
    for (size_t k = 0; k < c.argTypes.size(); ++k) ok = ok && c.typeAt(k) != TYPE_UNKNOWN;
    ok = ok && c.name.present() && c.id.present() && c.fmt.present();
  }
  return ok;
}

}  // namespace cuifctl
