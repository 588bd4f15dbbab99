// The running system's owner: the parts destroyed in their order, and the process's one runtime state.
#include "api/running_system.h"

#include "decoders/decoder.h"
#include "impersonators/model_impersonator.h"
#include "link/link.h"

CRunningSystem::CRunningSystem() = default;
CRunningSystem::CRunningSystem(CRunningSystem&&) noexcept = default;
CRunningSystem& CRunningSystem::operator=(CRunningSystem&& other) noexcept {
  if (this != &other) {
    reset();
    link = std::move(other.link);
    impersonator = std::move(other.impersonator);
    decoder = std::move(other.decoder);
    cell = std::move(other.cell);
  }
  return *this;
}

CRunningSystem::~CRunningSystem() { reset(); }

void CRunningSystem::reset() noexcept {
  cell.reset();
  decoder.reset();
  impersonator.reset();
  link.reset();
}

CRuntime& CRuntime::getInstance() {
  // Never destroyed: at process exit a worker the host did not stop may still read the run flag.
  static CRuntime* const runtime = new CRuntime;
  return *runtime;
}
