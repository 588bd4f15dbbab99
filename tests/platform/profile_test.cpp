// The INI reader: the Windows reader's answers (value or default cut to the buffer, key and section
// lists) and this reader's own parsing rules.
#include <gtest/gtest.h>
#if defined(_WIN32)
#include <windows.h>
#endif
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cmath>
#include <cstring>
#include <future>
#include <thread>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "commands/definition_fixtures.h"
#include "platform/faults.h"
#include "platform/profile.h"
#include "support/support.h"

namespace {

struct Answer {
  std::string text;
  uint32_t count;
};

using Reader = uint32_t (*)(const char*, const char*, const char*, char*, size_t, const char*);

// Our reader, the library's everywhere but Windows; on Windows the system's is held against it below.
Answer readValue(const char* section, const char* key, const std::string& path, size_t size = 64,
                 const char* def = "DEF", Reader reader = platform::readProfileString) {
  std::vector<char> buf(size + 1, 'X');  // one guard byte past the buffer
  uint32_t n = reader(section, key, def, buf.data(), size, path.c_str());
  EXPECT_EQ(buf[size], 'X') << "wrote past the buffer";
  return {std::string(buf.data()), n};
}

struct Case {
  const char* what;
  const char* file;
  const char* section;
  const char* key;
  const char* expected;
};

const Case CASES[] = {
    {"plain value", "[S]\nk=v\n", "S", "k", "v"},
    {"section and key names ignore letter case", "[TaRgEt]\nNaMe=Korvan\n", "target", "NAME", "Korvan"},
    {"value keeps its letter case", "[S]\nk=MiXeD\n", "S", "k", "MiXeD"},
    {"white space around names and values", "  [ S ]  \n  k \t=  v w  \n", "S", "k", "v w"},
    {"double quotes removed", "[S]\nk=\"  spaced  \"\n", "S", "k", "  spaced  "},
    {"single quotes removed", "[S]\nk='v'\n", "S", "k", "v"},
    {"only one pair of quotes", "[S]\nk=\"\"v\"\"\n", "S", "k", "\"v\""},
    {"unmatched quotes kept", "[S]\nk=\"v'\n", "S", "k", "\"v'"},
    {"a lone quote kept", "[S]\nk=\"\n", "S", "k", "\""},
    {"comment line", "[S]\n;k=commented\nk=real\n", "S", "k", "real"},
    {"indented comment line", "[S]\n   ; k=commented\n", "S", "k", "DEF"},
    {"line without = is a key without value", "[S]\nj\nk=v\n", "S", "k", "v"},
    {"a key without value gives the default and hides a later one", "[S]\nk\nk=v\n", "S", "k", "DEF"},
    {"first of two equal keys wins", "[S]\nk=first\nK=second\n", "S", "k", "first"},
    {"only the first occurrence of a section is read", "[S]\na=1\n[T]\n[s]\nk=late\n", "S", "k", "DEF"},
    {"first occurrence wins over a later one", "[S]\nk=early\n[S]\nk=late\n", "S", "k", "early"},
    {"CRLF line ends", "[S]\r\nk=v\r\nj=w\r\n", "S", "j", "w"},
    {"last line without a line end", "[S]\nk=v", "S", "k", "v"},
    {"empty value is present", "[S]\nk=\n", "S", "k", ""},
    {"equals sign inside the value", "[S]\nk=a=b\n", "S", "k", "a=b"},
    {"semicolon inside the value is kept", "[S]\nk=a ; b\n", "S", "k", "a ; b"},
    {"absent key", "[S]\nj=v\n", "S", "k", "DEF"},
    {"absent section", "[T]\nk=v\n", "S", "k", "DEF"},
    {"key before any section belongs to none", "k=v\n[S]\n", "S", "k", "DEF"},
    {"key in another section", "[T]\nk=t\n[S]\nk=s\n", "S", "k", "s"},
    {"header without closing bracket is no header", "[S\nk=v\n", "S", "k", "DEF"},
    {"keys after a broken header stay in the section before", "[S]\n[T\nk=v\n", "S", "k", "v"},
    {"header name runs to the last bracket", "[a]b]\nk=v\n", "a]b", "k", "v"},
    {"UTF-8 byte order mark", "\xEF\xBB\xBF[S]\nk=v\n", "S", "k", "v"},
    {"empty file", "", "S", "k", "DEF"},
};

TEST(ProfileReader, ParsingRules) {
  std::string dir = testsupport::tempDir();
  for (const Case& c : CASES) {
    std::string path = testsupport::writeFile(dir, "case.ini", c.file);
    Answer a = readValue(c.section, c.key, path);
    EXPECT_EQ(a.text, c.expected) << c.what;
    EXPECT_EQ(a.count, a.text.size()) << c.what;
  }
}

// One reading answers every question of the table as a fresh read does, also when asked again and in
// another order.
TEST(ProfileReader, OneReadingGivesTheSameAnswers) {
  std::string dir = testsupport::tempDir();
  for (const Case& c : CASES) {
    std::string path = testsupport::writeFile(dir, "case.ini", c.file);
    platform::CProfileFile file(path.c_str());
    std::filesystem::remove(path);  // answers come from the reading, not from the file
    for (int round = 0; round < 2; ++round) {
      char buf[64];
      uint32_t n = file.get(c.section, c.key, "DEF", buf, sizeof buf);
      EXPECT_STREQ(buf, c.expected) << c.what;
      EXPECT_EQ(n, std::string(c.expected).size()) << c.what;
      EXPECT_EQ(file.get(c.section, "never-a-key", "DEF", buf, sizeof buf), 3u) << c.what;
    }
  }
  platform::CProfileFile missing((dir + "/missing.ini").c_str());
  char buf[8];
  EXPECT_EQ(missing.get("S", "k", "DEF", buf, sizeof buf), 3u);
  EXPECT_STREQ(buf, "DEF");
  EXPECT_TRUE(missing.entries("S").empty());
}

#if defined(_WIN32)
// The system's reader (the library's on Windows) gives our answers, case by case.
TEST(ProfileReader, SystemReaderAgreesOnEveryCase) {
  std::string dir = testsupport::tempDir();
  for (const Case& c : CASES) {
    std::string path = testsupport::writeFile(dir, "case.ini", c.file);
    Answer ours = readValue(c.section, c.key, path);
    Answer system = readValue(c.section, c.key, path, 64, "DEF", platform::getPrivateProfileString);
    EXPECT_EQ(system.text, ours.text) << c.what;
    EXPECT_EQ(system.count, ours.count) << c.what;
  }
}
#endif

#if defined(_WIN32)
// The library's reader on Windows answers from one listing per section what the system answers key by
// key: held against a direct GetPrivateProfileStringA for every case of the table and every key of the
// fixtures (UTF-16, CR-only line ends, a DOS end-of-file byte, keys without "=", repeats, quotes, long
// values, names outside ASCII, sections near and beyond the old listing limit, many sections).
TEST(ProfileReader, OneListingPerSectionAnswersAsTheSystemKeyByKey) {
  std::string dir = testsupport::tempDir();
  std::vector<fixtures::CReaderFixture> files = fixtures::readerFixtures();
  for (const Case& c : CASES) files.push_back({c.what, c.file, {{c.section, c.key}, {c.section, "never"}}});
  int n = 0;
  for (const fixtures::CReaderFixture& f : files) {
    SCOPED_TRACE(f.what);
    const std::string path = testsupport::writeFile(dir, "fixture" + std::to_string(n++) + ".ini", f.text);
    platform::CProfileReader reader(path.c_str());
    for (const auto& [section, key] : f.keys) {
      for (size_t size : {size_t{64}, size_t{8}}) {
        char ours[64];
        char system[64];
        std::memset(ours, 'X', sizeof ours);
        std::memset(system, 'X', sizeof system);
        const uint32_t a = reader.get(section.c_str(), key.c_str(), "__failed__", ours, size);
        const uint32_t b = ::GetPrivateProfileStringA(section.c_str(), key.c_str(), "__failed__", system,
                                                      static_cast<DWORD>(size), path.c_str());
        EXPECT_EQ(std::string(ours), std::string(system)) << section << "/" << key << " in " << size;
        EXPECT_EQ(a, b) << section << "/" << key << " in " << size;
      }
    }
  }
}

// The listing does the work: a file of 10000 commands is answered by three listings (TARGET, LINK,
// COMMANDS), each asked once, and no key asked on its own; a name outside ASCII at the top hands the keys after it to the
// system, one by one.
TEST(ProfileReader, ListingsAnswerAPlainFileWithoutAskingKeyByKey) {
  std::string text = "[TARGET]\nname=Big\nvid=none\npid=none\ncmd_cnt=10000\n[COMMANDS]\n";
  for (int i = 0; i < 10000; ++i) {
    char p[32];
    std::snprintf(p, sizeof p, "cmd_%03d_", i);
    text += std::string(p) + "name=\"N" + std::to_string(i) + "\"\n" + p + "id=" + std::to_string(i + 1) + "\n";
  }
  const std::string dir = testsupport::tempDir();
  const std::string path = testsupport::writeFile(dir, "big.ini", text);
  platform::CProfileReader reader(path.c_str());
  char buf[64];
  reader.get("TARGET", "name", "__failed__", buf, sizeof buf);
  reader.get("LINK", "pacing", "__failed__", buf, sizeof buf);
  for (int i = 0; i < 10000; ++i) {
    char key[32];
    std::snprintf(key, sizeof key, "cmd_%03d_name", i);
    reader.get("COMMANDS", key, "__failed__", buf, sizeof buf);
    ASSERT_STREQ(buf, ("N" + std::to_string(i)).c_str());
  }
  EXPECT_EQ(reader.keyNames("COMMANDS").size(), 20000u);
  // One listing per section: the first one has room for the whole file (each listing asked again, larger,
  // is another reading of the file by the system).
  EXPECT_EQ(reader.stats().sectionReads, 3u);
  EXPECT_EQ(reader.stats().keyReads, 0u);

  const std::string unsure = testsupport::writeFile(dir, "unsure.ini", "[S]\nn\xC4me=1\nk=2\n");
  platform::CProfileReader other(unsure.c_str());
  other.get("S", "k", "__failed__", buf, sizeof buf);
  EXPECT_STREQ(buf, "2");
  EXPECT_EQ(other.stats().keyReads, 1u);
}
#endif

TEST(ProfileReader, ValueAndDefaultAreCutToTheBuffer) {
  std::string dir = testsupport::tempDir();
  std::string seventy(70, 'a');
  for (int i = 0; i < 70; ++i) seventy[i] = static_cast<char>('0' + i % 10);
  std::string path = testsupport::writeFile(dir, "long.ini", "[S]\nk=" + seventy + "\n");

  Answer a = readValue("S", "k", path);
  EXPECT_EQ(a.text, seventy.substr(0, 63));
  EXPECT_EQ(a.count, 63u);

  Answer d = readValue("S", "absent", path, 4, "__failed__");
  EXPECT_EQ(d.text, "__f");
  EXPECT_EQ(d.count, 3u);

  Answer one = readValue("S", "k", path, 1);
  EXPECT_EQ(one.text, "");
  EXPECT_EQ(one.count, 0u);

  char untouched = 'Z';
  EXPECT_EQ(platform::getPrivateProfileString("S", "k", "DEF", &untouched, 0, path.c_str()), 0u);
  EXPECT_EQ(untouched, 'Z');

  Answer nullDefault = readValue("S", "absent", path, 64, nullptr);
  EXPECT_EQ(nullDefault.text, "");
}

TEST(ProfileReader, UnreadableFilesReadAsAbsent) {
  std::string dir = testsupport::tempDir();
  EXPECT_EQ(readValue("S", "k", dir + "/missing.ini").text, "DEF");
  EXPECT_EQ(readValue("S", "k", dir).text, "DEF") << "a directory";
  EXPECT_EQ(readValue("S", "k", "").text, "DEF");
  char buf[8];
  EXPECT_EQ(platform::readProfileString("S", "k", "DEF", buf, sizeof buf, nullptr), 3u);
  EXPECT_STREQ(buf, "DEF");

#if !defined(_WIN32)  // Windows has no FIFO in its file system
  std::string fifo = dir + "/fifo.ini";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(readValue("S", "k", fifo).text, "DEF") << "a FIFO must not block the reader";
#endif
}

#if !defined(_WIN32)  // Windows has no FIFO in its file system
// The name turns from a regular file into a FIFO and back while it is read: whatever the name shows at the
// moment of the open, the reading ends (a check of the name before opening it once left the open waiting
// on a FIFO put there in between, about 1 read in 300).
TEST(ProfileReader, AFifoSwappedInIsNeverWaitedOn) {
  const std::string dir = testsupport::tempDir();
  const std::string regular = testsupport::writeFile(dir, "regular.ini", "[S]\nk=v\n");
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string path = dir + "/defs.ini";
  const std::string next = dir + "/next";
  ASSERT_EQ(symlink(regular.c_str(), path.c_str()), 0);

  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    for (bool toFifo = true; !stop.load(); toFifo = !toFifo) {
      ::unlink(next.c_str());
      if (symlink(toFifo ? fifo.c_str() : regular.c_str(), next.c_str()) == 0) ::rename(next.c_str(), path.c_str());
    }
  });
  auto reads = std::async(std::launch::async, [&] {
    int asRegular = 0;
    for (int i = 0; i < 3000; ++i) {
      char buf[8];
      platform::readProfileString("S", "k", "DEF", buf, sizeof buf, path.c_str());
      asRegular += std::strcmp(buf, "v") == 0;
    }
    return asRegular;
  });
  // A reading stuck on the FIFO is let go by a writer, so that the failure is told rather than hung.
  const bool ended = reads.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  stop = true;
  swapper.join();
  if (!ended) {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  const int asRegular = reads.get();
  EXPECT_TRUE(ended) << "a reading waited on the FIFO";
  EXPECT_GT(asRegular, 0);
}
#endif

