// Definition files that the readers of the two platforms may read apart: one command, A with id 1, written
// in the shapes a file can take (UTF-16, CR-only line ends, a DOS end-of-file byte), and files that reach
// the edges of the system's listing of a section. Made by the tests that use them.
#pragma once

#include <string>
#include <vector>

namespace fixtures {

/// The plain file: target "Other", one command A with id 1.
inline const std::string ONE_COMMAND =
    "[TARGET]\nname=Other\nvid=none\npid=none\ncmd_cnt=1\n[COMMANDS]\ncmd_000_name=A\ncmd_000_id=1\ncmd_000_fmt=A\n";

/// text (ASCII) as UTF-16 with its byte order mark.
inline std::string utf16(const std::string& text, bool bigEndian) {
  std::string out = bigEndian ? std::string("\xFE\xFF", 2) : std::string("\xFF\xFE", 2);
  for (char c : text) {
    out += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
  }
  return out;
}

/// UTF-16 LE with its byte order mark, of any text.
inline std::string utf16(const std::u16string& text) {
  std::string out("\xFF\xFE", 2);
  for (char16_t c : text) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

inline std::string replaced(std::string text, const std::string& what, const std::string& with) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
  return text;
}

struct CShape {
  const char* what;
  std::string text;
};

/// ONE_COMMAND in each shape the system reads as that one command, and our reader does not.
inline std::vector<CShape> shapesOfOneCommand() {
  return {
      {"UTF-16 LE with its byte order mark", utf16(ONE_COMMAND, false)},
      {"UTF-16 BE with its byte order mark", utf16(ONE_COMMAND, true)},
      {"CR-only line ends", replaced(ONE_COMMAND, "\n", "\r")},
      {"one lone CR", replaced(ONE_COMMAND, "cmd_000_name=A\n", "cmd_000_name=A\r")},
      {"0x1A after a value", replaced(ONE_COMMAND, "cmd_000_name=A\n", "cmd_000_name=A\x1A\n")},
  };
}

/// Files for holding one reader's answers against the system's, key by key: each with the keys to ask.
struct CReaderFixture {
  const char* what;
  std::string text;
  std::vector<std::pair<std::string, std::string>> keys;  // section, key
};

inline std::vector<CReaderFixture> readerFixtures() {
  const std::vector<std::pair<std::string, std::string>> one = {
      {"TARGET", "name"},         {"TARGET", "vid"},          {"TARGET", "pid"},
      {"TARGET", "cmd_cnt"},      {"COMMANDS", "cmd_000_name"}, {"COMMANDS", "cmd_000_id"},
      {"COMMANDS", "cmd_000_fmt"}, {"COMMANDS", "cmd_000_arg0_type"}, {"LINK", "pacing"}};
  std::vector<CReaderFixture> out;
  for (const CShape& s : shapesOfOneCommand()) out.push_back({s.what, s.text, one});
  out.push_back({"the plain file", ONE_COMMAND, one});

  std::string x63(63, 'x'), x62(62, 'x'), x64(64, 'x'), y70(70, 'y');
  out.push_back({"keys without =, repeats, quotes and long values",
                 "[S]\nbare\nbare=later\nK=first\nk=second\nq62=\"" + x62 + "\"\nq63=\"" + x63 + "\"\nq64='" + x64 +
                     "'\nlong=" + y70 + "\nempty=\nquotes=\"\"\nlone=\"\nhalf=\"v'\nspaced=  a b  \ninner=a\tb\n"
                     "semi=a ; b\nhigh=caf\xE9\n[s]\nk=late\n",
                 {{"S", "bare"}, {"S", "k"}, {"S", "K"}, {"S", "q62"}, {"S", "q63"}, {"S", "q64"}, {"S", "long"},
                  {"S", "empty"}, {"S", "quotes"}, {"S", "lone"}, {"S", "half"}, {"S", "spaced"}, {"S", "inner"},
                  {"S", "semi"}, {"S", "high"}, {"S", "absent"}, {"T", "k"}}});
  // A name outside ASCII before the rest: the keys after it are the system's to match.
  out.push_back({"a name outside ASCII first",
                 "[S]\nn\xC4me=1\nname=2\nk=3\n", {{"S", "name"}, {"S", "k"}, {"S", "nAme"}, {"S", "absent"}}});
  // Names outside ASCII that some rules of letter case fold to ASCII letters (Kelvin sign, dotted capital
  // I, long s): whether they match is the system's to say, so the keys after them are asked of it.
  out.push_back({"names that some rules of letter case fold to ASCII",
                 utf16(u"[S]\n\u212Aind=1\nkind=2\n\u0130d=1\nid=2\n\u017Fet=1\nset=2\nk=3\n"), {{"S", "kind"}, {"S", "id"}, {"S", "set"}, {"S", "k"}, {"S", "KIND"}}});
  out.push_back({"a blank name end (kept only by a raw listing) and a comment",
                 "[S]\n; k=commented\n\tk\t=\tv\t\nj=w\n", {{"S", "k"}, {"S", "j"}, {"S", "absent"}}});

  // A section larger than the old limit of a listing, and one just under it (where a listing might have
  // stopped short): the last key and an absent one are asked of each.
  for (size_t commands : {3000u, 600u}) {
    std::string text = "[TARGET]\nname=Big\nvid=none\npid=none\ncmd_cnt=" + std::to_string(commands) + "\n[COMMANDS]\n";
    for (size_t i = 0; i < commands; ++i) {
      char p[32];
      std::snprintf(p, sizeof p, "cmd_%03zu_", i);
      text += std::string(p) + "name=N" + std::to_string(i) + "\n" + p + "id=" + std::to_string(i + 1) + "\n";
    }
    char last[32];
    std::snprintf(last, sizeof last, "cmd_%03zu_id", commands - 1);
    out.push_back({commands == 3000 ? "a section beyond the old listing limit" : "a section near the old listing limit",
                   text, {{"TARGET", "cmd_cnt"}, {"COMMANDS", "cmd_000_name"}, {"COMMANDS", last},
                          {"COMMANDS", "cmd_000_fmt"}, {"COMMANDS", "cmd_999999_id"}}});
  }

  // Many sections, the ones asked at the end.
  std::string many;
  for (int i = 0; i < 20000; ++i) many += "[s" + std::to_string(i) + "]\nk=" + std::to_string(i) + "\n";
  out.push_back({"20000 sections", many + ONE_COMMAND, one});
  return out;
}

}  // namespace fixtures
