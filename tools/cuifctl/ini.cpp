// The tools' view of a definition file over the library's own reader (platform/profile): its rules are
// the library's, and this keeps for each line what the tools report (its number, its value uncut).
#include "ini.h"

#include <filesystem>

#include "platform/profile.h"

namespace cuifctl {

// Reads a definition file through platform::CProfileFile and keeps beside it a copy of each
// section and entry with its line number. parse fills the copies and two tables indexed by line;
// section and find then ask the library's reader and use the line number it gives to reach the
// copy, so the choice among duplicates stays the reader's. A new parse frees the copies that
// earlier pointers led to.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoreCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

// Parsing an empty text gives file a reader at once, so lookups work before any load.
CIniFile::CIniFile() { parse(""); }
CIniFile::~CIniFile() = default;
CIniFile::CIniFile(CIniFile&&) noexcept = default;
CIniFile& CIniFile::operator=(CIniFile&&) noexcept = default;

bool CIniFile::load(const std::string& path, std::string& err, bool recover) {
  std::error_code ec;
  if (std::filesystem::exists(path, ec) && !std::filesystem::is_regular_file(path, ec)) {
    err = path + " is not a regular file";
    return false;
  }
  std::string text;
  if (!platform::readRegularFile(path.c_str(), text)) {
    err = "cannot open " + path;
    return false;
  }
  // Reached only once the whole file is read, so a failed load leaves the earlier reading and its
  // pointers as they were.
  parse(text, recover);
  return true;
}

void CIniFile::parse(const std::string& text, bool recover) {
  file = std::make_unique<platform::CProfileFile>(platform::CProfileFile::FromText{}, text, recover);
  all.clear();
  unclosed.clear();
  atLine.clear();
  sectionAtLine.clear();
  looked = 0;
  size_t lines = 1;
  for (char c : text) lines += c == '\n';
  // For "a\nb" lines is 2 and each table gets 3 slots, so a line number serves as the index
  // directly.
  atLine.assign(lines + 1, nullptr);
  sectionAtLine.assign(lines + 1, -1);
  for (const platform::CProfileUnclosed& u : file->unclosedHeaders()) {
    unclosed.push_back(CIniUnclosed{static_cast<int>(u.line), std::string(u.text)});
  }
  all.reserve(file->sectionCount());
  for (size_t i = 0; i < file->sectionCount(); ++i) {
    const platform::CProfileSection& s = file->sectionAt(i);
    CIniSection section{std::string(s.name), static_cast<int>(s.line), {}};
    section.entries.reserve(s.entries.size());
    for (const platform::CProfileEntry& e : s.entries) {
      // The reader hands a value on up to a NUL byte.
      const size_t nul = e.value.find('\0');
      // Without a NUL, nul is npos and substr keeps the whole value.
      section.entries.push_back(CIniEntry{std::string(e.key), std::string(e.value.substr(0, nul)), static_cast<int>(e.line),
                                          nul != std::string_view::npos, e.hasValue});
    }
    sectionAtLine[s.line] = static_cast<int32_t>(i);
    all.push_back(std::move(section));
  }
  for (const CIniSection& s : all) {
    // These pointers lead into the entries vectors, which must not grow from here on.
    for (const CIniEntry& e : s.entries) atLine[static_cast<size_t>(e.line)] = &e;
  }
}

const CIniSection* CIniFile::section(const std::string& name) const {
  ++looked;
  const platform::CProfileSection* s = file->section(name.c_str());
  return s != nullptr ? &all[static_cast<size_t>(sectionAtLine[s->line])] : nullptr;
}

const CIniEntry* CIniFile::find(const std::string& sectionName, const std::string& key) const {
  ++looked;
  const platform::CProfileEntry* e = file->find(sectionName, key);
  // A key line without "=" counts as absent here, while entryOf still returns its entry.
  return e != nullptr && e->hasValue ? atLine[e->line] : nullptr;
}

const CIniEntry* CIniFile::entryOf(const platform::CProfileEntry* line) const {
  return line != nullptr && line->line < atLine.size() ? atLine[line->line] : nullptr;
}

uint64_t CIniFile::comparisons() const { return file->comparisons(); }

}  // namespace cuifctl
