// Every error text the library and the tools can produce has a row in the troubleshooting table of
// docs/bring-up.md. The texts are found in the sources where they are made: the arguments of the link's
// appendError and of the device library's raise, the texts the device library, the platform layer, the
// simulated CU and the tools build for err, why and lastWhy (the device library's reach the error log as
// its text, the tools print theirs), the error-log copy's failure, the link's two messages on standard output, and the tools' messages
// on standard error. Runtime
// parts (a name, a number, the system's text) become gaps; a row matches a text when it holds the text's
// fixed pieces in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;

struct CFoundText {
  std::string file;  // relative to the source tree
  int line = 0;
  std::vector<std::string> pieces;  // the fixed parts, in order; a gap between each two
  std::string shown() const {
    std::string s;
    for (size_t i = 0; i < pieces.size(); ++i) s += (i == 0 ? "" : "…") + pieces[i];
    return s;
  }
};

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

/// The end of the string or character literal that starts at i (the index after its closing quote).
size_t literalEnd(const std::string& s, size_t i) {
  const char q = s[i];
  for (++i; i < s.size() && s[i] != q; ++i) {
    if (s[i] == '\\') ++i;
  }
  return i + 1;
}

/// The text of a string literal with its escapes read (\n and the like become nothing: line ends).
std::string literalText(const std::string& s, size_t from, size_t to) {
  std::string out;
  for (size_t i = from + 1; i + 1 < to; ++i) {
    if (s[i] == '\\' && i + 2 < to) {
      const char c = s[++i];
      if (c == '"' || c == '\\' || c == '\'') out += c;
      continue;
    }
    out += s[i];
  }
  return out;
}

/// The expression from i to the first ',' ')' or ';' at depth 0 (stopAtComma: a ',' ends it too).
size_t expressionEnd(const std::string& s, size_t i, bool stopAtComma) {
  int depth = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"' || c == '\'') {
      i = literalEnd(s, i) - 1;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      if (depth-- == 0) return i;
    } else if ((c == ';' || (c == ',' && stopAtComma)) && depth == 0) {
      return i;
    }
  }
  return i;
}

/// The alternatives of an expression: cond ? a : b gives those of a and of b; else the expression.
void alternatives(const std::string& s, size_t from, size_t to, std::vector<std::pair<size_t, size_t>>& out) {
  int depth = 0;
  size_t question = std::string::npos;
  for (size_t i = from; i < to; ++i) {
    const char c = s[i];
    if (c == '"' || c == '\'') {
      i = literalEnd(s, i) - 1;
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      --depth;
    } else if (depth == 0 && c == '?' && question == std::string::npos) {
      question = i;
    } else if (depth == 0 && c == ':' && question != std::string::npos && s[i + 1] != ':' && s[i - 1] != ':') {
      alternatives(s, question + 1, i, out);
      alternatives(s, i + 1, to, out);
      return;
    }
  }
  out.emplace_back(from, to);
}

/// The fixed pieces of one alternative: its string literals (adjacent ones joined), split at printf
/// conversions when it is a format.
std::vector<std::string> piecesOf(const std::string& s, size_t from, size_t to, bool format) {
  std::vector<std::string> pieces;
  std::string current;
  bool inText = false;
  for (size_t i = from; i < to; ++i) {
    if (s[i] == '"') {
      const size_t end = literalEnd(s, i);
      current += literalText(s, i, end);
      inText = true;
      i = end - 1;
    } else if (s[i] == '\'') {
      i = literalEnd(s, i) - 1;
    } else if (inText && s[i] != ' ' && s[i] != '\n' && s[i] != '\t') {
      pieces.push_back(current);
      current.clear();
      inText = false;
    }
  }
  if (inText) pieces.push_back(current);
  if (!format) return pieces;
  std::vector<std::string> split;
  const std::regex conversion(R"(%[-+ #0]*[0-9*]*(\.[0-9*]+)?(hh|h|ll|l|z|j|t)?[diouxXfFeEgGcsp])");
  for (const std::string& p : pieces) {
    std::string rest = p;
    std::smatch m;
    while (std::regex_search(rest, m, conversion)) {
      split.push_back(m.prefix());
      rest = m.suffix();
    }
    split.push_back(rest);
  }
  for (std::string& p : split) {
    for (size_t at = p.find("%%"); at != std::string::npos; at = p.find("%%", at + 1)) p.erase(at, 1);
  }
  return split;
}

