// Loading the built cuif library as a host does, on each OS: libcuif.so of the build tree with dlopen, or
// cuif.dll by name (the build copies it beside each test program) with LoadLibrary.
#pragma once

#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace testsupport {

/// CManikinComImpersonator::get under the name a host of this platform's usual compiler looks up.
#if defined(_WIN64)
inline constexpr char IMPERSONATOR_GET[] = "?get@CManikinComImpersonator@@SAPEAV1@XZ";
#elif defined(_WIN32)
inline constexpr char IMPERSONATOR_GET[] = "?get@CManikinComImpersonator@@SAPAV1@XZ";
#else
inline constexpr char IMPERSONATOR_GET[] = "_ZN23CManikinComImpersonator3getEv";
#endif

/// The loaded library, never unloaded (its registry lives as long as the process); nullptr with why.
inline void* openCuifLibrary(std::string& why) {
#if defined(_WIN32)
  HMODULE h = ::LoadLibraryA("cuif.dll");
  if (!h) why = "LoadLibrary(cuif.dll): error " + std::to_string(::GetLastError());
  return reinterpret_cast<void*>(h);
#else
  void* h = dlopen(CUIF_BINARY_DIR "/src/libcuif.so", RTLD_NOW | RTLD_LOCAL);
  if (!h) why = dlerror();
  return h;
#endif
}

inline void* librarySymbol(void* lib, const char* name) {
#if defined(_WIN32)
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(lib), name));
#else
  return dlsym(lib, name);
#endif
}

}  // namespace testsupport
