// cuif.dll's export table holds exactly the expected names, and a host that loads the DLL by name as a
// Windows host does reaches the six functions and both names of CManikinComImpersonator::get, and runs
// a session through them against a CU on a named pipe.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>
#include <thread>

#include "cuif/cuif.h"
#include "cuif/events.h"
#include "sim/sim_runner.h"
#include "support/support.h"

namespace {

const char EXPECTED_LIST[] = CUIF_SOURCE_DIR "/tests/api/exported_symbols_win32.txt";
#if defined(_WIN64)
const char MSVC_GET[] = "?get@CManikinComImpersonator@@SAPEAV1@XZ";
const char OTHER_MSVC_GET[] = "?get@CManikinComImpersonator@@SAPAV1@XZ";
#else
const char MSVC_GET[] = "?get@CManikinComImpersonator@@SAPAV1@XZ";
const char OTHER_MSVC_GET[] = "?get@CManikinComImpersonator@@SAPEAV1@XZ";
#endif
const char GNU_GET[] = "_ZN23CManikinComImpersonator3getEv";

std::set<std::string> expectedNames() {
  std::set<std::string> names = testsupport::readNameList(EXPECTED_LIST);
  names.erase(OTHER_MSVC_GET);  // the other architecture's name
  return names;
}

/// The names in a loaded module's export table.
std::set<std::string> exportedNames(HMODULE module) {
  auto* base = reinterpret_cast<const uint8_t*>(module);
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  std::set<std::string> names;
  if (dir.Size == 0) return names;
  auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
  auto* nameRvas = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
  for (DWORD i = 0; i < exports->NumberOfNames; ++i) names.insert(reinterpret_cast<const char*>(base + nameRvas[i]));
  return names;
}

/// A function of the DLL by name, as the type it has (through void*, as a host does with GetProcAddress).
template <typename F>
F entry(HMODULE dll, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(dll, name)));
}

/// A simulated Korvan CU listening at pipe; nullptr with err.
std::unique_ptr<sim::CSimRunner> korvanCuAt(const std::string& pipe, std::string& err) {
  sim::CSimOptions options;
  if (!sim::CSimOptions::forModel("korvan", options)) {
    err = "no korvan model";
    return nullptr;
  }
  auto cu = sim::CSimRunner::start(options, {}, err);
  if (cu && !cu->listen(pipe, err)) cu.reset();
  return cu;
}

HMODULE loadByName() {
  // By name, as a host finds it: beside the program (the build copies it there).
  static HMODULE module = ::LoadLibraryA("cuif.dll");
  return module;
}

TEST(DllExports, ExportTableHoldsExactlyTheExpectedNames) {
  HMODULE dll = loadByName();
  ASSERT_NE(dll, nullptr) << "LoadLibrary(cuif.dll): error " << ::GetLastError();
  const std::set<std::string> exported = exportedNames(dll);
  const std::set<std::string> expected = expectedNames();
  for (const std::string& name : exported) {
    EXPECT_TRUE(expected.count(name)) << "unexpected export: " << name;
    // The runtime stays inside: nothing of the C++ library, the ABI support or libgcc.
    EXPECT_NE(name.rfind("__cxa_", 0), 0u) << name;
    EXPECT_NE(name.rfind("__gcc", 0), 0u) << name;
    EXPECT_NE(name.rfind("_ZNSt", 0), 0u) << name;
    EXPECT_NE(name.rfind("_ZSt", 0), 0u) << name;
  }
  for (const std::string& name : expected) EXPECT_TRUE(exported.count(name)) << "not exported: " << name;
  // The strings come from oleaut32 on Windows, never from the library.
  EXPECT_FALSE(exported.count("SysAllocString"));
  EXPECT_FALSE(exported.count("SysFreeString"));
}

using testsupport::waitFor;

