// Completion and help for the lines typed into cuifctl run, from the statement table, the definition
// file's commands and the impersonator's methods.
#include "vocabulary.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "cuif/events.h"
#include "ini.h"
#include "script.h"

namespace cuifctl {

namespace {

const char* const HELP_ARGS = "[NAME]";
const char* const HELP_WHAT = "this list, or what one statement, command or method takes";

// The length test comes first, so a word shorter than the prefix never matches. An empty prefix
// matches every word, which is how a blank line offers the whole list.
bool startsWithIgnoringCase(const std::string& word, const std::string& prefix) {
  return word.size() >= prefix.size() && equalsIgnoreCase(word.substr(0, prefix.size()), prefix);
}

// Words that differ only in letter case count as equal here, so neither sorts before the other;
// the constructor's stable sort keeps such words in the order they were added. The casts matter
// because tolower is undefined for negative char values.
bool lessIgnoringCase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
  });
}

std::vector<std::string> matching(const std::vector<std::string>& words, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& w : words) {
    if (startsWithIgnoringCase(w, prefix)) out.push_back(w);
  }
  return out;
}

// The comparison is exact, so "Wait" is not the statement "wait", although completion would offer
// "wait" for it.
const CStatement* findStatement(const std::string& word) {
  for (const auto& s : statements()) {
    if (word == s.word) return &s;
  }
  return nullptr;
}

std::string usageOf(const char* word, const char* args) {
  return *args ? std::string(word) + " " + args : std::string(word);
}

// The set both sorts the names and drops repeats, so a name that stands for several codes is
// offered once.
std::vector<std::string> eventNames() {
  size_t count = 0;
  const cuif_event_info* table = cuif_event_table(&count);
  std::set<std::string> names;
  for (size_t i = 0; i < count; ++i) names.insert(table[i].name);
  return {names.begin(), names.end()};
}

/// Words in columns of the given width, each line indented by two spaces.
std::string columns(const std::vector<std::string>& words, int width) {
  // With a widest word of 10 a cell is 12, and a width of 80 leaves 78 columns, so 6 words go on a
  // line. The width is raised to at least 20, which keeps the subtraction from wrapping, and one
  // word a line is the minimum, which keeps the modulo below from dividing by zero.
  size_t widest = 0;
  for (const auto& w : words) widest = std::max(widest, w.size());
  const size_t cell = widest + 2;
  const size_t perLine = std::max<size_t>(1, (static_cast<size_t>(std::max(width, 20)) - 2) / cell);
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i % perLine == 0) out += "  ";
    out += words[i];
    if ((i + 1) % perLine == 0 || i + 1 == words.size()) {
      out += "\n";
    } else {
      out.append(cell - words[i].size(), ' ');
    }
  }
  return out;
}

// A text that fills the column or overruns it still gets two spaces, so it never touches what
// follows. In a column of 18, "help [NAME]" has 11 characters and gets 7 spaces.
std::string padded(const std::string& s, size_t width) {
  return s.size() >= width ? s + "  " : s + std::string(width - s.size(), ' ');
}

}  // namespace

std::string argumentTypes(const CDefCommand& def) {
  std::string s;
  for (size_t k = 0; k < def.argTypes.size(); ++k) s += std::string(k ? " " : "") + typeName(def.typeAt(k));
  return s;
}

std::string argumentTypes(const CMethod& m) {
  std::string s;
  for (size_t k = 0; k < m.params.size(); ++k) s += std::string(k ? " " : "") + paramName(m.params[k]);
  return s;
}

// Keeps a reference to the definitions, which must therefore outlive this object; the file name is
// copied. The words are gathered once here, so definitions changed later would not show in
// completion.
CVocabulary::CVocabulary(const CDefinitions& d, const std::string& file, bool methods)
    : defs(d), fileName(file), withMethods(methods) {
  for (const auto& s : statements()) firstWords.emplace_back(s.word);
  firstWords.emplace_back("help");
  for (const auto& [name, id] : defs.byName) {
    // A name whose lookup finds no command is left out; help() applies the same test, so its list
    // and completion agree.
    if (!name.empty() && defs.byNameLookup(name) != nullptr) firstWords.push_back(name);
  }
  if (withMethods) {
    for (const auto& m : allMethods()) firstWords.emplace_back(m.name);
  }
  std::stable_sort(firstWords.begin(), firstWords.end(), lessIgnoringCase);
  firstWords.erase(std::unique(firstWords.begin(), firstWords.end()), firstWords.end());
}

