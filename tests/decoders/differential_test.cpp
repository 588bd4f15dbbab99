// Both decoders held against the plain model of their rules (support/reference_decoder.h) over many
// random reports: messages built from the real types, near misses, tricky numbers and separators, raw
// bytes, texts of 60 characters without NUL and bytes after the NUL, with the limits, the shared cell
// and the clock changing in between. Fields, result, events, contact time and "C" flag must all agree.
#include <random>
#include <sstream>

#include "decoder_support.h"
#include "decoders/korvan_decoder.h"
#include "decoders/pelidor_decoder.h"
#include "support/reference_decoder.h"

using namespace decodertest;

namespace {

/// Every read is one millisecond later, so the contact time also tells how often the clock was read.
class CountingClock : public platform::IClock {
 public:
  // Returns the current value and then advances it, so two reads from 100 give 100 and 101 and
  // leave next at 102; next minus the starting value is the number of reads.
  uint32_t now() override { return next++; }
  void sleep(uint32_t ms) override { next += ms; }
  uint32_t next = 0;
};

class CReportMaker {
 public:
  explicit CReportMaker(uint32_t seed) : rng(seed) {}

  Report make() {
    Report r{};
    std::string text;
    // Eight picks in ten take the default, a plain message; the raw and the full payload get one
    // in ten each.
    switch (pick(10)) {
      case 0:  // raw bytes, NULs included
        // The length runs from 0 to 61, one more than the payload holds, so the copy below
        // sometimes has to cut.
        for (size_t i = 0, n = pick(62); i < n; ++i) text += static_cast<char>(pick(256));
        break;
      case 1:  // a full payload with no NUL
        // message() never produces a NUL, so padding it to the payload size leaves the splitter no
        // terminator inside the payload.
        text = message();
        while (text.size() < wire::PAYLOAD_SIZE) text += pick(3) ? static_cast<char>('0' + pick(10)) : ',';
        break;
      default:
        text = message();
        break;
    }
    std::memcpy(r.data() + 1, text.data(), std::min(text.size(), wire::PAYLOAD_SIZE));
    if (text.size() < wire::PAYLOAD_SIZE && pick(4) == 0) {
      // Something after the NUL, which must never be read as part of the message.
      for (size_t i = text.size() + 1; i < wire::REPORT_SIZE; ++i) r[i] = static_cast<uint8_t>(pick(256));
    }
    r[0] = static_cast<uint8_t>(pick(256));  // the report id is never read
    return r;
  }

  // Gives 0 to n - 1. n must be at least 1, because n - 1 wraps round for 0.
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); }

 private:
  std::string message() {
    // The real types stand beside near misses: wrong case, a character too many or too few, a
    // blank before or after.
    static const char* const TYPES[] = {
        "O",   "C",   "VER", "CMP",  "PAL", "PUL", "E",    "ERR",  "Q",     "BAT",  "JAW", "NEK", "*",
        "*;",  "*:",  "*#",  "D",    "INFO", "ver", "VERS", "VE",  "INFO1", "INF",  "OO",  "C ",  " C",
        "**",  "*;;", "#",   "X",    "XYZ",  "P",   "PU",   "PULS", "\xC8", "DD",  "E2",  "BATT", "Q#"};
    static const char* const ARGS[] = {
        "0",  "1",   "2",  "3",   "4",          "01",         "+1",          "-1",      " 7",          "\t-12",
        "1x", "abc", "255", "256", "4294967296", "99999999999", "-2147483648", "1.0",     "KV-2.4.17",   "\xC8\x80\xFF",
        "  ", "+",   "-",  "--5", "+-5",        "2147483647", "2147483648",  "00000001", "\x7F", "1 "};
    // A plain comma is four of the nine entries; the longer runs leave empty stretches between
    // separators, which must not count as fields.
    static const char* const SEPARATORS[] = {",", ",", ",", ",", ",,", "\r\n", "\n", "\r", ",\r\n,"};
    std::string t;
    if (pick(8) == 0) t += SEPARATORS[pick(std::size(SEPARATORS))];
    // One message in twelve has no field 0, so the type moves into its place and the first
    // argument is read as the type.
    if (pick(12) != 0) t += std::to_string(pick(1000));  // field 0
    t += SEPARATORS[pick(std::size(SEPARATORS))];
    t += TYPES[pick(std::size(TYPES))];
    // Usually 0 to 5 arguments, but for one message in four 0 to 19, to try long field lists.
    for (size_t i = 0, n = pick(pick(4) == 0 ? 20 : 6); i < n; ++i) {
      t += SEPARATORS[pick(std::size(SEPARATORS))];
      if (pick(6) == 0) {
        // The remainder keeps the sign, so readings lie between -399 and 399, on both sides of the
        // usual limits.
        t += std::to_string(static_cast<int32_t>(rng()) % 400);
      } else if (pick(10) == 0) {
        // Bytes 1 to 255 leave out NUL but include the separators, so one argument may split into
        // several.
        for (size_t j = 0, m = 1 + pick(8); j < m; ++j) t += static_cast<char>(1 + pick(255));
      } else {
        t += ARGS[pick(std::size(ARGS))];
      }
    }
    if (pick(6) == 0) t += SEPARATORS[pick(std::size(SEPARATORS))];
    return t;
  }

  // All choices draw on this one generator, so an added or removed pick changes every report after
  // it.
  std::mt19937 rng;
};

