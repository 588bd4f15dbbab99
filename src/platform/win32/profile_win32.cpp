// The definition-file reader on Windows: the system's own, so that a bare file name is found where
// installations keep it (the Windows directory) and every file reads as the system reads it (UTF-16,
// CR-only line ends and the rest). A loader's many keys are answered from one listing per section where
// the listing shows beyond doubt what the system answers, and asked of the system one by one elsewhere.
#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <vector>

#include "name_table.h"
#include "platform/faults.h"
#include "platform/syscalls_win32.h"
#include "platform/profile.h"

namespace platform {

uint32_t getPrivateProfileString(const char* section, const char* key, const char* def, char* out, size_t size,
                                 const char* path) {
  if (!out || size == 0) return 0;
  const DWORD n = size > UINT_MAX ? UINT_MAX : static_cast<DWORD>(size);
  return platform::sys().getPrivateProfileString(section, key, def, out, n, path);
}

std::string systemProfilePath(const char* path) {
  if (!path) return "";
  // A name with a folder or a drive in it is opened as given, from the current directory when relative.
  if (!*path || std::strpbrk(path, "\\/:")) return path;
  char windows[MAX_PATH];
  const UINT len = platform::sys().getWindowsDirectory(windows, sizeof windows);
  if (len == 0 || len >= sizeof windows) return path;
  return std::string(windows, len) + "\\" + path;
}

bool readRegularFile(const char* path, std::string& out) {
  // A directory does not open this way; a pipe or a device opens but is refused before it is read.
  HANDLE h = platform::sys().openFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = platform::sys().getFileType(h) == FILE_TYPE_DISK;
  char chunk[65536];
  while (ok) {
    DWORD got = 0;
    if (!platform::sys().readFile(h, chunk, sizeof chunk, &got, nullptr)) ok = false;
    if (!ok || got == 0) break;
    out.append(chunk, got);
  }
  platform::sys().closeHandle(h);
  return ok;
}

namespace {

bool isPrintable(wchar_t c) { return c >= 0x20 && c <= 0x7E; }

/// A section or key name the listing can answer for: letters, digits and "_" (the loader's names). Any
/// other is asked of the system, whose matching of it is not told here.
bool plainName(const char* s) {
  if (!s || !*s) return false;
  for (; *s; ++s) {
    const char c = *s;
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

/// A default the system gives back as it is: printable, no trailing blank (the system cuts those), no
/// leading quote (it removes quotes from a default too).
bool plainDefault(const char* d) {
  if (!d || !*d) return true;
  const size_t n = std::strlen(d);
  if (d[0] == '"' || d[0] == '\'' || d[n - 1] == ' ') return false;
  for (size_t i = 0; i < n; ++i) {
    if (!isPrintable(static_cast<unsigned char>(d[i]))) return false;
  }
  return true;
}

uint32_t copyText(std::string_view text, char* out, size_t size) {
  const size_t n = std::min(text.size(), size - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
  return static_cast<uint32_t>(n);
}

// Before Windows 7 a listing stops at 32767 characters: one that ends near there may have been cut short.
constexpr size_t OLD_LISTING_LIMIT = 32767;
constexpr size_t OLD_LISTING_NEAR = 16384;
constexpr DWORD FIRST_LISTING = 1u << 16;        // characters
constexpr DWORD LARGEST_LISTING = 1u << 28;

/// A listing's size that holds the whole section at the first call: a listing has no more characters than
/// the file has bytes (each line gives its trimmed text and one NUL), and the system reads the whole file
/// for every call, so a listing asked again, larger, costs a reading of the file each time.
DWORD listingSizeFor(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  const std::string file = systemProfilePath(path.c_str());
  if (!platform::sys().getFileAttributesEx(file.c_str(), GetFileExInfoStandard, &data)) return FIRST_LISTING;
  const uint64_t bytes = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  if (bytes + 16 >= LARGEST_LISTING) return LARGEST_LISTING;
  return std::max<DWORD>(FIRST_LISTING, static_cast<DWORD>(bytes + 16));
}

}  // namespace

struct CProfileReader::State {
  struct Entry {
    std::string_view name;   // into text; a character outside ASCII as 0x7F
    std::string_view value;
    enum Kind : uint8_t { NoValue, Plain, Other } kind = NoValue;
  };
  struct Listing {
    std::string section;           // as asked
    std::string text;              // the listing, narrowed
    std::vector<Entry> entries;    // file order
    std::vector<uint32_t> plain;   // the entries of plain names, in file order
    CNameTable byName;             // those by name, the first of equal names found
    mutable CNameTable::Cursor cursor;  // where the last name asked was found
    size_t firstUnsure = SIZE_MAX; // the first entry whose name the system might match where this cannot tell
    bool complete = true;          // false: what the listing does not show may still be in the file
    bool batched = false;          // whether lines was made
    bool vouched = false;          // whether every entry shows the system's answer for its key
    std::vector<CProfileEntry> lines;  // the entries as a loader takes them, where vouched
  };

  std::string path;
  uint64_t compared = 0;  // name comparisons, as our reader counts them
  bool failed = false;  // the memory for a listing could not be had: the file reads as absent as a whole
  std::deque<Listing> listings;  // stays where it is: names and answers point into it
  CProfileReaderStats stats;
  std::unique_ptr<CProfileFile> ours;  // the names of a listing cut short

  Listing* listing(const char* section);
  bool read(Listing& l);
};

bool CProfileReader::State::read(Listing& l) {
  std::wstring wsection(l.section.begin(), l.section.end());  // letters, digits and "_" only
  std::wstring wpath;
  // The ANSI code page, as the system's A functions take the name.
  const int wn = ::MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
  if (wn <= 0) return false;
  wpath.resize(static_cast<size_t>(wn));
  ::MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wpath.data(), wn);

  std::vector<wchar_t> buf;
  DWORD size = listingSizeFor(path);
  DWORD n = 0;
  for (;;) {
    buf.assign(size, L'\0');
    ++stats.sectionReads;
    n = platform::sys().getPrivateProfileSection(wsection.c_str(), buf.data(), size, wpath.c_str());
    if (n + 2 < size) break;  // size - 2 says it did not fit (or just did: asked again, larger)
    if (size >= LARGEST_LISTING) throw std::bad_alloc();
    size *= 2;
  }
  if (n >= OLD_LISTING_NEAR && n <= OLD_LISTING_LIMIT) l.complete = false;

  // Narrowed: the trust decisions below look at the wide text, the answers use only plain ASCII from it.
  l.text.resize(n);
  for (DWORD i = 0; i < n; ++i) l.text[i] = buf[i] < 0x80 ? static_cast<char>(buf[i]) : '\x7F';
  for (DWORD i = 0; i < n;) {
    DWORD end = i;
    while (end < n && buf[end] != L'\0') ++end;
    const DWORD len = end - i;
    if (len > 0) {
      DWORD eq = i;
      while (eq < end && buf[eq] != L'=') ++eq;
      Entry e;
      e.name = std::string_view(l.text).substr(i, eq - i);
      bool plainName = !e.name.empty();
      for (DWORD k = i; k < eq; ++k) plainName = plainName && buf[k] > 0x20 && buf[k] <= 0x7E;
      if (eq < end) {
        e.value = std::string_view(l.text).substr(eq + 1, end - eq - 1);
        bool plain = e.value.empty() || (e.value.front() != ' ' && e.value.back() != ' ');
        for (DWORD k = eq + 1; k < end && plain; ++k) plain = isPrintable(buf[k]);
        e.kind = plain ? Entry::Plain : Entry::Other;
      }
      const size_t index = l.entries.size();
      if (plainName) {
        l.plain.push_back(static_cast<uint32_t>(index));
      } else if (!e.name.empty() && e.name.front() != ';' && l.firstUnsure == SIZE_MAX) {
        // A name outside plain ASCII may match a plain one by the system's rules of letter case (or, with
        // blanks at its ends, by its trimming): keys after it are asked of the system.
        l.firstUnsure = index;
      }
      l.entries.push_back(e);
    }
    i = end + 1;
  }
  l.byName.build(l.plain.size(), [&](size_t i) { return l.entries[l.plain[i]].name; }, compared);
  return true;
}

CProfileReader::State::Listing* CProfileReader::State::listing(const char* section) {
  if (failed) return nullptr;
  for (Listing& l : listings) {
    if (sameName(l.section, section)) return &l;
  }
  try {
    Listing& l = listings.emplace_back();
    l.section = section;
    if (read(l)) return &l;
    listings.pop_back();
    return nullptr;
  } catch (...) {
    failed = true;
    return nullptr;
  }
}

const std::vector<CProfileEntry>* CProfileReader::batch(const char* section) const {
  State& s = *state;
  if (s.path.empty() || !plainName(section)) return nullptr;
  State::Listing* l = s.listing(section);
  if (!l) return nullptr;
  if (!l->batched) {
    l->batched = true;
    // Every name plain, the listing whole, and every value one the system gives back as listed: no
    // quotes to take off (the system's cut of a quoted value is its own), nothing outside printable ASCII.
    bool sure = l->complete && l->firstUnsure == SIZE_MAX && l->plain.size() == l->entries.size();
    for (const State::Entry& e : l->entries) {
      if (!sure) break;
      if (e.kind == State::Entry::Other) sure = false;
      if (e.kind == State::Entry::Plain && !e.value.empty() && (e.value.front() == '"' || e.value.front() == '\'')) sure = false;
    }
    if (sure) {
      l->lines.reserve(l->entries.size());
      for (const State::Entry& e : l->entries) l->lines.push_back({e.name, e.value, e.kind != State::Entry::NoValue, 0});
    }
    l->vouched = sure;
  }
  return l->vouched ? &l->lines : nullptr;
}

CProfileReader::CProfileReader(const char* path) : state(std::make_unique<State>()) {
  state->path = path ? path : "";
  // The memory for the listings, as a test decides: once per reading, as our reader asks for its file's.
  state->failed = injectedFault(Sys::Alloc) != 0;
}
CProfileReader::~CProfileReader() = default;

uint32_t CProfileReader::get(const char* section, const char* key, const char* def, char* out, size_t size) const {
  if (!out || size == 0) return 0;
  State& s = *state;
  auto direct = [&] {
    ++s.stats.keyReads;
    return getPrivateProfileString(section, key, def, out, size, s.path.c_str());
  };
  if (s.path.empty() || !plainName(section) || !plainName(key) || !plainDefault(def)) {
    if (s.failed) return copyText(def ? def : "", out, size);
    return direct();
  }
  const State::Listing* l = s.listing(section);
  if (!l) return s.failed ? copyText(def ? def : "", out, size) : direct();
  const std::string_view k(key);
  const size_t at = l->byName.findNear(k, [&](size_t i) { return l->entries[l->plain[i]].name; }, s.compared, l->cursor);
  const size_t found = at == CNameTable::NONE ? SIZE_MAX : l->plain[at];
  if (l->firstUnsure < found) return direct();
  const std::string_view absent = def ? def : "";
  if (found == SIZE_MAX) return l->complete ? copyText(absent, out, size) : direct();
  if (!l->complete && found + 1 == l->entries.size()) return direct();  // perhaps cut short
  const State::Entry& e = l->entries[found];
  if (e.kind == State::Entry::NoValue) return copyText(absent, out, size);  // hides a later one
  if (e.kind != State::Entry::Plain) return direct();
  const std::string_view v = e.value;
  if (!v.empty() && (v.front() == '"' || v.front() == '\'')) {
    // One pair of quotes goes; where the inside would not fit the system's cut is its own.
    if (v.size() >= 2 && v.back() == v.front() && v.size() <= size) return copyText(v.substr(1, v.size() - 2), out, size);
    return direct();
  }
  return copyText(v, out, size);
}

std::vector<std::string_view> CProfileReader::keyNames(const char* section) const {
  State& s = *state;
  std::vector<std::string_view> names;
  if (!plainName(section)) return names;
  const State::Listing* l = s.listing(section);
  if (!l) return names;
  for (const State::Entry& e : l->entries) names.push_back(e.name);
  if (!l->complete) {
    // Keys past a cut: our reader's names of the file the system reads.
    if (!s.ours) s.ours = std::make_unique<CProfileFile>(s.path.c_str());
    for (const CProfileEntry& e : s.ours->entries(section)) names.push_back(e.key);
  }
  return names;
}

const CProfileReaderStats& CProfileReader::stats() const { return state->stats; }

}  // namespace platform