// Splits the text into words and lets c.start follow the beginning of each, so it ends at the last
// one. For "wait li" the words are "wait" and "li", start is 5 and index is 1, so event names
// beginning with "li" are offered.
CCompletion CVocabulary::complete(const std::string& before) const {
  CCompletion c;
  // The words so far; within an open quote there is nothing to offer.
  std::vector<std::string> words;
  size_t i = 0;
  bool quoted = false;
  bool lastQuoted = false;  // the last word was written in quotes: no name is spelt so
  while (i < before.size()) {
    while (i < before.size() && (before[i] == ' ' || before[i] == '\t')) ++i;
    if (i >= before.size()) break;
    c.start = i;
    std::string w;
    lastQuoted = before[i] == '"';
    if (before[i] == '"') {
      quoted = true;
      for (++i; i < before.size(); ++i) {
        // A backslash takes the next character as it stands, so an escaped quote does not close
        // the word.
        if (before[i] == '\\' && i + 1 < before.size()) {
          w.push_back(before[++i]);
        } else if (before[i] == '"') {
          quoted = false;
          ++i;
          break;
        } else {
          w.push_back(before[i]);
        }
      }
    }
    while (i < before.size() && before[i] != ' ' && before[i] != '\t') w.push_back(before[i++]);
    // Characters typed straight after a closing quote were added to the same word, as only a blank
    // ends it.
    words.push_back(w);
  }
  if (quoted) return c;
  const bool newWord = before.empty() || before.back() == ' ' || before.back() == '\t';
  // With the cursor right behind a quoted word nothing is offered; once a blank follows, the next
  // word is completed as usual.
  if (lastQuoted && !newWord) return c;
  // After a blank the word at the cursor is a new, empty one. Adding it also makes sure that
  // words.back() below has an element when the text is empty or all blanks.
  if (newWord) {
    c.start = before.size();
    words.emplace_back();
  }
  const std::string& word = words.back();
  const size_t index = words.size() - 1;  // the word's position: 0 is the statement, command or method
  if (index == 0) {
    c.matches = matching(firstWords, word);
    return c;
  }
  const std::string& first = words[0];
  c.hint = hintFor(first);
  if (first == "help" && index == 1) {
    c.matches = matching(firstWords, word);
  } else if (first == "wait" && index == 1) {
    // A command that shares its name with a statement is passed over, because the statement takes
    // precedence, as it does in hintFor.
    c.matches = matching(eventNames(), word);
  } else if (const CDefCommand* def = findStatement(first) ? nullptr : defs.byNameLookup(first)) {
    // Word 0 is the command, so word index is argument index - 1. Past the last declared argument
    // nothing is offered; the bound must be tested before typeAt is asked.
    if (index - 1 < def->argTypes.size() && def->typeAt(index - 1) == TYPE_BOOL) {
      c.matches = matching({"false", "true"}, word);
    }
  }
  return c;
}

// The order of the tests settles which meaning a shared name has: help, statement, command, then
// method. An empty result means the name is unknown, and help() relies on that.
std::string CVocabulary::hintFor(const std::string& first) const {
  if (first == "help") return usageOf("help", HELP_ARGS);
  if (const CStatement* s = findStatement(first)) return usageOf(s->word, s->args);
  if (const CDefCommand* def = defs.byNameLookup(first)) {
    const std::string types = argumentTypes(*def);
    return first + (types.empty() ? " (no arguments)" : " " + types) + "   sends " + def->fmt.text() + "#";
  }
  if (!withMethods) return "";
  if (const CMethod* m = findMethod(first)) {
    const std::string types = argumentTypes(*m);
    return first + (types.empty() ? " (no arguments)" : " " + types) + "   a method of the impersonator";
  }
  return "";
}

bool CVocabulary::help(const std::string& name, int width, std::string& text) const {
  if (!name.empty()) {
    // hintFor gives some text for every name it knows, so text is still empty below only for an
    // unknown one.
    text = hintFor(name);
    if (const CStatement* s = findStatement(name)) text += "   " + std::string(s->what);
    if (name == "help") text += std::string("   ") + HELP_WHAT;
    if (!text.empty()) {
      text += "\n";
      return true;
    }
    text = "help: \"" + name + "\" is no statement, no command of " + fileName +
           (withMethods ? " and no method of the impersonator" : "") + " (help lists them)\n";
    return false;
  }
  text = "statements:\n";
  for (const auto& s : statements()) text += "  " + padded(usageOf(s.word, s.args), 18) + s.what + "\n";
  text += "  " + padded(usageOf("help", HELP_ARGS), 18) + HELP_WHAT + "\n";
  std::vector<const CDefCommand*> commands;
  // Collected before printing because the heading states how many there are.
  for (const auto& [n, id] : defs.byName) {
    if (const CDefCommand* def = defs.byNameLookup(n); def != nullptr && !n.empty()) commands.push_back(def);
  }
  text += "commands of " + fileName + " (" + std::to_string(commands.size()) + "):\n";
  if (commands.empty()) text += "  (none)\n";
  for (const CDefCommand* def : commands) {
    text += "  " + padded(def->name.text() + " " + argumentTypes(*def), 30) + def->fmt.text() + "#\n";
  }
  if (withMethods) {
    // Sorted in a copy, ignoring case as completion does, since columns() prints words in the
    // order given.
    std::vector<std::string> names;
    for (const auto& m : allMethods()) names.emplace_back(m.name);
    std::sort(names.begin(), names.end(), lessIgnoringCase);
    text += "methods of the " + defs.targetName.text() + " impersonator (" + std::to_string(names.size()) +
            "; help NAME shows what one takes):\n" + columns(names, width);
  } else {
    text += "no methods: the target \"" + defs.targetName.text() + "\" selects no model, so there is no impersonator\n";
  }
  text += "Lines starting with # are comments; \"...\" keeps spaces in a text argument.\n";
  return true;
}

// Only the exact lowercase "help" as first word counts, and a line that splitWords refuses is not
// a request for help. The remaining words are joined by single spaces, so "help" alone gives an
// empty name, which makes help() print the full list. On false, name is left as it was.
bool CVocabulary::isHelp(const std::string& line, std::string& name) {
  std::vector<std::string> words;
  std::string err;
  if (!splitWords(line, words, err) || words.empty() || words[0] != "help") return false;
  name.clear();
  for (size_t k = 1; k < words.size(); ++k) name += (k > 1 ? " " : "") + words[k];
  return true;
}

}  // namespace cuifctl
