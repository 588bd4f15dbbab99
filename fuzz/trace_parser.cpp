// The trace reader: any text. A refused trace says where; an accepted one keeps what its rules allow,
// and the replay plan built from it is in time order.
#include <string>

#include "fuzz_input.h"
#include "sim/trace.h"

// Parses the whole input as one trace, then walks its sessions in file order, checking each one's
// lines before building a replay plan from it at two speeds. A refused parse ends the run once the
// error's prefix is checked.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::CInput in(data, size);
  const std::string text = in.rest();
  sim::CTrace trace;
  std::string err;
  if (!sim::CTrace::parse(text, "fuzz", trace, err)) {
    FUZZ_CHECK(err.rfind("trace fuzz line ", 0) == 0);
    return 0;
  }
  FUZZ_CHECK(!trace.sessions.empty() && !text.empty());
  int lastLine = 0;
  for (const sim::CTraceSession& s : trace.sessions) {
    FUZZ_CHECK(s.format == sim::TRACE_FORMAT && s.line > lastLine);
    lastLine = s.line;
    // Starts again for each session, so times may drop between sessions; within one, equal times
    // pass.
    int64_t lastUs = 0;
    for (const sim::CTraceLine& l : s.lines) {
      FUZZ_CHECK(l.line > lastLine && l.us >= lastUs);
      lastLine = l.line;
      lastUs = l.us;
      if (l.kind != sim::CTraceLine::Kind::In && l.kind != sim::CTraceLine::Kind::Out) FUZZ_CHECK(l.bytes.empty());
      if (l.kind == sim::CTraceLine::Kind::Dropped) FUZZ_CHECK(l.count >= 0);
    }
    for (double speed : {1.0, 3.0}) {
      sim::CReplayPlan plan;
      // Only these two refusals are accepted, and the other speed is still tried.
      if (!sim::CReplayPlan::build(s, speed, plan, err)) {
        FUZZ_CHECK(err.find("has no \"open\" line") != std::string::npos || err.find("days after") != std::string::npos);
        continue;
      }
      for (size_t k = 1; k < plan.frames.size(); ++k) FUZZ_CHECK(plan.frames[k - 1].atMs <= plan.frames[k].atMs);
      for (size_t k = 1; k < plan.expected.size(); ++k) FUZZ_CHECK(plan.expected[k - 1].us <= plan.expected[k].us);
      for (const sim::CExpectedText& t : plan.expected) FUZZ_CHECK(!t.text.empty() && t.us >= 0);
    }
  }
  return 0;
}
