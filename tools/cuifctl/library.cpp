// Loading the cuif library and resolving its entry points by name.
#include "library.h"

#include "common/system.h"

namespace cuifctl {

namespace {
// The Itanium C++ ABI name of the static CManikinComImpersonator::get(); a Windows build looks up the
// decorated name of its own compiler instead.
#if defined(_WIN32) && defined(_WIN64)
const char* const GET_IMPERSONATOR = "?get@CManikinComImpersonator@@SAPEAV1@XZ";
#elif defined(_WIN32)
const char* const GET_IMPERSONATOR = "?get@CManikinComImpersonator@@SAPAV1@XZ";
#else
const char* const GET_IMPERSONATOR = "_ZN23CManikinComImpersonator3getEv";
#endif

template <typename T>
bool resolve(void* handle, const char* name, T& out, std::string& missing) {
  out = reinterpret_cast<T>(findSymbol(handle, name));
  if (out == nullptr) missing += std::string(missing.empty() ? "" : ", ") + name;
  return out != nullptr;
}
}  // namespace

void* CLibrary::symbol(const char* name) const { return handle == nullptr ? nullptr : findSymbol(handle, name); }

CLibrary::~CLibrary() = default;  // the library stays loaded until the process ends, as a host's would

bool CLibrary::open(const std::string& explicitPath, std::string& err) {
  std::vector<std::string> candidates = explicitPath.empty() ? defaultLibraryPaths() : std::vector{explicitPath};
  std::string errors;
  for (const auto& p : candidates) {
    std::string e;
    handle = openSharedLibrary(p, e);
    if (handle != nullptr) {
      loadedPath = p;
      break;
    }
    errors += (errors.empty() ? "" : "; ") + e;
  }
  if (handle == nullptr) {
    err = "cannot load the cuif library (" + errors + "); give its path with --library";
    return false;
  }
  std::string missing;
  resolve(handle, "cuif_init", init, missing);
  resolve(handle, "cuif_exit", exit, missing);
  resolve(handle, "cuif_flush", flush, missing);
  resolve(handle, "cuif_getEvent", getEvent, missing);
  resolve(handle, "cuif_sendToCU", sendToCU, missing);
  resolve(handle, "cuif_getCmdIdFromString", getCmdIdFromString, missing);
  if (!missing.empty()) {
    err = loadedPath + " does not export " + missing;
    return false;
  }
  getErrorLog = reinterpret_cast<decltype(getErrorLog)>(findSymbol(handle, "cuif_getErrorLog"));
  sendText = reinterpret_cast<decltype(sendText)>(findSymbol(handle, "cuif_sendText"));
  enableTrace = reinterpret_cast<decltype(enableTrace)>(findSymbol(handle, "cuif_enableTrace"));
  getTrace = reinterpret_cast<decltype(getTrace)>(findSymbol(handle, "cuif_getTrace"));
  getImpersonator = reinterpret_cast<CManikinComImpersonator* (*)()>(findSymbol(handle, GET_IMPERSONATOR));
  freeString = reinterpret_cast<void (*)(uint16_t*)>(findSymbol(handle, "SysFreeString"));
  if (freeString == nullptr) freeString = systemFreeString();
  return true;
}

void keepOutputForJson() {
  static std::FILE* own = nullptr;
  if (own != nullptr) return;
  own = takeStandardOutput();
  // Where the descriptors cannot move, the output stays where it was: JSON still, unless the library prints.
  if (own != nullptr) cuiftools::setOutputStream(own);
}

}  // namespace cuifctl
