// The INI reader of the tools, with the library reader's rules: section and key names compared without
// regard to letter case, white space trimmed, one pair of quotes around a value removed, lines starting
// with ";" ignored, the first of equal keys answering.
#include "ini.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace cuifctl {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string trim(const std::string& s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && isBlank(s[b])) ++b;
  while (e > b && isBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::string unquote(const std::string& v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    return v.substr(1, v.size() - 2);
  }
  return v;
}

std::string lowerCase(std::string s) {
  for (auto& c : s) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return s;
}

}  // namespace

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoreCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

bool CIniFile::load(const std::string& path, std::string& err, bool recover) {
  std::error_code ec;
  if (std::filesystem::exists(path, ec) && !std::filesystem::is_regular_file(path, ec)) {
    err = path + " is not a regular file";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    err = "cannot open " + path;
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    err = "cannot read " + path;
    return false;
  }
  parse(text.str(), recover);
  return true;
}

int CIniFile::compare(const std::string& a, const std::string& b) const {
  ++compared;
  return a.compare(b);
}

void CIniFile::sortTable(CTable& table) const {
  // Ties go by place, so the first of equal names sorts first.
  std::sort(table.begin(), table.end(), [this](const CNamed& a, const CNamed& b) {
    const int c = compare(a.lower, b.lower);
    return c != 0 ? c < 0 : a.at < b.at;
  });
}

const CIniFile::CNamed* CIniFile::first(const CTable& table, const std::string& lower) const {
  auto it = std::lower_bound(table.begin(), table.end(), lower,
                             [this](const CNamed& n, const std::string& l) { return compare(n.lower, l) < 0; });
  return it != table.end() && compare(it->lower, lower) == 0 ? &*it : nullptr;
}

void CIniFile::parse(const std::string& text, bool recover) {
  all.clear();
  unclosed.clear();
  byName.clear();
  byKey.clear();
  compared = 0;
  looked = 0;
  CIniSection* current = nullptr;
  int lineNo = 0;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string raw = text.substr(pos, end - pos);
    if (lineNo == 0 && raw.rfind("\xEF\xBB\xBF", 0) == 0) raw.erase(0, 3);  // UTF-8 byte order mark
    std::string line = trim(raw);
    ++lineNo;
    pos = end + 1;
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      // The name runs to the last closing bracket; a line without one is no header and is skipped.
      size_t close = line.rfind(']');
      if (close == std::string::npos) {
        unclosed.push_back(CIniUnclosed{lineNo, line});
        if (!recover) continue;
        close = line.size();
      }
      all.push_back(CIniSection{trim(line.substr(1, close - 1)), lineNo, {}});
      current = &all.back();
      continue;
    }
    if (current == nullptr) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) {
      // A key without a value: it reads as absent and hides a later one of the same name.
      current->entries.push_back(CIniEntry{line, "", lineNo, false, false});
      continue;
    }
    std::string value = unquote(trim(line.substr(eq + 1)));
    const size_t nul = value.find('\0');
    value = value.substr(0, nul);  // the reader hands on text up to a NUL byte
    current->entries.push_back(CIniEntry{trim(line.substr(0, eq)), value, lineNo, nul != std::string::npos});
  }
  byName.reserve(all.size());
  byKey.resize(all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    byName.push_back(CNamed{lowerCase(all[i].name), i});
    const std::vector<CIniEntry>& entries = all[i].entries;
    byKey[i].reserve(entries.size());
    for (size_t k = 0; k < entries.size(); ++k) byKey[i].push_back(CNamed{lowerCase(entries[k].key), k});
    sortTable(byKey[i]);
  }
  sortTable(byName);
}

const CIniSection* CIniFile::section(const std::string& name) const {
  ++looked;
  const CNamed* s = first(byName, lowerCase(name));
  return s != nullptr ? &all[s->at] : nullptr;
}

const CIniEntry* CIniFile::find(const std::string& sectionName, const std::string& key) const {
  ++looked;
  const CNamed* s = first(byName, lowerCase(sectionName));
  if (s == nullptr) return nullptr;
  const CNamed* e = first(byKey[s->at], lowerCase(key));
  if (e == nullptr) return nullptr;
  const CIniEntry& entry = all[s->at].entries[e->at];
  return entry.hasValue ? &entry : nullptr;
}

}  // namespace cuifctl
