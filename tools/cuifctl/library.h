// The cuif library as cuifctl reaches it: loaded at run time, as any host loads it, and its exported
// entry points looked up by name.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cuif/cuif.h"
#include "cuif/wintypes.h"

class CManikinComImpersonator;

namespace cuifctl {

class CLibrary {
 public:
  ~CLibrary();
  /// Loads the library: the given path, or else the installed one beside the tool, or else the one of
  /// the build tree the tool was built in. False with err set when none loads or a symbol is missing.
  bool open(const std::string& explicitPath, std::string& err);
  const std::string& path() const { return loadedPath; }
  /// An export looked up by name, nullptr when this build of the library lacks it.
  void* symbol(const char* name) const;

  decltype(&::cuif_init) init = nullptr;
  decltype(&::cuif_exit) exit = nullptr;
  decltype(&::cuif_flush) flush = nullptr;
  decltype(&::cuif_getEvent) getEvent = nullptr;
  decltype(&::cuif_sendToCU) sendToCU = nullptr;
  decltype(&::cuif_getCmdIdFromString) getCmdIdFromString = nullptr;
  /// The error log's reader, or nullptr when the library does not export it (an older build).
  decltype(&::cuif_getErrorLog) getErrorLog = nullptr;
  // The bring-up extensions, each nullptr when the library does not export it (an older build): a raw
  // text to the CU, and the in-process copy of the link's trace.
  int32_t (*sendText)(const char* text) = nullptr;
  int32_t (*enableTrace)(int32_t capacity) = nullptr;
  int32_t (*getTrace)(char* buffer, int32_t size) = nullptr;
  /// CManikinComImpersonator::get, or nullptr when the library does not export it.
  CManikinComImpersonator* (*getImpersonator)() = nullptr;
  /// SysFreeString, for the strings getType hands out (typed as the interface types them); nullptr when
  /// there is none.
  void (*freeString)(uint16_t*) = nullptr;

 private:
  void* handle = nullptr;
  std::string loadedPath;
};

/// For --json: the tool's own output (writeOutput) stays on standard output and everything else printed
/// there, the library's own lines among them, goes to standard error, so the output is JSON alone.
void keepOutputForJson();

// Platform part (one file per OS).
/// Opens a shared library; nullptr with err set.
void* openSharedLibrary(const std::string& path, std::string& err);
void* findSymbol(void* handle, const char* name);
/// The system's SysFreeString where the OS has one (Windows: oleaut32, which the library uses), or nullptr.
void (*systemFreeString())(uint16_t*);
/// The libraries to try, in order, when no path is given.
std::vector<std::string> defaultLibraryPaths();
/// Moves standard output aside for the tool's own output: returns a stream to where standard output
/// went, and points standard output (the descriptor, so the loaded library's prints too) at standard
/// error. nullptr, with nothing changed, when the descriptors cannot be moved.
std::FILE* takeStandardOutput();
/// The full path of a file named on the command line, as the tool's own reads find it (from the
/// current directory); the text unchanged when it cannot be made absolute.
std::string fullPathOf(const std::string& file);
/// True when standard output and standard error are both terminals (a person sees both in one place).
bool outputsShareATerminal();

}  // namespace cuifctl