#if !defined(_WIN32)  // permission bits; Windows has access lists instead
TEST(ProfileReader, FileWithoutReadPermissionReadsAsAbsent) {
  std::string dir = testsupport::tempDir();
  std::string locked = testsupport::writeFile(dir, "locked.ini", "[S]\nk=v\n");
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  if (access(locked.c_str(), R_OK) == 0) {
    GTEST_SKIP() << "running with permission to read any file; the no-permission case cannot be made";
  }
  EXPECT_EQ(readValue("S", "k", locked).text, "DEF");
}
#endif

#if defined(_WIN32)
// The library's reader on Windows looks for a bare file name where installations keep it.
TEST(ProfileReader, SystemReaderFindsABareNameInTheWindowsDirectory) {
  char windows[MAX_PATH];
  UINT len = ::GetWindowsDirectoryA(windows, sizeof windows);
  ASSERT_GT(len, 0u);
  const std::string name = "cuif-profile-test-" + std::to_string(::GetCurrentProcessId()) + ".ini";
  const std::string inWindows = std::string(windows, len) + "\\" + name;
  {
    std::ofstream f(inWindows, std::ios::binary);
    f << "[S]\nk=windows\n";
    ASSERT_TRUE(f) << "cannot write " << inWindows;
  }
  std::string dir = testsupport::tempDir();
  testsupport::writeFile(dir, name, "[S]\nk=here\n");
  std::filesystem::current_path(dir);
  EXPECT_EQ(readValue("S", "k", name, 64, "DEF", platform::getPrivateProfileString).text, "windows");
  EXPECT_EQ(readValue("S", "k", name).text, "here") << "ours takes it from the current directory";
  // The loader's one reading looks where the system's reader looks, unless told to take the name as given.
  char buf[16];
  platform::CProfileFile(name.c_str()).get("S", "k", "DEF", buf, sizeof buf);
  EXPECT_STREQ(buf, "windows");
  platform::CProfileFile(name.c_str(), platform::ProfilePath::AsGiven).get("S", "k", "DEF", buf, sizeof buf);
  EXPECT_STREQ(buf, "here");
  std::filesystem::remove(inWindows);
}
#endif