/// A piece worth matching: three letters or more (": " and ")" say nothing about which text it is).
bool significant(const std::string& piece) {
  int letters = 0;
  for (char c : piece) letters += std::isalpha(static_cast<unsigned char>(c)) ? 1 : 0;
  return letters >= 3;
}

std::string trimmed(const std::string& p) {
  const size_t a = p.find_first_not_of(" \t\n:;,()=");
  const size_t b = p.find_last_not_of(" \t\n:;,(=");
  return a == std::string::npos ? "" : p.substr(a, b - a + 1);
}

int lineAt(const std::string& s, size_t pos) { return 1 + static_cast<int>(std::count(s.begin(), s.begin() + pos, '\n')); }

class CScanner {
 public:
  explicit CScanner(fs::path root) : root(std::move(root)) {}

  /// Adds the texts of the expression at from (up to its end), each alternative one text.
  void addExpression(const std::string& rel, const std::string& s, size_t from, bool stopAtComma, bool format) {
    const size_t to = expressionEnd(s, from, stopAtComma);
    std::vector<std::pair<size_t, size_t>> alts;
    alternatives(s, from, to, alts);
    for (auto [a, b] : alts) {
      CFoundText t{rel, lineAt(s, a), {}};
      for (const std::string& p : piecesOf(s, a, b, format)) {
        const std::string k = trimmed(p);
        if (significant(k)) t.pieces.push_back(k);
      }
      if (!t.pieces.empty()) texts.push_back(t);
    }
  }

  /// Sites whose argument is a name: the texts assigned to that name in the same file.
  void addAssignments(const std::string& rel, const std::string& s, const std::string& name) {
    const std::regex assign("\\b" + name + R"(\s*\+?=\s*[^=])");
    for (auto it = std::sregex_iterator(s.begin(), s.end(), assign); it != std::sregex_iterator(); ++it) {
      addExpression(rel, s, static_cast<size_t>(it->position() + it->length() - 1), false, false);
    }
    const std::regex formatted(R"(snprintf\s*\(\s*)" + name + R"(\s*,[^,]*,\s*)");
    for (auto it = std::sregex_iterator(s.begin(), s.end(), formatted); it != std::sregex_iterator(); ++it) {
      addExpression(rel, s, static_cast<size_t>(it->position() + it->length()), true, true);
    }
  }

  void scan() {
    for (const char* top : {"src", "tools"}) {
      for (const auto& e : fs::recursive_directory_iterator(root / top)) {
        if (!e.is_regular_file()) continue;
        const std::string ext = e.path().extension().string();
        if (ext != ".cpp" && ext != ".h") continue;
        scanFile(fs::relative(e.path(), root).generic_string(), readAll(e.path()));
      }
    }
  }

  void scanFile(const std::string& rel, const std::string& s) {
    const bool tool = rel.rfind("tools/", 0) == 0;
    auto each = [&](const std::regex& re, const std::function<void(const std::smatch&, size_t)>& fn) {
      for (auto it = std::sregex_iterator(s.begin(), s.end(), re); it != std::sregex_iterator(); ++it) {
        fn(*it, static_cast<size_t>(it->position() + it->length()));
      }
    };
    if (tool) {
      // The tools' messages on standard error: the format of each fprintf(stderr, ...).
      each(std::regex(R"(fprintf\s*\(\s*stderr\s*,\s*)"), [&](const std::smatch&, size_t at) { addExpression(rel, s, at, true, true); });
    }
    // What the tools, the device library, the platform layer and the simulated CU tell through err, why
    // and lastWhy (the tools print them, the device library's reach the error log), and the error-log
    // copy through failure (the worker logs it).
    each(std::regex(R"(\b(err|why|lastWhy|failure)\s*\+?=\s*[^=])"), [&](const std::smatch&, size_t at) {
      addExpression(rel, s, at - 1, false, false);
    });
    if (tool) return;
    // The link's error log, and the device library's texts that reach it.
    const std::regex nameArg(R"(^\s*([A-Za-z_]\w*)(\.c_str\(\))?\s*\))");
    each(std::regex(R"(appendError\s*\()"), [&](const std::smatch&, size_t at) {
      std::smatch m;
      const std::string rest = s.substr(at, 80);
      if (std::regex_search(rest, m, nameArg)) {
        addAssignments(rel, s, m[1]);
      } else {
        addExpression(rel, s, at, false, true);
      }
    });
    each(std::regex(R"(\braise\s*\(\s*SRC_\w+\s*,\s*)"), [&](const std::smatch&, size_t at) { addExpression(rel, s, at, false, false); });
    // The link's two messages on standard output.
    if (rel.rfind("src/link/", 0) == 0) {
      each(std::regex(R"(std::printf\s*\(\s*)"), [&](const std::smatch&, size_t at) { addExpression(rel, s, at, true, true); });
    }
  }

