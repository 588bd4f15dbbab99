// "sim" and korvan, pelidor, a recorded trace (*.jsonl) or a scenario file: the built-in simulated CU,
// reached through the same I/O path as a CU behind a pipe. This file is the device library's only edge to
// the simulator.
#include <filesystem>

#include "builtin_transports.h"
#include "openers/opener.h"
#include "openers/simulated_unit.h"
#include "sim/sim_runner.h"

CSimulatedUnitSlot::CSimulatedUnitSlot() = default;
CSimulatedUnitSlot::~CSimulatedUnitSlot() { release(); }

void CSimulatedUnitSlot::set(std::unique_ptr<sim::CSimRunner> r, const std::string& address) {
  view.store(nullptr);
  runner = std::move(r);
  playing = runner ? address : std::string();
  view.store(runner.get());
}

void CSimulatedUnitSlot::release() { set(nullptr, {}); }

std::unique_ptr<CTransport> CSimulatedUnitSlot::connect(const std::string& address, std::string& err) {
  if (!runner || playing != address) {
    release();
    set(sim::CSimRunner::startFor(address, err), address);
    if (!runner) return nullptr;
  }
  platform::Handle theirs = platform::NO_HANDLE;
  auto t = openPairTransport("simulated CU " + address, theirs, err);
  if (t) runner->attach(theirs);
  return t;
}

std::string simPidFromFolder(const std::string& pid, const std::string& folder) {
  sim::CSimOptions model;
  if (folder.empty() || pid.empty() || sim::CSimOptions::forModel(pid, model)) return pid;
  std::filesystem::path p(pid);
  // A rooted path without a drive (\\x on Windows) is not relative to the file's folder either.
  if (p.is_absolute() || p.has_root_path()) return pid;
  return (std::filesystem::path(folder) / p).lexically_normal().string();
}

namespace {

bool matchesSim(const std::string& vid, const std::string&) { return equalsNoCase(vid, "sim"); }

std::unique_ptr<CTransport> openSim(const std::string&, const std::string& pid, COpenContext& ctx,
                                    std::string& err) {
  return ctx.simulatedUnit.connect(pid, err);
}

}  // namespace

const CSchemeOpener SIM_OPENER{matchesSim, openSim};
