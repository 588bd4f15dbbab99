// The shared library's dynamic symbol table holds exactly the expected exports, and the entry points
// answer by those names when a host loads the library.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "cuif/cuif.h"
#include "support/support.h"

namespace {

// Checks the built library from two sides. The first test reads the file as raw bytes, walks its
// ELF section headers to the dynamic symbol table, and compares the names found there with the
// list in exported_symbols.txt, in both directions. The list is itself held against names written
// in the test, so a stray export can't be let in by editing the text file alone. The second test
// loads the same file with dlopen and calls it only through pointers from dlsym, before, during
// and after one init and exit. Its steps depend on order, since the library's state carries over
// from call to call.
const char LIBRARY[] = CUIF_BINARY_DIR "/src/libcuif.so";
const char EXPECTED_LIST[] = CUIF_SOURCE_DIR "/tests/api/exported_symbols.txt";

std::vector<uint8_t> readBytes(const char* path) {
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  if (!f) throw std::runtime_error(std::string("cannot read ") + path);
  // The stream was opened at its end, so tellg gives the file size.
  std::vector<uint8_t> bytes(static_cast<size_t>(f.tellg()));
  f.seekg(0);
  f.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error(std::string("cannot read ") + path);
  return bytes;
}

// Throws unless a whole T fits at offset. The size is subtracted only after offset is known to be
// in range, so a huge offset can't wrap round: with 100 bytes, offset 90 leaves 10, too few for a
// 64-byte header. The memcpy allows offsets that are not aligned for T.
template <class T>
T at(const std::vector<uint8_t>& bytes, uint64_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) throw std::runtime_error("truncated ELF file");
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

/// The names of the defined global and weak symbols of the dynamic symbol table.
template <class Ehdr, class Shdr, class Sym>
std::set<std::string> definedDynamicSymbols(const std::vector<uint8_t>& bytes) {
  auto eh = at<Ehdr>(bytes, 0);
  std::set<std::string> names;
  for (unsigned i = 0; i < eh.e_shnum; ++i) {
    auto sh = at<Shdr>(bytes, eh.e_shoff + uint64_t{i} * eh.e_shentsize);
    // A zero entry size would divide by zero in the loop bound below.
    if (sh.sh_type != SHT_DYNSYM || sh.sh_entsize == 0) continue;
    // For a dynamic symbol table, sh_link is the section index of the string table that holds its
    // names.
    auto strtab = at<Shdr>(bytes, eh.e_shoff + uint64_t{sh.sh_link} * eh.e_shentsize);
    // Entry 0 is the reserved null symbol. A 240-byte table of 24-byte entries is read from k = 1
    // to 9.
    for (uint64_t k = 1; k < sh.sh_size / sh.sh_entsize; ++k) {
      auto sym = at<Sym>(bytes, sh.sh_offset + k * sh.sh_entsize);
      // The high four bits hold the binding, the low four the type: 0x12 is binding 1 (global),
      // type 2 (function).
      unsigned bind = sym.st_info >> 4;
      // Undefined symbols are imports. Every binding other than local is kept.
      if (sym.st_shndx == SHN_UNDEF || bind == STB_LOCAL) continue;
      uint64_t name = strtab.sh_offset + sym.st_name;
      if (name >= bytes.size()) throw std::runtime_error("bad symbol name offset");
      const char* begin = reinterpret_cast<const char*>(bytes.data() + name);
      // The length is bounded by the end of the file, so a name without a terminator can't be read
      // past the buffer.
      names.emplace(begin, strnlen(begin, bytes.size() - name));
    }
  }
  return names;
}

std::set<std::string> exportedSymbols(const char* path) {
  std::vector<uint8_t> bytes = readBytes(path);
  // The size check comes first, because the magic and the class byte below both lie within the
  // first EI_NIDENT bytes.
  if (bytes.size() < EI_NIDENT || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0) {
    throw std::runtime_error(std::string(path) + " is not an ELF file");
  }
  if (bytes[EI_CLASS] == ELFCLASS64) return definedDynamicSymbols<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym>(bytes);
  return definedDynamicSymbols<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym>(bytes);
}

std::set<std::string> expectedSymbols() { return testsupport::readNameList(EXPECTED_LIST); }

TEST(ExportList, SharedLibraryExportsExactlyTheExpectedSymbols) {
  const std::set<std::string> exported = exportedSymbols(LIBRARY);
  const std::set<std::string> expected = expectedSymbols();
  // The list itself holds nothing but the six, the extensions (the error log's reader, raw text, the
  // trace, the definitions), the three OLE string functions and the older interface's class (its members, and its table
  // and type information).
  const std::set<std::string> plain = {"cuif_init",        "cuif_exit",        "cuif_flush",
                                       "cuif_getEvent",    "cuif_sendToCU",    "cuif_getCmdIdFromString",
                                       "cuif_getErrorLog", "cuif_sendText",    "cuif_enableTrace",
                                       "cuif_getTrace",    "cuif_readDefinitions", "cuif_freeDefinitions", "cuif_getDefinitionsResult",
                                       "cuif_getDefinitionProblems", "cuif_getTarget", "cuif_getCommandCount", "cuif_getCommand",
                                       "cuif_getNextCommand",  "cuif_getRecordCount", "cuif_getRecord",    "SysAllocString",   "SysFreeString",
                                       "SysStringLen"};
  const std::string member = "_ZN23CManikinComImpersonator";
  for (const std::string& name : expected) {
    const bool classInfo = name == "_ZTV23CManikinComImpersonator" || name == "_ZTI23CManikinComImpersonator" ||
                           name == "_ZTS23CManikinComImpersonator";
    // The compare is a "starts with" test. The table and type information begin with _ZTV, _ZTI
    // and _ZTS instead of _ZN, so they need their own check.
    EXPECT_TRUE(plain.count(name) || classInfo || name.compare(0, member.size(), member) == 0)
        << EXPECTED_LIST << " lists a symbol that is not the library's to export: " << name;
  }
  for (const std::string& name : plain) EXPECT_TRUE(expected.count(name)) << name;
  EXPECT_TRUE(expected.count("_ZN23CManikinComImpersonator3getEv")) << "CManikinComImpersonator::get";
  for (const std::string& name : exported) {
    EXPECT_TRUE(expected.count(name)) << "unexpected export: " << name;
  }
  for (const std::string& name : expected) {
    EXPECT_TRUE(exported.count(name)) << "not exported: " << name;
  }
}

// A host that loads the library finds the six by their plain names and can run a cycle through them.
TEST(ExportList, HostLoadingTheLibraryReachesTheEntryPoints) {
  void* lib = dlopen(LIBRARY, RTLD_NOW | RTLD_LOCAL);  // never closed: the registry lives for the process
  ASSERT_NE(lib, nullptr) << dlerror();
  auto init = reinterpret_cast<int32_t (*)(const char*)>(dlsym(lib, "cuif_init"));
  auto exit = reinterpret_cast<void (*)()>(dlsym(lib, "cuif_exit"));
  auto flush = reinterpret_cast<void (*)()>(dlsym(lib, "cuif_flush"));
  auto getEvent = reinterpret_cast<int32_t (*)(int32_t*)>(dlsym(lib, "cuif_getEvent"));
  auto send = reinterpret_cast<int32_t (*)(int32_t, const void*, const void*, const void*, const void*)>(
      dlsym(lib, "cuif_sendToCU"));
  auto idOf = reinterpret_cast<int32_t (*)(const char*)>(dlsym(lib, "cuif_getCmdIdFromString"));
  auto errorLog = reinterpret_cast<int32_t (*)(char*, int32_t)>(dlsym(lib, "cuif_getErrorLog"));
  auto sendText = reinterpret_cast<int32_t (*)(const char*)>(dlsym(lib, "cuif_sendText"));
  auto enableTrace = reinterpret_cast<int32_t (*)(int32_t)>(dlsym(lib, "cuif_enableTrace"));
  auto getTrace = reinterpret_cast<int32_t (*)(char*, int32_t)>(dlsym(lib, "cuif_getTrace"));
  // Stops the test before a null pointer is called. The pointer send is only looked up here, never
  // called.
  ASSERT_TRUE(init && exit && flush && getEvent && send && idOf && errorLog && sendText && enableTrace && getTrace);
  EXPECT_EQ(sendText("VER?#"), 0) << "no link";
  EXPECT_EQ(enableTrace(65536), 1);

  // 77 is a marker: it must survive a getEvent that returns 0.
  int32_t value = 77;
  EXPECT_EQ(getEvent(&value), 0);
  EXPECT_EQ(value, 77);
  EXPECT_EQ(idOf("RESET"), -1);
  EXPECT_EQ(idOf(nullptr), -1);
  char text[8] = "x";
  EXPECT_EQ(errorLog(text, sizeof text), 0);
  // Both calls come before any init and must leave the library able to start below.
  flush();
  exit();

  std::string dir = testsupport::tempDir();
  std::string path = testsupport::writeFile(
      dir, "host.ini",
      "[TARGET]\nname=Other\nvid=none\npid=none\ncmd_cnt=1\n[COMMANDS]\n"
      "cmd_000_name=RESET\ncmd_000_id=12\ncmd_000_fmt=RST\n");
  EXPECT_EQ(init(path.c_str()), 1);
  EXPECT_EQ(idOf("RESET"), 12);
  // The definitions extension, by its plain names: the loaded command as the library holds it.
  auto getCommand = reinterpret_cast<int32_t (*)(const void*, int32_t, cuif_CommandInfo*)>(dlsym(lib, "cuif_getCommand"));
  ASSERT_NE(getCommand, nullptr);
  cuif_CommandInfo info{};
  // 12 is the command's id, not its position: the file defines a single command.
  ASSERT_EQ(getCommand(nullptr, 12, &info), 1);
  EXPECT_STREQ(info.name, "RESET");
  EXPECT_STREQ(info.fmt, "RST");
  // With a definition file that names no transport, 1 means the text was queued, not that a device
  // received it.
  EXPECT_EQ(sendText("VER?#"), 1);
  // The system is already running, so a second init is refused.
  EXPECT_EQ(init(path.c_str()), 0);
  exit();
  // The copy in the process outlives the link: its header first, then the raw text queued.
  std::vector<char> trace(65536);
  ASSERT_GT(getTrace(trace.data(), static_cast<int32_t>(trace.size())), 0);
  const std::string lines(trace.data());
  // Searching backwards from position 0 can match only at the start of the text.
  EXPECT_EQ(lines.rfind("{\"kind\":\"header\",\"format\":1,", 0), 0u) << lines;
  // The closing brace straight after the text means that this line carries no id.
  EXPECT_NE(lines.find("\"kind\":\"queued\",\"text\":\"VER?#\"}\n"), std::string::npos) << lines;
  EXPECT_EQ(enableTrace(0), 1);
  // Switching the trace off also discards what it held.
  EXPECT_EQ(getTrace(trace.data(), static_cast<int32_t>(trace.size())), 0);
  EXPECT_EQ(getEvent(&value), 0);
  EXPECT_EQ(value, 77);
  // The definitions outlive exit, though the link does not.
  EXPECT_EQ(idOf("RESET"), 12);
}

}  // namespace
