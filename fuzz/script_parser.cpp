// The host tool's script parser: any lines, against the definitions of a built-in file or, when the input
// holds a NUL, against the definition text before it; and that text after 256 commands, which must be read
// in n log n name comparisons (a scan of the section per key once made a check of 10,000 commands take 20 s).
// A raw text that parses is one the library takes. Each line is read as a trace line too: what monitor
// prints of any line it accepts reaches a terminal, so it must be printable ASCII. Each line is also
// completed as if typed at a session's prompt, the cursor at its end.
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "cuifctl/defs.h"
#include "cuifctl/script.h"
#include "cuifctl/tracelines.h"
#include "cuifctl/vocabulary.h"
#include "fuzz_input.h"

namespace {

const char BUILT_IN[] =
    "[TARGET]\nname=Korvan\nvid=sim\npid=korvan\ncmd_cnt=4\n[COMMANDS]\n"
    "cmd_000_name=BPSET\ncmd_000_id=10\ncmd_000_fmt=BP,<arg0>,<arg1>\ncmd_000_arg0_type=int\n"
    "cmd_000_arg1_type=int\n"
    "cmd_001_name=RATE\ncmd_001_id=11\ncmd_001_fmt=R,<arg0>\ncmd_001_arg0_type=double\n"
    "cmd_002_name=SAY\ncmd_002_id=12\ncmd_002_fmt=S,<arg0>,<arg1>\ncmd_002_arg0_type=char_string\n"
    "cmd_002_arg1_type=bool\n"
    "cmd_003_name=ODD\ncmd_003_id=13\ncmd_003_fmt=O\ncmd_003_arg0_type=Int\n";

/// For one definition text in sixteen: 256 commands before it, their keys in a letter case the input picks.
/// They come first, so they answer; the work stays within n log n of the lines.
void checkManyCommands(const std::string& own) {
  if (own.size() % 16 != 1) return;
  const size_t upper = own.size() % 5;
  std::string many = "[TARGET]\nname=Bench\nvid=sim\npid=korvan\ncmd_cnt=256\n[COMMANDS]\n";
  for (int i = 0; i < 256; ++i) {
    char p[16];
    std::snprintf(p, sizeof p, static_cast<size_t>(i) % 5 == upper ? "CMD_%03d" : "cmd_%03d", i);
    many += std::string(p) + "_name=N" + std::to_string(i) + "\n" + p + "_id=" + std::to_string(i) + "\n" + p +
            "_fmt=F\n";
  }
  many += own;
  cuifctl::CDefinitions big;
  big.ini.parse(many);
  big.build();
  double lines = 1;
  for (char c : many) lines += c == '\n';
  // A scan per key would make nearly 500,000 comparisons for these alone.
  const double bound = 4.0 * lines * (std::log2(lines) + 1.0) +
                       2.0 * static_cast<double>(big.ini.lookups()) * (std::log2(lines) + 2.0);
  FUZZ_CHECK(static_cast<double>(big.ini.comparisons()) <= bound);
  FUZZ_CHECK(big.commands.size() == 256 && big.byId.size() == 256);
  for (size_t i : {size_t{0}, upper, size_t{255}}) {
    FUZZ_CHECK(big.commands[i].name.text() == "N" + std::to_string(i));
    FUZZ_CHECK(big.commands[i].idValue == static_cast<int32_t>(i));
  }
}

bool printable(const std::string& s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

void checkTraceLine(const std::string& text) {
  cuifctl::CTraceLine line;
  std::string err;
  if (!cuifctl::parseTraceLine(text, line, err)) {
    FUZZ_CHECK(!err.empty());
    return;
  }
  FUZZ_CHECK(line.kind == line.text("kind"));  // any text, "" too: a kind not known is passed over
  FUZZ_CHECK(printable(cuifctl::displayTraceLine(line, true)));
  FUZZ_CHECK(printable(cuifctl::displayTraceLine(line, false)));
  if (line.kind == "header") FUZZ_CHECK(printable(cuifctl::displayTraceHeader(line)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::CInput in(data, size);
  std::string text = in.rest();
  // Built once, in place: the definitions point into their own INI text.
  static cuifctl::CDefinitions builtIn;
  static const bool built = (builtIn.ini.parse(BUILT_IN), builtIn.build(), true);
  (void)built;
  cuifctl::CDefinitions own;
  const size_t nul = text.find('\0');
  if (nul != std::string::npos) {
    own.ini.parse(text.substr(0, nul));
    own.build();
    checkManyCommands(text.substr(0, nul));
    text.erase(0, nul + 1);
  }
  const cuifctl::CDefinitions& defs = nul == std::string::npos ? builtIn : own;
  const cuifctl::CVocabulary words(defs, "fuzz.ini", text.size() % 2 == 0);

  size_t start = 0;
  int lineNo = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    ++lineNo;
    // What Tab offers replaces the word at the cursor, and starts as that word does.
    const cuifctl::CCompletion offered = words.complete(line);
    FUZZ_CHECK(offered.start <= line.size());
    const std::string word = line.substr(offered.start);
    for (const auto& m : offered.matches) {
      FUZZ_CHECK(m.size() >= word.size() && cuifctl::equalsIgnoreCase(m.substr(0, word.size()), word));
    }
    std::string helpText;
    std::string helpName;
    if (cuifctl::CVocabulary::isHelp(line, helpName)) words.help(helpName, static_cast<int>(line.size() % 200), helpText);
    checkTraceLine(line);
    std::optional<cuifctl::CStep> step;
    std::string err;
    if (!cuifctl::parseStep(line, lineNo, defs, step, err)) {
      FUZZ_CHECK(!err.empty());
      for (unsigned char c : err) FUZZ_CHECK(c >= 0x20 && c <= 0x7E);
      continue;
    }
    if (!step) continue;
    FUZZ_CHECK(step->line == lineNo);
    if (step->kind == cuifctl::CStep::Command) {
      FUZZ_CHECK(step->def != nullptr);
      FUZZ_CHECK(step->args.size() == step->def->argTypes.size());
    }
    if (step->kind == cuifctl::CStep::Method) FUZZ_CHECK(step->method != nullptr);
    if (step->kind == cuifctl::CStep::Raw) {
      const std::string& t = step->name;
      FUZZ_CHECK(!t.empty() && t.size() <= cuifctl::RAW_TEXT_MAX && t.back() == '#');
      for (unsigned char c : t) FUZZ_CHECK(c >= 0x20 && c <= 0x7E);
    }
  }
  return 0;
}
