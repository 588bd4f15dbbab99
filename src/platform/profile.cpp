// Our private-profile (INI) reader, the library's wherever the system has none, answering as the Windows
// reader does (value or default cut to the caller's buffer; a null key lists the section's keys, a null
// section the section names, each list entry NUL-terminated and the list ended by a second NUL). A file is
// read and parsed once into tables of names, so a loader asking thousands of keys costs one pass over it.
#include "platform/profile.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/faults.h"
#include "name_table.h"

namespace platform {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  if (!s.empty() && !isBlank(s.front()) && !isBlank(s.back())) return s;  // most names and values
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// One pair of matching quotes around a value is the writer's way of keeping its white space.
std::string_view unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    return v.substr(1, v.size() - 2);
  }
  return v;
}

/// One line, classified. A section header's name runs to its last closing bracket; a line that opens a
/// bracket and never closes it is no header and is skipped (Unclosed). A line without "=" names a key that
/// has no value: looking it up gives the default, and it is not listed.
struct ParsedLine {
  enum Kind { Other, Section, Unclosed, Pair } kind = Other;
  std::string_view name;
  std::string_view value;
  bool hasValue = false;
};

ParsedLine parseLine(std::string_view raw, bool firstLine) {
  if (firstLine && raw.substr(0, 3) == "\xEF\xBB\xBF") raw.remove_prefix(3);  // UTF-8 byte order mark
  std::string_view t = trim(raw);
  ParsedLine p;
  if (t.empty() || t.front() == ';') return p;
  if (t.front() == '[') {
    std::string_view inner = t.substr(1);
    size_t close = inner.rfind(']');
    if (close == std::string_view::npos) {
      p.kind = ParsedLine::Unclosed;
      p.name = t;
      return p;
    }
    p.kind = ParsedLine::Section;
    p.name = trim(inner.substr(0, close));
    return p;
  }
  size_t eq = t.find('=');
  p.kind = ParsedLine::Pair;
  if (eq == std::string_view::npos) {
    p.name = t;
    return p;
  }
  p.name = trim(t.substr(0, eq));
  p.value = unquote(trim(t.substr(eq + 1)));
  p.hasValue = true;
  return p;
}

uint32_t copyOut(std::string_view text, char* out, size_t size) {
  size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
  return static_cast<uint32_t>(n);
}

/// Writes names as a double-NUL-terminated list; when it does not fit, the last name is cut and the
/// result is size - 2, as the Windows reader answers.
uint32_t copyList(const std::vector<std::string>& names, char* out, size_t size) {
  if (size < 2) {
    out[0] = '\0';
    return 0;
  }
  size_t pos = 0;
  for (const std::string& name : names) {
    if (pos + name.size() + 2 <= size) {  // the name, its NUL and the list's final NUL
      std::memcpy(out + pos, name.data(), name.size());
      pos += name.size();
      out[pos++] = '\0';
      continue;
    }
    size_t start = pos < size - 2 ? pos : size - 2;
    size_t room = size - 2 - start;
    std::memcpy(out + start, name.data(), room < name.size() ? room : name.size());
    out[size - 2] = '\0';
    out[size - 1] = '\0';
    return static_cast<uint32_t>(size - 2);
  }
  out[pos] = '\0';
  if (pos == 0) out[1] = '\0';
  return static_cast<uint32_t>(pos);
}

}  // namespace

struct CProfileFile::Contents {
  struct Section : CProfileSection {
    mutable CNameTable keys;      // entries by key name, made when the section is first asked by key
    mutable bool indexed = false;
  };
  std::string text;                       // the file; every name and value points into it
  std::vector<Section> sections;          // every header, a repeated one again, in file order
  CNameTable byName;                      // sections by name: the first occurrence of each is the one read
  std::vector<std::string_view> headers;  // every header's name, in file order
  std::vector<CProfileUnclosed> unclosed;
  mutable uint64_t compared = 0;

  // One pass over the lines, then a table of the sections; a section's table of keys is made when a key
  // is first asked of it (a loader that takes the lines in one pass never needs it). The work per line
  // stays the same however many lines there are, and no choice of names makes it more than n log n.
  void parse(bool recover) {
    std::string_view rest(text);
    bool first = true;
    uint32_t lineNo = 0;
    while (!rest.empty()) {
      size_t end = rest.find('\n');
      // A last line without a line end counts; the empty rest after a final line end is no line.
      std::string_view raw = rest.substr(0, end);
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
      ++lineNo;
      ParsedLine p = parseLine(raw, first);
      first = false;
      if (p.kind == ParsedLine::Unclosed) {
        unclosed.push_back({lineNo, p.name});
        if (!recover) continue;
        p.kind = ParsedLine::Section;
        p.name = trim(p.name.substr(1));
      }
      if (p.kind == ParsedLine::Section) {
        if (!p.name.empty()) headers.push_back(p.name);
        Section s;
        s.name = p.name;
        s.line = lineNo;
        sections.push_back(std::move(s));
      } else if (p.kind == ParsedLine::Pair && !sections.empty()) {
        std::vector<CProfileEntry>& e = sections.back().entries;
        // A large section takes room for the rest of the file at once rather than being copied as it
        // doubles: a line of a definition file is some 20 bytes or more, and room not used is never touched.
        if (e.size() == e.capacity() && e.size() >= 256) e.reserve(e.size() + rest.size() / 16 + 1);
        e.push_back({p.name, p.value, p.hasValue, lineNo});
      }
    }
    byName.build(sections.size(), [&](size_t i) { return sections[i].name; }, compared);
  }