TEST(ProfileReader, RelativePathIsRelativeToTheCurrentDirectory) {
  std::string dir = testsupport::tempDir();
  testsupport::writeFile(dir, "rel.ini", "[S]\nk=here\n");
  std::filesystem::create_directory(dir + "/sub");
  testsupport::writeFile(dir + "/sub", "rel.ini", "[S]\nk=below\n");
  std::filesystem::current_path(dir);
  EXPECT_EQ(readValue("S", "k", "rel.ini").text, "here");
  EXPECT_EQ(readValue("S", "k", "sub/rel.ini").text, "below");
}

std::vector<std::string> splitList(const char* buf) {
  std::vector<std::string> out;
  for (const char* p = buf; *p; p += std::string(p).size() + 1) out.emplace_back(p);
  return out;
}

// A null key lists the section's keys, a null section the section names: every one as written, a
// repeated one again.
TEST(ProfileReader, NullKeyListsKeysAndNullSectionListsSections) {
  std::string dir = testsupport::tempDir();
  std::string path = testsupport::writeFile(
      dir, "list.ini", "[A]\nalpha=1\n;c=2\nbeta = 2\nALPHA=3\nbare\n[B]\ngamma=3\n[a]\nlate=4\n");
  std::vector<std::pair<const char*, Reader>> readers = {{"ours", platform::readProfileString}};
#if defined(_WIN32)
  readers.push_back({"the system's", platform::getPrivateProfileString});
#endif
  for (auto& [name, reader] : readers) {
    SCOPED_TRACE(name);
    char buf[64];
    uint32_t n = reader("a", nullptr, "DEF", buf, sizeof buf, path.c_str());
    EXPECT_EQ(splitList(buf), (std::vector<std::string>{"alpha", "beta", "ALPHA"})) << "a key without value is not listed";
    EXPECT_EQ(n, 17u);  // "alpha\0beta\0ALPHA\0"

    n = reader(nullptr, nullptr, "DEF", buf, sizeof buf, path.c_str());
    EXPECT_EQ(splitList(buf), (std::vector<std::string>{"A", "B", "a"}));
    EXPECT_EQ(n, 6u);

    // Too small: the last name is cut, the list ends with two NULs and the answer is size - 2.
    char small[9];
    std::memset(small, 'X', sizeof small);
    n = reader("A", nullptr, "DEF", small, sizeof small, path.c_str());
    EXPECT_EQ(n, 7u);
    // Wine's reader leaves the last byte as it was, where Windows documents the second NUL; ours writes it.
    const size_t checked = reader == platform::readProfileString ? 9 : 8;
    EXPECT_EQ(std::string(small, checked), std::string("alpha\0b\0\0", checked));

    // Nothing to list: the default.
    n = reader("missing", nullptr, "DEF", buf, sizeof buf, path.c_str());
    EXPECT_EQ(n, 3u);
    EXPECT_STREQ(buf, "DEF");
    n = reader("A", nullptr, "DEF", buf, sizeof buf, (dir + "/none.ini").c_str());
    EXPECT_EQ(n, 3u);
    EXPECT_STREQ(buf, "DEF");
    n = reader("missing", nullptr, "", buf, sizeof buf, path.c_str());
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(buf[0], '\0');
  }

  // Entries: every line of the first occurrence, repeated keys and a key without a value too.
  platform::CProfileFile file(path.c_str());
  std::vector<std::string> lines;
  for (const platform::CProfileEntry& e : file.entries("a")) {
    lines.push_back(std::string(e.key) + (e.hasValue ? "=" + std::string(e.value) : ""));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"alpha=1", "beta=2", "ALPHA=3", "bare"}));
  EXPECT_EQ(file.entries("B").size(), 1u);
  EXPECT_TRUE(file.entries("missing").empty());
  EXPECT_TRUE(file.entries(nullptr).empty());
}