TEST(DllExports, HostLoadingTheDllByNameRunsASessionOverANamedPipe) {
  HMODULE dll = loadByName();
  ASSERT_NE(dll, nullptr) << "LoadLibrary(cuif.dll): error " << ::GetLastError();
  auto init = entry<int32_t (*)(const char*)>(dll, "cuif_init");
  auto exit = entry<void (*)()>(dll, "cuif_exit");
  auto flush = entry<void (*)()>(dll, "cuif_flush");
  auto getEvent = entry<int32_t (*)(int32_t*)>(dll, "cuif_getEvent");
  auto send = entry<int32_t (*)(int32_t, const void*, const void*, const void*, const void*)>(dll, "cuif_sendToCU");
  auto idOf = entry<int32_t (*)(const char*)>(dll, "cuif_getCmdIdFromString");
  auto errorLog = entry<int32_t (*)(char*, int32_t)>(dll, "cuif_getErrorLog");
  auto sendText = entry<int32_t (*)(const char*)>(dll, "cuif_sendText");
  auto enableTrace = entry<int32_t (*)(int32_t)>(dll, "cuif_enableTrace");
  auto getTrace = entry<int32_t (*)(char*, int32_t)>(dll, "cuif_getTrace");
  ASSERT_TRUE(init && exit && flush && getEvent && send && idOf && errorLog && sendText && enableTrace && getTrace);
  EXPECT_EQ(sendText("VER?#"), 0) << "no link";
  ASSERT_EQ(enableTrace(1 << 20), 1);
  char text[8] = "x";
  EXPECT_EQ(errorLog(text, sizeof text), 0) << "nothing logged before cuif_init";
  auto msvcGet = entry<void* (*)()>(dll, MSVC_GET);
  auto gnuGet = entry<void* (*)()>(dll, GNU_GET);
  ASSERT_NE(msvcGet, nullptr);
  ASSERT_NE(gnuGet, nullptr);
  EXPECT_EQ(reinterpret_cast<void*>(msvcGet), reinterpret_cast<void*>(gnuGet)) << "both names are one function";
  EXPECT_EQ(msvcGet(), nullptr) << "no impersonator before cuif_init";

  const std::string dir = testsupport::tempDir();
  const std::string pipe = testsupport::pipeAddress(dir);
  std::string err;
  auto cu = korvanCuAt(pipe, err);
  ASSERT_TRUE(cu) << err;
  const std::string ini = testsupport::writeFile(
      dir, "host.ini",
      "[TARGET]\nname=Korvan\nvid=pipe\npid=" + pipe +
          "\ncmd_cnt=1\n[COMMANDS]\ncmd_000_name=M\ncmd_000_id=12\ncmd_000_fmt=M,<arg0>\ncmd_000_arg0_type=int\n");

  ASSERT_EQ(init(ini.c_str()), 1);
  EXPECT_NE(msvcGet(), nullptr) << "the Korvan impersonator";
  EXPECT_EQ(msvcGet(), gnuGet());
  EXPECT_EQ(idOf("M"), 12);
  // The definitions extension, by its plain names: the loaded command as the library holds it.
  auto getCommand = entry<int32_t (*)(const void*, int32_t, cuif_CommandInfo*)>(dll, "cuif_getCommand");
  ASSERT_NE(getCommand, nullptr);
  cuif_CommandInfo info{};
  ASSERT_EQ(getCommand(nullptr, 12, &info), 1);
  EXPECT_STREQ(info.fmt, "M,<arg0>");
  EXPECT_EQ(info.argTypes[0], 1);
  auto waitEvent = [&](int32_t code) {
    return waitFor([&] {
      int32_t value = 0;
      for (int32_t c = getEvent(&value); c != EV_NO_EVENT && c != 0; c = getEvent(&value)) {
        if (c == code && (code != EV_LINK_UP || value == 0)) return true;
      }
      return false;
    });
  };
  ASSERT_TRUE(waitEvent(EV_LINK_UP));
  const int32_t seven = 7;
  ASSERT_EQ(send(12, &seven, nullptr, nullptr, nullptr), 1);
  EXPECT_TRUE(cu->waitForText("M,7#", 20000));
  ASSERT_EQ(sendText("BP,120,80#"), 1);
  EXPECT_TRUE(cu->waitForText("BP,120,80#", 20000));
  cu->inject("VER,ZZ");
  EXPECT_TRUE(waitEvent(EV_VERSION_END));
  cu->dropFor(300);  // the CU hangs up and comes back
  EXPECT_TRUE(waitEvent(EV_LINK_LOST));
  EXPECT_TRUE(waitEvent(EV_LINK_UP));
  flush();
  exit();
  EXPECT_EQ(msvcGet(), nullptr);
  // The trace in the process saw the session: the command with its id, the raw text, both as written.
  std::vector<char> trace(1 << 20);
  ASSERT_GT(getTrace(trace.data(), static_cast<int32_t>(trace.size())), 0);
  const std::string lines(trace.data());
  EXPECT_EQ(lines.rfind("{\"kind\":\"header\",\"format\":1,", 0), 0u);
  EXPECT_NE(lines.find("\"os\":\"windows\""), std::string::npos);
  EXPECT_NE(lines.find("\"kind\":\"queued\",\"text\":\"M,7#\",\"id\":12}"), std::string::npos);
  EXPECT_NE(lines.find("\"kind\":\"queued\",\"text\":\"BP,120,80#\"}"), std::string::npos);
  bool written = false;
  for (size_t at = 0; (at = lines.find("\"kind\":\"out\",\"text\":\"", at)) != std::string::npos; ++at) {
    written = written || lines.substr(at, lines.find('\n', at) - at).find("BP,120,80#") != std::string::npos;
  }
  EXPECT_TRUE(written) << "an out line carries the raw text";
  EXPECT_EQ(enableTrace(0), 1);
}

