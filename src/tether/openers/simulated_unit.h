// The built-in simulated CU of one CTether. It outlives its connections, so that a dropped link reconnects
// to the same engine with its record kept; it is stopped when another address is opened.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "tether/transport.h"

namespace sim {
class CSimRunner;
}

class CSimulatedUnitSlot {
 public:
  CSimulatedUnitSlot();
  ~CSimulatedUnitSlot();
  CSimulatedUnitSlot(const CSimulatedUnitSlot&) = delete;
  CSimulatedUnitSlot& operator=(const CSimulatedUnitSlot&) = delete;

  /// A new connection to the unit playing address (korvan, pelidor or a scenario file), started when none
  /// plays it yet.
  std::unique_ptr<CTransport> connect(const std::string& address, std::string& err);
  /// Stops the unit: another kind of address is in use.
  void release();
  /// The running unit, or nullptr. Safe from any thread.
  sim::CSimRunner* current() const { return view.load(); }

 private:
  void set(std::unique_ptr<sim::CSimRunner> r, const std::string& address);

  std::unique_ptr<sim::CSimRunner> runner;
  std::string playing;
  std::atomic<sim::CSimRunner*> view{nullptr};  // read by tests and tools on other threads
};