// A file whose memory cannot be had reads as absent as a whole, never as part of itself.
TEST(ProfileReader, FileThatCannotBeTakenInReadsAsAbsent) {
  std::string path = testsupport::writeFile(testsupport::tempDir(), "list.ini", "[A]\nalpha=1\nbeta=2\n");
  platform::CScopedFaultTable faults;
  faults.failNext(platform::Sys::Alloc, ENOMEM);
  platform::CProfileFile failed(path.c_str());
  char buf[64] = "x";
  EXPECT_EQ(failed.get("A", "alpha", "DEF", buf, sizeof buf), 3u);
  EXPECT_STREQ(buf, "DEF");
  EXPECT_TRUE(failed.entries("A").empty());
  platform::CProfileFile read(path.c_str());
  EXPECT_EQ(read.entries("A").size(), 2u);
}

// Many sections, some of them repeated, are read in n log n name comparisons (a scan of the sections read
// so far for each new header once took 19 s for 100,000), and each answers as the first of its name.
TEST(ProfileReader, ManySectionsAreReadInNLogNWork) {
  constexpr int SECTIONS = 100000;
  std::string text;
  for (int i = 0; i < SECTIONS; ++i) {
    text += "[s" + std::to_string(i) + "]\nk=" + std::to_string(i) + "\n";
    if (i % 1000 == 999) text += "[S" + std::to_string(i - 500) + "]\nk=late\n";  // a repeat: never read
  }
  const std::string path = testsupport::writeFile(testsupport::tempDir(), "sections.ini", text);
  platform::CProfileFile file(path.c_str());
  for (int i : {0, 499, 500, 77777, SECTIONS - 1}) {
    char buf[16];
    file.get(("s" + std::to_string(i)).c_str(), "k", "DEF", buf, sizeof buf);
    EXPECT_STREQ(buf, std::to_string(i).c_str()) << i;
  }
  const double lines = 2.0 * (SECTIONS + SECTIONS / 1000);
  EXPECT_LT(static_cast<double>(file.comparisons()), 8.0 * lines * std::log2(lines));
}

