// The DLL's entry point. It belongs to cuif.dll alone, so it lives with the exported entry points rather
// than in the platform layer, which cuif-sim links too.
#include <windows.h>

#include "platform/alertable.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved);
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  // A non-null reserved on detach: the process is ending, rather than a host unloading the library.
  if (reason == DLL_PROCESS_DETACH) platform::libraryUnloading(reserved != nullptr);
  return TRUE;
}