// A host may unload the DLL after cuif_exit while the thread that drove it lives on: nothing of the
// library (its worker, a thread-exit callback) may be left to run in the unmapped code.
TEST(DllExports, UnloadedAfterExitTheThreadsThatUsedItStillEnd) {
  const std::string dir = testsupport::tempDir();
  const std::string copy = dir + "\\cuif_unloaded.dll";  // a copy of its own: the other tests' stays loaded
  char original[MAX_PATH] = {};
  ASSERT_NE(loadByName(), nullptr);
  ASSERT_GT(::GetModuleFileNameA(loadByName(), original, MAX_PATH), 0u);
  ASSERT_TRUE(::CopyFileA(original, copy.c_str(), FALSE)) << original << ": error " << ::GetLastError();
  HMODULE dll = ::LoadLibraryA(copy.c_str());
  ASSERT_NE(dll, nullptr) << "LoadLibrary: error " << ::GetLastError();
  auto init = entry<int32_t (*)(const char*)>(dll, "cuif_init");
  auto exit = entry<void (*)()>(dll, "cuif_exit");
  auto getEvent = entry<int32_t (*)(int32_t*)>(dll, "cuif_getEvent");
  ASSERT_TRUE(init && exit && getEvent);

  const std::string pipe = testsupport::pipeAddress(dir);
  std::string err;
  auto cu = korvanCuAt(pipe, err);
  ASSERT_TRUE(cu) << err;
  const std::string ini = testsupport::writeFile(dir, "host.ini",
                                                 "[TARGET]\nname=Korvan\nvid=pipe\npid=" + pipe + "\ncmd_cnt=0\n[COMMANDS]\n");

  // One host thread runs the whole session, then waits while the library is unloaded, then ends.
  std::atomic<bool> sessionDone{false}, unloaded{false}, linkWasUp{false};
  std::thread host([&] {
    if (init(ini.c_str()) == 1) {
      linkWasUp = waitFor([&] {
        int32_t value = 0;
        for (int32_t c = getEvent(&value); c != EV_NO_EVENT && c != 0; c = getEvent(&value)) {
          if (c == EV_LINK_UP) return true;
        }
        return false;
      });
    }
    exit();
    sessionDone = true;
    while (!unloaded) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  ASSERT_TRUE(waitFor([&] { return sessionDone.load(); }, 30000));
  EXPECT_TRUE(linkWasUp.load());
  cu.reset();
  EXPECT_TRUE(::FreeLibrary(dll));
  EXPECT_EQ(::GetModuleHandleA(copy.c_str()), nullptr) << "nothing else holds the copy";
  unloaded = true;
  host.join();  // a thread end that called into the unloaded library would have ended the process here
}

}  // namespace