std::string shown(const Report& r) {
  std::ostringstream out;
  for (size_t i = 1; i < r.size() && r[i]; ++i) {
    // Held as unsigned so that the stream prints a number, not a character: a carriage return
    // shows as \xd.
    const unsigned c = r[i];
    if (c >= 32 && c < 127) out << static_cast<char>(c); else out << "\\x" << std::hex << c << std::dec;
  }
  return out.str();
}

TEST(DecoderDifferential, BothModelsAgreeWithThePlainRulesOnRandomReports) {
  constexpr int REPORTS = 100000;
  CountingClock clock;
  platform::ScopedClock scoped(clock);
  gKorvanAboveSystolic = false;
  gPelidorAboveSystolic = false;
  platform::CRecursiveLock lock;
  CSharedCell cell(&lock);
  CKorvanDecoder korvan(&cell);
  CPelidorDecoder pelidor;
  // Limits and flag belong to each model, so each has its own state, carried from report to report
  // like the decoder's.
  refdecoder::State korvanState, pelidorState;
  CReportMaker maker(20261225);
  int mismatches = 0;

  // Stops after ten mismatches, since one wrong flag can make later reports differ too.
  for (int i = 0; i < REPORTS && mismatches < 10; ++i) {
    const bool isKorvan = maker.pick(2) == 0;
    CDecoderBase& decoder = isKorvan ? static_cast<CDecoderBase&>(korvan) : pelidor;
    refdecoder::State& state = isKorvan ? korvanState : pelidorState;
    switch (maker.pick(40)) {
      case 0: {  // new limits: around the readings, or anything at all
        const bool wide = maker.pick(4) == 0;
        // The wide range is -2^30 to 2^30 - 1. The two limits are drawn independently, so
        // diastolic may lie above systolic.
        const int32_t sys = wide ? static_cast<int32_t>(maker.pick(1u << 31)) - (1 << 30) : static_cast<int32_t>(maker.pick(200));
        const int32_t dia = wide ? static_cast<int32_t>(maker.pick(1u << 31)) - (1 << 30) : static_cast<int32_t>(maker.pick(200));
        decoder.setBloodPressure(sys, dia);
        state.systolic = sys;
        state.diastolic = dia;
        break;
      }
      case 1: {
        // Multiplying by 1 or -1 cannot overflow, as the picked value is at most 2^31 - 1.
        const int32_t v = maker.pick(3) == 0 ? static_cast<int32_t>(maker.pick(1u << 31)) * (maker.pick(2) ? 1 : -1)
                                           : static_cast<int32_t>(maker.pick(300));
        cell.setValue(v);
        // Only the Korvan decoder is built on the cell, so only its state follows the change,
        // whichever model decodes this report.
        korvanState.cell = v;
        break;
      }
      default:
        break;
    }

    const Report r = maker.make();
    const uint32_t start = static_cast<uint32_t>(i) * 100;

    char text[wire::REPORT_SIZE];
    CFieldList fields;
    // Splitting is also compared directly, because a wrong field need not show in the events.
    const int32_t count = splitReport(r.data(), text, fields);
    const std::vector<std::string> expectedFields = refdecoder::fields(r.data());

    clock.next = start;
    const uint32_t tickBefore = decoder.lastContactTick;
    CEventQueue queue{{1, 2}};  // something already queued stays, untouched, in front
    const bool recognised = decoder.processReport(r.data(), queue, &lock);
    const uint32_t decoderReads = clock.next - start;
    // The clock goes back to the same start, so both sides see equal ticks and their read counts
    // can be compared.
    clock.next = start;
    // The model starts from the contact time the decoder had before this report, so a message that
    // must not touch it is checked as well.
    state.lastContactTick = tickBefore;
    const refdecoder::Result expected = refdecoder::decode(isKorvan ? refdecoder::Model::Korvan : refdecoder::Model::Pelidor, r.data(), state);
    const uint32_t referenceReads = clock.next - start;

    const Events got(queue.begin() + 1, queue.end());
    const bool flag = (isKorvan ? gKorvanAboveSystolic : gPelidorAboveSystolic).load();
    bool same = count == static_cast<int32_t>(expectedFields.size()) && recognised == expected.recognised &&
                got == expected.events && queue.front() == CEvent{1, 2} && decoder.lastContactTick == state.lastContactTick &&
                decoderReads == referenceReads && flag == state.aboveSystolic;
    // Entries past the last field must be empty: with three fields, fields[3] onwards are compared
    // with an empty string.
    for (size_t k = 0; same && k < fields.size(); ++k) {
      same = fields[k] == (k < expectedFields.size() ? expectedFields[k] : std::string());
    }
    if (!same) {
      ++mismatches;
      ADD_FAILURE() << (isKorvan ? "Korvan" : "Pelidor") << " report " << i << " \"" << shown(r) << "\": recognised "
                    << recognised << " (plain " << expected.recognised << "), " << got.size() << " events (plain "
                    << expected.events.size() << "), count " << count << " (plain " << expectedFields.size()
                    << "), clock reads " << decoderReads << " (plain " << referenceReads << "), flag " << flag
                    << " (plain " << state.aboveSystolic << ")";
    }
  }
  EXPECT_EQ(mismatches, 0);
  // The flags are process-wide, so they are cleared for whatever test runs next.
  gKorvanAboveSystolic = false;
  gPelidorAboveSystolic = false;
}

}  // namespace