  const Section* find(std::string_view name) const {
    if (lastFound && sameName(lastFound->name, name)) return lastFound;  // a loader asks one section at a time
    const size_t i = byName.find(name, [&](size_t k) { return sections[k].name; }, compared);
    if (i == CNameTable::NONE) return nullptr;
    return lastFound = &sections[i];
  }
  mutable const Section* lastFound = nullptr;

  /// The first pair of that key in the section, in file order.
  const CProfileEntry* findKey(const Section& s, std::string_view key) const {
    if (!s.indexed) {
      const std::vector<CProfileEntry>& e = s.entries;
      s.keys.build(e.size(), [&](size_t i) { return e[i].key; }, compared);
      s.indexed = true;
    }
    if (&s != lastSection) {
      lastSection = &s;
      cursor = {};
    }
    const size_t i = s.keys.findNear(key, [&](size_t k) { return s.entries[k].key; }, compared, cursor);
    return i == CNameTable::NONE ? nullptr : &s.entries[i];
  }
  mutable const Section* lastSection = nullptr;
  mutable CNameTable::Cursor cursor;  // where the last key of lastSection was found
};

CProfileFile::CProfileFile(const char* path, ProfilePath where) {
  try {
    if (injectedFault(Sys::Alloc) != 0) throw std::bad_alloc();  // the file's memory, as a test decides
    auto c = std::make_unique<Contents>();
    std::string found;
    if (path && where == ProfilePath::AsTheSystemTakesIt) {
      found = systemProfilePath(path);
      path = found.c_str();
    }
    if (!path || !*path || !readRegularFile(path, c->text)) return;
    c->parse(false);
    contents = std::move(c);
  } catch (...) {
    // Out of memory on an absurd file: it reads as absent.
    contents.reset();
  }
}

CProfileFile::CProfileFile(FromText, std::string text, bool recover) {
  try {
    if (injectedFault(Sys::Alloc) != 0) throw std::bad_alloc();
    auto c = std::make_unique<Contents>();
    c->text = std::move(text);
    c->parse(recover);
    contents = std::move(c);
  } catch (...) {
    contents.reset();
  }
}

CProfileFile::~CProfileFile() = default;

bool CProfileFile::readable() const { return contents != nullptr; }

uint32_t CProfileFile::get(const char* section, const char* key, const char* def, char* out, size_t size) const {
  if (!out || size == 0) return 0;
  if (!def) def = "";
  try {
    if (!section) {
      // Every header is listed, a repeated one again, as the Windows reader lists them.
      std::vector<std::string> names;
      if (contents) {
        for (std::string_view h : contents->headers) names.emplace_back(h);
      }
      return copyList(names, out, size);
    }
    const Contents::Section* s = contents ? contents->find(section) : nullptr;
    if (!key) {
      // Every key with a value, a repeated one again, as with the sections.
      std::vector<std::string> names;
      if (s) {
        for (const CProfileEntry& e : s->entries) {
          if (e.hasValue && !e.key.empty()) names.emplace_back(e.key);
        }
      }
      // No key to list (no such section, or no file) gives the default, as the Windows reader does.
      return names.empty() ? copyOut(def, out, size) : copyList(names, out, size);
    }
    // Of two equal keys the first wins; one without a value gives the default, and hides a later one.
    const CProfileEntry* e = s ? contents->findKey(*s, key) : nullptr;
    return copyOut(e && e->hasValue ? e->value : std::string_view(def), out, size);
  } catch (...) {
    return key ? copyOut(def, out, size) : copyList({}, out, size);
  }
}

const std::vector<CProfileEntry>& CProfileFile::entries(const char* section) const {
  static const std::vector<CProfileEntry> none;
  const Contents::Section* s = contents && section ? contents->find(section) : nullptr;
  return s ? s->entries : none;
}

const std::vector<CProfileEntry>* CProfileFile::batch(const char* section) const { return &entries(section); }

std::vector<std::string_view> CProfileFile::keyNames(const char* section) const {
  std::vector<std::string_view> names;
  for (const CProfileEntry& e : entries(section)) names.push_back(e.key);
  return names;
}

const CProfileSection* CProfileFile::section(const char* name) const {
  return contents && name ? contents->find(name) : nullptr;
}

const CProfileEntry* CProfileFile::find(std::string_view section, std::string_view key) const {
  const Contents::Section* s = contents ? contents->find(section) : nullptr;
  return s ? contents->findKey(*s, key) : nullptr;
}

size_t CProfileFile::sectionCount() const { return contents ? contents->sections.size() : 0; }

const CProfileSection& CProfileFile::sectionAt(size_t i) const { return contents->sections.at(i); }

const std::vector<CProfileUnclosed>& CProfileFile::unclosedHeaders() const {
  static const std::vector<CProfileUnclosed> none;
  return contents ? contents->unclosed : none;
}

uint64_t CProfileFile::comparisons() const { return contents ? contents->compared : 0; }

uint32_t readProfileString(const char* section, const char* key, const char* def, char* out, size_t size,
                           const char* path) {
  return CProfileFile(path, ProfilePath::AsGiven).get(section, key, def, out, size);
}

}  // namespace platform