// The keys of a large section are found in flat work each, whatever the order they are asked in: in the
// file's order (a loader's) about one comparison per key, in any other order a few (sorting the keys made
// 25 per key here, and searching them 20 more).
TEST(ProfileReader, ManyKeysAreFoundInFlatWork) {
  constexpr int KEYS = 200000;
  std::string text = "[S]\n";
  for (int i = 0; i < KEYS; ++i) text += "Key" + std::to_string(i) + "=v" + std::to_string(i) + "\n";
  const std::string path = testsupport::writeFile(testsupport::tempDir(), "flat.ini", text);
  std::vector<int> order(KEYS);
  for (int i = 0; i < KEYS; ++i) order[i] = i;
  std::vector<int> shuffled = order;
  for (int i = KEYS - 1; i > 0; --i) std::swap(shuffled[i], shuffled[(i * 7919u + 13u) % static_cast<unsigned>(i + 1)]);
  for (const auto& [what, keys, most] : {std::tuple{"file order", &order, 2.0}, std::tuple{"shuffled", &shuffled, 4.0}}) {
    platform::CProfileFile file(path.c_str());
    const uint64_t read = file.comparisons();
    EXPECT_LT(static_cast<double>(read), 2.0 * KEYS) << "reading the file";
    char buf[16];
    for (int i : *keys) {
      file.get("S", ("key" + std::to_string(i)).c_str(), "DEF", buf, sizeof buf);
      ASSERT_STREQ(buf, ("v" + std::to_string(i)).c_str()) << what;
    }
    EXPECT_LT(static_cast<double>(file.comparisons() - read), most * KEYS) << what;
  }
}

