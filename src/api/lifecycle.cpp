// cuif_init and cuif_exit: building the link, the model's decoder and impersonator and the worker from
// the loaded definitions, and taking them down again.
#include "api/lifecycle.h"

#include <atomic>
#include <new>
#include <string>

#include "api/error_copy.h"
#include "api/trace.h"
#include "api/worker.h"
#include "commands/registry.h"
#include "decoders/korvan_decoder.h"
#include "decoders/pelidor_decoder.h"
#include "impersonators/korvan_impersonator.h"
#include "impersonators/pelidor_impersonator.h"
#include "link/link.h"
#include "platform/diagnostics.h"
#include "platform/faults.h"
#include "platform/thread.h"

namespace {

constexpr char DEFAULT_DEFINITION_FILE[] = "generic.ini";
constexpr char TARGET_KORVAN[] = "Korvan";
constexpr char TARGET_PELIDOR[] = "Pelidor";

std::atomic<uint32_t> gStopTimeoutMs{WORKER_STOP_TIMEOUT_MS};
/// The definition file as the first cuif_init named it, for the trace's header.
std::string gDefinitionsPath;

/// A new object, or nullptr when the allocation fails (or the fault table makes it fail); a constructor
/// that throws counts as a failed allocation, so nothing escapes the entry points.
template <class T, class... Args>
T* createObject(Args... args) noexcept {
  if (platform::injectedFault(platform::Sys::Alloc) != 0) return nullptr;
  try {
    return new (std::nothrow) T(args...);
  } catch (...) {
    return nullptr;
  }
}

/// The Korvan model's cell, decoder and impersonator, all or none. The decoder is attached to the link
/// only once all three exist, so the link never holds a decoder that is destroyed here.
bool createKorvanModel(CCommandRegistry& registry) {
  CManikinLink* link = registry.link;
  registry.cell = createObject<CSharedCell>(link->getLock());
  if (registry.cell) {
    registry.decoder = createObject<CKorvanDecoder>(registry.cell);
  }
  if (registry.decoder && !registry.impersonator) {
    registry.impersonator = createObject<CKorvanImpersonator>(registry.decoder, registry.cell);
  }
  if (registry.cell && registry.decoder && registry.impersonator) {
    link->setDecoder(registry.decoder);
    return true;
  }
  destroyRuntimeObjects({registry.cell, registry.decoder, registry.impersonator, nullptr});
  registry.cell = nullptr;
  registry.decoder = nullptr;
  registry.impersonator = nullptr;
  return false;
}

/// The Pelidor model's decoder and impersonator. Neither failure stops the start: the link is opened
/// whatever becomes of them, and an impersonator without a decoder still sends its commands (it then
/// has no decoder to hand the set pressures to).
void createPelidorModel(CCommandRegistry& registry) {
  registry.decoder = createObject<CPelidorDecoder>();
  if (registry.decoder) registry.link->setDecoder(registry.decoder);
  if (!registry.impersonator) {
    registry.impersonator =
        createObject<CPelidorImpersonator>(registry.decoder);
  }
}

}  // namespace

void destroyRuntimeObjects(const CRuntimeObjects& objects) {
  delete objects.cell;
  delete objects.decoder;
  delete objects.impersonator;
  delete objects.link;
}

int32_t startSystem(const char* iniPath) {
  CCommandRegistry& registry = CCommandRegistry::getInstance();
  // The link's completion routines find it through process-wide pointers: no second link may exist
  // while a worker that was left running still holds the first.
  if (retiredWorkerAlive()) return 0;

  if (!registry.loaded) {
    gDefinitionsPath = iniPath ? iniPath : DEFAULT_DEFINITION_FILE;
    if (!registry.load(gDefinitionsPath.c_str())) return 0;
  }

  int32_t result = 0;
  if (!registry.link) {
    registry.link = createObject<CManikinLink>();
    if (!registry.link) return 0;
    std::string copyErr;
    registry.link->errorCopy = makeErrorCopy(platform::environmentValue(ERROR_COPY_VARIABLE), copyErr);
    if (!copyErr.empty()) registry.link->appendError(copyErr.c_str());
    // Before the model's objects and the connect action, so the trace holds all of this link's life.
    std::string traceErr;
    registry.link->attachTrace(
        makeLinkTrace(traceHeaderForRunningSystem(), platform::environmentValue(TRACE_VARIABLE), traceErr));
    if (!traceErr.empty()) registry.link->appendError(traceErr.c_str());
    if (registry.targetName == TARGET_KORVAN) {
      if (!createKorvanModel(registry)) return 0;  // the link stays, unopened and without a worker
    } else if (registry.targetName == TARGET_PELIDOR) {
      createPelidorModel(registry);
    }
    registry.link->fastPacing = registry.fastPacing;
    result = registry.link->open(registry.vid.c_str(), registry.pid.c_str()) ? 1 : 0;
  }

  if (registry.threadHandle) return result;
  registry.running = true;
  workerStarting();
  registry.threadHandle = platform::startThread(linkWorker, registry.link);
  if (!registry.threadHandle) {
    workerStartFailed();
    return 0;  // running stays set; a later cuif_init tries again
  }
  return result;
}

void stopSystem() {
  CCommandRegistry& registry = CCommandRegistry::getInstance();
  registry.running = false;
  // The worker would otherwise finish its pause and its waits (up to 200 ms each) before it sees the flag.
  if (registry.link) registry.link->requestStop();
  bool workerEnded = true;
  if (registry.threadHandle) {
    workerEnded = platform::waitThread(registry.threadHandle, gStopTimeoutMs.load());
    platform::closeThread(registry.threadHandle);
    registry.threadHandle = nullptr;
  }
  if (!registry.link) return;

  CRuntimeObjects objects{registry.cell, registry.decoder, registry.impersonator, registry.link};
  registry.cell = nullptr;
  registry.decoder = nullptr;
  registry.impersonator = nullptr;
  registry.link = nullptr;
  // A worker still inside a pass may go on using all of them: it releases them itself when it ends.
  if (!workerEnded && retireToWorker(objects)) return;

  try {
    objects.link->close();
  } catch (...) {
    // Nothing would carry the disconnect out any more; the link goes in any case.
  }
  destroyRuntimeObjects(objects);
}

CTraceHeader traceHeaderForRunningSystem() {
  const CCommandRegistry& registry = CCommandRegistry::getInstance();
  CTraceHeader header;
  header.definitions = gDefinitionsPath;
  header.model = registry.targetName;
  header.address = registry.vid + ":" + registry.pid;
  header.fastPacing = registry.fastPacing;
  return header;
}

void setWorkerStopTimeoutForTesting(uint32_t ms) { gStopTimeoutMs.store(ms); }
