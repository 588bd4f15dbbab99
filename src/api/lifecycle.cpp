// cuif_init and cuif_exit: building the link, the model's decoder and impersonator and the worker from
// the loaded definitions, and taking them down again.
#include "api/lifecycle.h"

#include <atomic>
#include <string>

#include "api/create_object.h"
#include "api/error_copy.h"
#include "api/models.h"
#include "api/running_system.h"
#include "api/trace.h"
#include "api/worker.h"
#include "commands/registry.h"
#include "decoders/decoder.h"
#include "impersonators/model_impersonator.h"
#include "link/link.h"
#include "tether/tether.h"
#include "platform/diagnostics.h"
#include "platform/thread.h"

namespace {

constexpr char DEFAULT_DEFINITION_FILE[] = "generic.ini";

std::atomic<uint32_t> gStopTimeoutMs{WORKER_STOP_TIMEOUT_MS};
/// The definition file as the first cuif_init named it, for the trace's header.
std::string gDefinitionsPath;

/// The model's objects, from its row. A model with a shared cell gets all three or none; its decoder is
/// attached to the link only once all three exist, so the link never holds a decoder destroyed here. A
/// model without a cell starts whatever becomes of its two: the link is opened anyway, and an
/// impersonator without a decoder still sends its commands (it then has no decoder to hand the set
/// pressures to).
bool createModel(const CModel& model, CRunningSystem& system) {
  CManikinLink& link = *system.link;
  if (!model.sharedCell) {
    system.decoder = model.makeDecoder(nullptr);
    if (system.decoder) link.setDecoder(system.decoder.get());
    if (!system.impersonator) system.impersonator = model.makeImpersonator(system.decoder.get(), nullptr, &link);
    return true;
  }
  system.cell = createObject<CSharedCell>(link.getLock());
  if (system.cell) system.decoder = model.makeDecoder(system.cell.get());
  if (system.decoder && !system.impersonator) {
    system.impersonator = model.makeImpersonator(system.decoder.get(), system.cell.get(), &link);
  }
  if (system.cell && system.decoder && system.impersonator) {
    link.setDecoder(system.decoder.get());
    return true;
  }
  system.cell.reset();
  system.decoder.reset();
  system.impersonator.reset();
  return false;
}

}  // namespace

int32_t startSystem(const char* iniPath) {
  CCommandRegistry& registry = CCommandRegistry::getInstance();
  CRuntime& runtime = CRuntime::getInstance();
  // The supervision keeps one timestamp per process, which the worker writes without the lock, and the
  // routines' tether pointer is process-wide: no second running system may start while a worker that was
  // left running still holds the first.
  if (retiredWorkerAlive()) return 0;

  if (!registry.loaded) {
    gDefinitionsPath = iniPath ? iniPath : DEFAULT_DEFINITION_FILE;
    if (!registry.load(gDefinitionsPath.c_str())) return 0;
  }

  int32_t result = 0;
  CRunningSystem& system = runtime.system;
  if (!system.link) {
    system.link = createObject<CManikinLink>(static_cast<const CCommandRegistry*>(&registry));
    if (!system.link) return 0;
    CManikinLink& link = *system.link;
    std::string copyErr;
    link.errorCopy = makeErrorCopy(platform::environmentValue(ERROR_COPY_VARIABLE), copyErr);
    if (!copyErr.empty()) link.appendError(copyErr.c_str());
    // Before the model's objects and the connect action, so the trace holds all of this link's life.
    std::string traceErr;
    link.attachTrace(
        makeLinkTrace(traceHeaderForRunningSystem(), platform::environmentValue(TRACE_VARIABLE), traceErr));
    if (!traceErr.empty()) link.appendError(traceErr.c_str());
    if (const CModel* model = findModel(registry.targetName)) {
      if (!createModel(*model, system)) return 0;  // the link stays, unopened and without a worker
    }
    link.fastPacing = registry.fastPacing;
    // A path in the file is the file's own: from its folder, wherever the host runs.
    const std::string pid = CTether::pidFromFolder(registry.vid, registry.pid, registry.definitionFolder);
    result = link.open(registry.vid.c_str(), pid.c_str()) ? 1 : 0;
  }

  if (runtime.threadHandle) return result;
  runtime.running = true;
  workerStarting();
  runtime.threadHandle = platform::startThread(linkWorker, system.link.get());
  if (!runtime.threadHandle) {
    workerStartFailed();
    return 0;  // running stays set; a later cuif_init tries again
  }
  return result;
}

void stopSystem() {
  CRuntime& runtime = CRuntime::getInstance();
  runtime.running = false;
  // The worker would otherwise finish its pause and its waits (up to 200 ms each) before it sees the flag.
  if (CManikinLink* link = runtime.link()) link->requestStop();
  bool workerEnded = true;
  if (runtime.threadHandle) {
    workerEnded = platform::waitThread(runtime.threadHandle, gStopTimeoutMs.load());
    platform::closeThread(runtime.threadHandle);
    runtime.threadHandle = nullptr;
  }
  if (!runtime.link()) return;

  // From here on the entry points see no link.
  CRunningSystem system = std::move(runtime.system);
  // A worker still inside a pass may go on using every part: it releases them itself when it ends.
  if (!workerEnded && retireToWorker(system)) return;

  try {
    system.link->close();
  } catch (...) {
    // Nothing would carry the disconnect out any more; the link goes in any case.
  }
  system.reset();  // cell, decoder, impersonator, link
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
