// Building the running system and taking it down: what cuif_init and cuif_exit do with the runtime state
// (link, model decoder, impersonator, shared cell, worker thread; api/running_system.h).
#pragma once

#include <cstdint>

/// How long cuif_exit waits for the worker thread to end.
constexpr uint32_t WORKER_STOP_TIMEOUT_MS = 10000;

/// cuif_init: 1 only from the call that created the link, opened it and started the worker.
int32_t startSystem(const char* iniPath);
/// cuif_exit: stops the worker and releases the link and the model objects; the definitions stay.
void stopSystem();

/// What the trace's header says about the link being built or running: the definition file as the first
/// cuif_init named it, its model and address, the pacing.
struct CTraceHeader;
CTraceHeader traceHeaderForRunningSystem();

/// Tests only: how long stopSystem waits for the worker (WORKER_STOP_TIMEOUT_MS restores the default).
void setWorkerStopTimeoutForTesting(uint32_t ms);