// A key asked after its neighbours is still the first of its name: a later equal key next to the last
// one found is passed over, and a key without a value there still hides the later one.
TEST(ProfileReader, AKeyNearTheLastOneFoundIsTheFirstOfItsName) {
  std::string text = "[S]\nhidden\n";
  for (int i = 0; i < 40; ++i) text += "k" + std::to_string(i) + "=v" + std::to_string(i) + "\n";
  text += "K3=late\nk39=late\nHIDDEN=late\n";
  const std::string path = testsupport::writeFile(testsupport::tempDir(), "near.ini", text);
  platform::CProfileFile file(path.c_str());
  char buf[16];
  for (const char* key : {"k38", "k39", "k3", "k39", "hidden", "k3", "K0", "hidden"}) {
    file.get("S", key, "DEF", buf, sizeof buf);
    EXPECT_EQ(std::string(buf), readValue("S", key, path, sizeof buf).text) << key;
  }
  file.get("S", "k3", "DEF", buf, sizeof buf);
  EXPECT_STREQ(buf, "v3");
  file.get("S", "hidden", "DEF", buf, sizeof buf);
  EXPECT_STREQ(buf, "DEF");
}

// Many distinct keys list in linear time (the de-duplication is not a scan of the list so far).
TEST(ProfileReader, ManyKeysListQuickly) {
  std::string text = "[S]\n";
  for (int i = 0; i < 200000; ++i) text += "k" + std::to_string(i) + "=v\n";
  std::string path = testsupport::writeFile(testsupport::tempDir(), "many.ini", text);
  std::vector<char> buf(4u << 20);
  uint32_t n = platform::getPrivateProfileString("S", nullptr, "", buf.data(), buf.size(), path.c_str());
  size_t keys = 0;
  for (uint32_t i = 0; i < n; ++i) keys += buf[i] == '\0';
  EXPECT_EQ(keys, 200000u);
}

}  // namespace