  fs::path root;
  std::vector<CFoundText> texts;
};

/// The first cells of the troubleshooting table's rows, with code marks taken out.
std::vector<std::string> tableTexts(const std::string& doc) {
  std::vector<std::string> rows;
  const size_t start = doc.find("## Troubleshooting");
  if (start == std::string::npos) return rows;
  std::istringstream in(doc.substr(start));
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() < 2 || line[0] != '|' || line.find("---") != std::string::npos) continue;
    // The first cell ends at the first '|' outside a code span (a text may hold a '|').
    bool code = false;
    size_t end = 1;
    for (; end < line.size(); ++end) {
      if (line[end] == '`') code = !code;
      if (line[end] == '|' && !code) break;
    }
    std::string cell = line.substr(1, end - 1);
    cell.erase(std::remove(cell.begin(), cell.end(), '`'), cell.end());
    for (size_t at = cell.find("\\|"); at != std::string::npos; at = cell.find("\\|", at)) cell.erase(at, 1);
    rows.push_back(cell);
  }
  return rows;
}

bool rowHolds(const std::string& row, const CFoundText& t) {
  size_t at = 0;
  for (const std::string& p : t.pieces) {
    at = row.find(p, at);
    if (at == std::string::npos) return false;
    at += p.size();
  }
  return true;
}

TEST(ErrorTexts, TheScannerFindsEachKindOfSite) {
  CScanner sc(CUIF_SOURCE_DIR);
  sc.scanFile("src/link/x.cpp",
              "appendError(\"recvCB: Unknown read error %d\");\n"
              "std::snprintf(line, sizeof line, \"over %zu entries: the %zu oldest\", a, b);\nappendError(line);\n"
              "std::printf(\"error while sending, ioPending = %s\\n\", p ? \"true\" : \"false\");\n");
  sc.scanFile("src/tether/y.cpp", "d.raise(SRC_OPEN, ok ? \"device \" + name + \": lost\" : \"gone away\");\n"
                                  "why = \"cannot make it non-blocking: \" + why;\nif (a == b) {}\n");
  sc.scanFile("tools/z.cpp", "std::fprintf(stderr, \"cuifctl %s: --root: %s\\n\", a, b);\nerr = \"cannot open \" + path;\n");
  std::vector<std::string> shown;
  for (const auto& t : sc.texts) shown.push_back(t.shown());
  EXPECT_EQ(shown, (std::vector<std::string>{"recvCB: Unknown read error", "over…entries: the…oldest",
                                             "error while sending, ioPending", "cannot make it non-blocking",
                                             "device…lost", "gone away", "cuifctl…--root", "cannot open"}));
}

TEST(ErrorTexts, EveryTextHasARowInTheTroubleshootingTable) {
  const fs::path root = CUIF_SOURCE_DIR;
  const std::string doc = readAll(root / "docs/bring-up.md");
  ASSERT_FALSE(doc.empty()) << "docs/bring-up.md cannot be read";
  const std::vector<std::string> rows = tableTexts(doc);
  ASSERT_FALSE(rows.empty()) << "docs/bring-up.md has no table under \"## Troubleshooting\"";
  CScanner sc(root);
  sc.scan();
  ASSERT_GT(sc.texts.size(), 50u) << "the scan found too few texts to be looking in the right places";
  std::set<std::string> told;
  for (const CFoundText& t : sc.texts) {
    bool found = false;
    for (const std::string& r : rows) found = found || rowHolds(r, t);
    // Several sites make the same text; each missing text is named once, at its first site.
    if (!found && told.insert(t.shown()).second) {
      ADD_FAILURE() << t.file << ":" << t.line << ": the text \"" << t.shown()
                    << "\" has no row in the troubleshooting table of docs/bring-up.md (a row's first cell must "
                       "hold these pieces in order, … standing for what is filled in at run time)";
    }
  }
}

}  // namespace
