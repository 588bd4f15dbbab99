// The private-profile (INI) reader: one parser on every platform, answering as the Windows reader does
// (value or default cut to the caller's buffer; a null key lists the section's keys, a null section the
// section names, each list entry NUL-terminated and the list ended by a second NUL).
#include "platform/profile.h"


#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "platform/faults.h"

namespace platform {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

// One pair of matching quotes around a value is the writer's way of keeping its white space.
std::string_view unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    return v.substr(1, v.size() - 2);
  }
  return v;
}

/// Reads the file line by line; false when it is not a regular file or cannot be opened or read, so that
/// such a file reads as absent. onLine returns false to stop early.
template <class OnLine>
bool forEachLine(const char* path, OnLine onLine) {
  if (!path || !*path) return false;
  std::error_code ec;
  // A directory or a device would open but never read as a file (a FIFO could block for good).
  if (!std::filesystem::is_regular_file(path, ec) || ec) return false;
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  std::string line;
  bool first = true;
  bool stopped = false;
  char chunk[4096];
  size_t got;
  while (!stopped && (got = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
    for (size_t i = 0; i < got && !stopped; ++i) {
      if (chunk[i] != '\n') {
        line.push_back(chunk[i]);
        continue;
      }
      stopped = !onLine(std::string_view(line), first);
      first = false;
      line.clear();
    }
  }
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return false;
  if (!stopped && !line.empty()) onLine(std::string_view(line), first);
  return true;
}

/// One line, classified. A section header's name runs to the closing bracket (or the end of the line).
struct ParsedLine {
  enum Kind { Other, Section, Pair } kind = Other;
  std::string_view name;
  std::string_view value;
};

ParsedLine parseLine(std::string_view raw, bool firstLine) {
  if (firstLine && raw.substr(0, 3) == "\xEF\xBB\xBF") raw.remove_prefix(3);  // UTF-8 byte order mark
  std::string_view t = trim(raw);
  ParsedLine p;
  if (t.empty() || t.front() == ';') return p;
  if (t.front() == '[') {
    std::string_view inner = t.substr(1);
    size_t close = inner.find(']');
    p.kind = ParsedLine::Section;
    p.name = trim(inner.substr(0, close));
    return p;
  }
  size_t eq = t.find('=');
  if (eq == std::string_view::npos) return p;
  p.kind = ParsedLine::Pair;
  p.name = trim(t.substr(0, eq));
  p.value = unquote(trim(t.substr(eq + 1)));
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

/// Names in the order first seen, each once whatever its letter case (a set, so a file of many keys is
/// not read in quadratic time).
class NameList {
 public:
  /// True when the name was new.
  bool add(std::string_view name) {
    std::string folded(name);
    for (char& c : folded) c = lowerAscii(c);
    if (!seen_.insert(std::move(folded)).second) return false;
    names.emplace_back(name);
    return true;
  }
  std::vector<std::string> names;

 private:
  std::unordered_set<std::string> seen_;
};

/// The keys of the first occurrence of section, each once; false when the file cannot be read. Throws
/// when memory runs out.
bool collectKeys(const char* section, const char* path, NameList& keys) {
  if (injectedFault(Sys::Alloc) != 0) throw std::bad_alloc();  // the list's memory, as a test decides
  bool inSection = false;
  return forEachLine(path, [&](std::string_view raw, bool firstLine) {
    ParsedLine p = parseLine(raw, firstLine);
    if (p.kind == ParsedLine::Section) {
      if (inSection) return false;
      inSection = sameName(p.name, section);
      return true;
    }
    if (p.kind == ParsedLine::Pair && inSection) keys.add(p.name);
    return true;
  });
}

}  // namespace

std::optional<std::vector<std::string>> listProfileKeys(const char* section, const char* path) {
  if (!section) return std::nullopt;
  try {
    NameList keys;
    if (!collectKeys(section, path, keys)) return std::nullopt;
    return std::move(keys.names);
  } catch (...) {
    return std::nullopt;
  }
}

uint32_t getPrivateProfileString(const char* section, const char* key, const char* def, char* out, size_t size,
                                 const char* path) {
  if (!out || size == 0) return 0;
  if (!def) def = "";
  try {
    if (!section) {
      NameList sections;
      forEachLine(path, [&](std::string_view raw, bool firstLine) {
        ParsedLine p = parseLine(raw, firstLine);
        if (p.kind == ParsedLine::Section) sections.add(p.name);
        return true;
      });
      return copyList(sections.names, out, size);
    }

    if (!key) {
      NameList keys;
      return copyList(collectKeys(section, path, keys) ? keys.names : std::vector<std::string>{}, out, size);
    }
    // Only the first occurrence of a section is read; of two equal keys in it the first wins.
    bool inSection = false;
    bool found = false;
    std::string value;
    forEachLine(path, [&](std::string_view raw, bool firstLine) {
      ParsedLine p = parseLine(raw, firstLine);
      if (p.kind == ParsedLine::Section) {
        if (inSection) return false;
        inSection = sameName(p.name, section);
        return true;
      }
      if (p.kind != ParsedLine::Pair || !inSection || !sameName(p.name, key)) return true;
      value.assign(p.value);
      found = true;
      return false;
    });
    return copyOut(found ? std::string_view(value) : std::string_view(def), out, size);
  } catch (...) {
    // Out of memory on an absurd file: it reads as absent.
    return key ? copyOut(def, out, size) : copyList({}, out, size);
  }
}

}  // namespace platform
