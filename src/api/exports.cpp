// The six exported functions and the extensions (the error log, raw text, the trace). Each hands its work
// to the registry, the link or the trace; no exception crosses the library's boundary, so a failure inside
// one becomes its "nothing done" result.
#include "cuif/cuif.h"

#include "api/lifecycle.h"
#include "api/running_system.h"
#include "api/trace.h"
#include "commands/registry.h"
#include "link/link.h"
#include "link/send.h"

extern "C" {

CUIF_API int32_t cuif_init(const char* iniPath) {
  try {
    return startSystem(iniPath);
  } catch (...) {
    return 0;
  }
}

CUIF_API void cuif_exit(void) { stopSystem(); }

CUIF_API void cuif_flush(void) {
  CManikinLink* link = CRuntime::getInstance().link();
  if (!link) return;
  try {
    link->flush();
  } catch (...) {
  }
}

CUIF_API int32_t cuif_getEvent(int32_t& value) {
  CManikinLink* link = CRuntime::getInstance().link();
  if (!link) return 0;
  try {
    return link->getEvent(value);
  } catch (...) {
    return 0;
  }
}

CUIF_API int32_t cuif_sendToCU(int32_t cmdId, const void* arg1, const void* arg2, const void* arg3,
                               const void* arg4) {
  return sendToCU(CRuntime::getInstance().link(), cmdId, arg1, arg2, arg3, arg4);
}

CUIF_API int32_t cuif_getCmdIdFromString(const char* name) {
  try {
    return CCommandRegistry::getInstance().idFromName(name);
  } catch (...) {
    return -1;
  }
}

CUIF_API int32_t cuif_getErrorLog(char* buffer, int32_t size) {
  CManikinLink* link = CRuntime::getInstance().link();
  if (!link) return 0;
  try {
    return link->takeErrorLines(buffer, size);
  } catch (...) {
    return 0;
  }
}

CUIF_API int32_t cuif_sendText(const char* text) {
  CManikinLink* link = CRuntime::getInstance().link();
  if (!link) return 0;
  try {
    return link->sendText(text);
  } catch (...) {
    return 0;
  }
}

CUIF_API int32_t cuif_enableTrace(int32_t capacity) {
  try {
    return enableTraceCopy(capacity);
  } catch (...) {
    return 0;
  }
}

CUIF_API int32_t cuif_getTrace(char* buffer, int32_t size) {
  try {
    return takeTraceLines(buffer, size);
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
