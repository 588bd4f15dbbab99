// The simulated CU's scenario reader: any text. What it accepts must be what its rules allow.
#include <string>

#include "fuzz_input.h"
#include "sim/scenario.h"
#include "sim/sim_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::CInput in(data, size);
  sim::CScenario sc;
  std::string err;
  if (!sim::CScenario::parse(in.rest(), "fuzz", sc, err)) {
    FUZZ_CHECK(!err.empty() && err.find("fuzz") != std::string::npos);
    return 0;
  }
  sim::CSimOptions options;
  FUZZ_CHECK(sc.model.empty() || sim::CSimOptions::forModel(sc.model, options));
  for (const sim::CScenarioEntry& e : sc.entries) {
    FUZZ_CHECK(sim::validMessageBody(e.body));
    FUZZ_CHECK(e.line > 0);
    FUZZ_CHECK(e.kind != sim::CScenarioEntry::Kind::On || !e.trigger.empty());
  }
  return 0;
}
