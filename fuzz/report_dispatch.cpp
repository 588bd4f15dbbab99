// Report splitting and the two models' dispatch: any sequence of 61-byte reports, interleaved with new
// blood-pressure limits, new values of the shared cell and the passing of time. Every report's result,
// events, contact time and "C" flag must be those of the plain model of the rules.
#include <algorithm>
#include <cstring>

#include "decoders/decoder_base.h"
#include "decoders/korvan_decoder.h"
#include "decoders/pelidor_decoder.h"
#include "fuzz_input.h"
#include "platform/clock.h"
#include "support/reference_decoder.h"
#include "tether/wire.h"

namespace {

platform::FakeClock gClock;

// The fields lie inside the text, are never empty and hold no separator.
void checkSplit(const uint8_t* report) {
  char text[wire::REPORT_SIZE];
  CFieldList fields;
  int32_t count = splitReport(report, text, fields);
  FUZZ_CHECK(count >= 0 && count <= MAX_FIELDS);
  for (int32_t i = 0; i < MAX_FIELDS; ++i) {
    std::string_view f = fields[static_cast<size_t>(i)];
    if (i >= count) {
      FUZZ_CHECK(f.empty());
      continue;
    }
    FUZZ_CHECK(!f.empty());
    FUZZ_CHECK(f.data() >= text && f.data() + f.size() <= text + sizeof text);
    FUZZ_CHECK(f.find_first_of(std::string_view(",\r\n\0", 4)) == std::string_view::npos);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  platform::setClock(&gClock);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::setClock(&gClock);
  fuzz::CInput in(data, size);
  platform::CRecursiveLock lock;
  CSharedCell cell(&lock);
  CKorvanDecoder korvan(&cell);
  CPelidorDecoder pelidor;
  CEventQueue events;
  // The plain model starts from the flags as earlier inputs left them: they are process-wide.
  refdecoder::State korvanState, pelidorState;
  korvanState.aboveSystolic = gKorvanAboveSystolic;
  pelidorState.aboveSystolic = gPelidorAboveSystolic;
  while (!in.empty()) {
    const uint8_t op = in.u8();
    switch (op % 5) {
      case 0:
      case 1: {
        uint8_t report[wire::REPORT_SIZE];
        in.fill(report, sizeof report);
        checkSplit(report);
        const bool isKorvan = op % 5 == 0;
        CDecoderBase& d = isKorvan ? static_cast<CDecoderBase&>(korvan) : pelidor;
        refdecoder::State& state = isKorvan ? korvanState : pelidorState;
        const size_t before = events.size();
        state.lastContactTick = d.lastContactTick;  // versionDue moves it too
        const bool recognised = d.processReport(report, events, &lock);
        // One message gives a bounded number of events (a few per field at most).
        FUZZ_CHECK(events.size() - before <= 4u * MAX_FIELDS);
        const refdecoder::Result expected =
            refdecoder::decode(isKorvan ? refdecoder::Model::Korvan : refdecoder::Model::Pelidor, report, state);
        FUZZ_CHECK(recognised == expected.recognised);
        FUZZ_CHECK(events.size() - before == expected.events.size());
        FUZZ_CHECK(std::equal(expected.events.begin(), expected.events.end(), events.begin() + static_cast<ptrdiff_t>(before)));
        FUZZ_CHECK(d.lastContactTick == state.lastContactTick);
        FUZZ_CHECK((isKorvan ? gKorvanAboveSystolic : gPelidorAboveSystolic).load() == state.aboveSystolic);
        break;
      }
      case 2: {
        const int32_t systolic = in.i32();
        const int32_t diastolic = in.i32();
        (op & 0x10 ? static_cast<CReportDecoder&>(korvan) : pelidor).setBloodPressure(systolic, diastolic);
        refdecoder::State& state = op & 0x10 ? korvanState : pelidorState;
        state.systolic = systolic;
        state.diastolic = diastolic;
        break;
      }
      case 3:
        korvanState.cell = in.i32();
        cell.setValue(korvanState.cell);
        break;
      case 4:
        gClock.advance(op & 0x80 ? in.u32() : in.u16());
        korvan.versionDue();
        pelidor.versionDue();
        break;
    }
    if (events.size() > 4096) events.clear();
  }
  return 0;
}
