// The documentation against what it describes. Every subcommand, option and input command that the tools'
// own --help lists must be in their man page, so a new one without its line in the page fails here, naming
// both. The bash completion, which reads the same --help, is run through bash. The README's package line is
// the list that the install step checks.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"
#include "support/support.h"

namespace {

using tooltest::linesOf;
using tooltest::runProgram;

const std::string MAN_DIR = std::string(CUIF_SOURCE_DIR) + "/docs/man/";

// A failed call is recorded without ending the test, and the caller still gets whatever was
// printed. Callers therefore check that the lists they read from it are not too short.
std::string helpOf(const std::vector<std::string>& argv) {
  auto r = runProgram(argv, "", "", 20000);
  EXPECT_EQ(r.status, 0) << argv[0] << " ... --help: " << r.err;
  return r.out;
}

// Rebuilds the command for a failure message with the program's path replaced by its name: the
// path, check and --help become "cuifctl check --help".
std::string helpCall(const std::vector<std::string>& argv) {
  std::string call;
  for (size_t i = 0; i < argv.size(); ++i) call += (i == 0 ? std::string("cuifctl") : " " + argv[i]);
  return call;
}

/// The long options a help text names (--json, --library).
std::set<std::string> optionsIn(const std::string& text) {
  std::set<std::string> out;
  // A lower-case letter must follow the two dashes, so a ruled line of dashes is no option. The
  // match is greedy and takes --json-lines as one option, not as --json.
  static const std::regex option("--[a-z][a-z0-9-]*");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator(); ++it) {
    out.insert(it->str());
  }
  return out;
}

/// The first words of the indented lines that follow the line starting with heading, up to the first
/// line that is not indented: the subcommands of "commands:", the statements of "One step a line:".
std::vector<std::string> listAfter(const std::string& text, const std::string& heading) {
  std::vector<std::string> out;
  bool in = false;
  // Exactly two spaces and then a lower-case word make an item. A continuation line indented
  // further does not match, but it does not end the list either.
  static const std::regex item("^  ([a-z][a-z-]*)(\\s.*)?$");
  for (const std::string& line : linesOf(text)) {
    // The heading may stand anywhere in its line. That line is skipped, so reading starts with the
    // next one.
    if (!in) {
      in = line.find(heading) != std::string::npos;
      continue;
    }
    // A blank line has no indent and therefore ends the list too.
    if (line.rfind("  ", 0) != 0) break;
    std::smatch m;
    if (std::regex_match(line, m, item)) out.push_back(m[1]);
  }
  return out;
}

/// One section of an scdoc page: from its "# NAME" or "## name" line to the next heading of that level
/// or above; empty when there is none.
std::string sectionOf(const std::string& page, const std::string& heading) {
  // The hashes with their space: "## " for "## run". Its length less one is the heading's depth,
  // here 2.
  const std::string level = heading.substr(0, heading.find(' ') + 1);
  size_t at = 0;
  for (;;) {
    at = page.find(heading + "\n", at);
    if (at == std::string::npos) return "";
    // The heading must start a line. A search for "# SCRIPTS" also hits the tail of "## SCRIPTS",
    // where the character before it is a hash, and has to go on from the next position.
    if (at == 0 || page[at - 1] == '\n') break;
    ++at;
  }
  // Starts at the newline that ends the heading, so a heading on the very next line is found and
  // the section is just its own heading.
  size_t end = at + heading.size();
  for (;;) {
    end = page.find("\n#", end);
    if (end == std::string::npos) return page.substr(at);
    const size_t hashes = page.find_first_not_of('#', end + 1) - (end + 1);
    // A deeper heading belongs to the section: "# COMMANDS" has depth 1 and runs on past "## run",
    // while "## run" ends at "## watch" or at "# SCRIPTS". Hashes without a space after them are
    // ordinary text.
    if (hashes <= level.size() - 1 && page[end + 1 + hashes] == ' ') return page.substr(at, end - at);
    ++end;
  }
}

/// True when text names word as a whole (--json, not --json-lines; *wait*, not await).
bool mentions(const std::string& text, const std::string& word) {
  // The cast is needed because isalnum is undefined for negative values, which a plain char can
  // hold for bytes outside ASCII.
  auto part = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; };
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const bool before = at > 0 && part(text[at - 1]);
    const bool after = at + word.size() < text.size() && part(text[at + word.size()]);
    if (!before && !after) return true;
  }
  return false;
}

TEST(ManPages, CuifctlNamesEverySubcommandAndOption) {
  const std::string pagePath = MAN_DIR + "cuifctl.1.scd";
  const std::string page = testsupport::readFile(pagePath);
  ASSERT_FALSE(page.empty()) << pagePath;
  const std::string top = helpOf({CUIFCTL_PATH, "--help"});
  for (const std::string& option : optionsIn(top)) {
    // ADD_FAILURE does not stop the test, so one run names all the gaps in the page.
    if (!mentions(page, option)) ADD_FAILURE() << "cuifctl(1) (" << pagePath << ") does not mention " << option
                                        << ", which `cuifctl --help` lists";
  }
  const std::vector<std::string> commands = listAfter(top, "commands:");
  // Guards the loop below: if the layout of the help changed and the reader found nothing, the
  // loop would pass without checking a single command.
  ASSERT_GE(commands.size(), 6u) << "the reader of `cuifctl --help` found no list after \"commands:\":\n" << top;
  for (const std::string& command : commands) {
    const std::string section = sectionOf(page, "## " + command);
    if (section.empty()) {
      ADD_FAILURE() << "cuifctl(1) (" << pagePath << ") has no section for the subcommand `" << command
                    << "` (a line \"## " << command << "\" under COMMANDS, with its options)";
      continue;
    }
    const std::vector<std::string> argv = {CUIFCTL_PATH, command, "--help"};
    const std::string help = helpOf(argv);
    for (const std::string& option : optionsIn(help)) {
      // The search covers the subcommand's own section, so an option described under another
      // subcommand does not count.
      if (!mentions(section, option)) ADD_FAILURE()
          << "cuifctl(1) (" << pagePath << "), section \"" << command << "\", does not mention " << option
          << ", which `" << helpCall(argv) << "` lists";
    }
  }
  // The statements of a run script, in the page's SCRIPTS section.
  const std::string runHelp = helpOf({CUIFCTL_PATH, "run", "--help"});
  const std::vector<std::string> statements = listAfter(runHelp, "One step a line:");
  ASSERT_GE(statements.size(), 4u) << "the reader of `cuifctl run --help` found no list after \"One step a line:\":\n"
                                   << runHelp;
  const std::string scripts = sectionOf(page, "# SCRIPTS");
  ASSERT_FALSE(scripts.empty()) << "cuifctl(1) (" << pagePath << ") has no SCRIPTS section";
  for (const std::string& statement : statements) {
    // The stars are scdoc's bold marks. Searching with them keeps an ordinary word in the prose,
    // such as wait, from passing as the description of the statement.
    if (!mentions(scripts, "*" + statement + "*")) ADD_FAILURE()
        << "cuifctl(1) (" << pagePath << "), section SCRIPTS, does not describe the statement " << statement
        << ", which `cuifctl run --help` lists";
  }
}

TEST(ManPages, CuifSimNamesEveryOptionAndInputCommand) {
  const std::string pagePath = MAN_DIR + "cuif-sim.1.scd";
  const std::string page = testsupport::readFile(pagePath);
  ASSERT_FALSE(page.empty()) << pagePath;
  const std::string help = helpOf({CUIF_SIM_PATH, "--help"});
  const std::set<std::string> options = optionsIn(help);
  ASSERT_GE(options.size(), 5u) << help;
  for (const std::string& option : options) {
    // The whole page is searched here, since the options belong to the program and not to a
    // subcommand.
    if (!mentions(page, option)) ADD_FAILURE() << "cuif-sim(1) (" << pagePath << ") does not mention " << option
                                        << ", which `cuif-sim --help` lists";
  }
  const std::vector<std::string> inputs = listAfter(help, "Lines on standard input:");
  ASSERT_GE(inputs.size(), 5u) << "the reader of `cuif-sim --help` found no list after \"Lines on standard input:\":\n"
                               << help;
  const std::string input = sectionOf(page, "# INPUT");
  ASSERT_FALSE(input.empty()) << "cuif-sim(1) (" << pagePath << ") has no INPUT section";
  for (const std::string& command : inputs) {
    if (!mentions(input, "*" + command + "*")) ADD_FAILURE()
        << "cuif-sim(1) (" << pagePath << "), section INPUT, does not describe the input command " << command
        << ", which `cuif-sim --help` lists";
  }
}

TEST(ManPages, SectionReaderFindsWholeSections) {
  const std::string page = "x(1)\n\n# COMMANDS\n\n## run\n\n*--json*\n\n## watch\n\n*--library*\n\n# SCRIPTS\n\n*wait*\n";
  // The section keeps the newline that ends its last line but not the blank line before the next
  // heading, because the search stops at the newline directly in front of the hashes.
  EXPECT_EQ(sectionOf(page, "## run"), "## run\n\n*--json*\n");
  EXPECT_EQ(sectionOf(page, "## watch"), "## watch\n\n*--library*\n");
  EXPECT_EQ(sectionOf(page, "# SCRIPTS"), "# SCRIPTS\n\n*wait*\n");
  EXPECT_EQ(sectionOf(page, "## check"), "");
  EXPECT_TRUE(mentions("*--json*", "--json"));
  EXPECT_FALSE(mentions("*--json-lines*", "--json"));
  EXPECT_EQ(listAfter("usage\n\ncommands:\n  check FILE\n  udev-rule FILE\n\nExit\n", "commands:"),
            (std::vector<std::string>{"check", "udev-rule"}));
}

/// What the bash completion offers for a command line whose last word is being completed.
std::string complete(const std::string& script, const std::string& function, const std::string& words) {
  // The directories of both tools go first on the PATH, so that the completion, which calls the
  // tools by name for their help, runs the ones under test.
  const std::string tools = std::string(CUIFCTL_PATH).substr(0, std::string(CUIFCTL_PATH).rfind('/')) + ":" +
                            std::string(CUIF_SIM_PATH).substr(0, std::string(CUIF_SIM_PATH).rfind('/'));
  // Does by hand what bash does on a Tab: it fills COMP_WORDS, points COMP_CWORD at the last word,
  // calls the function and prints COMPREPLY one entry a line. The words are pasted in as shell
  // text, so '' stands for an empty last word; "cuifctl check --str" gives index 2. With nothing
  // to offer, printf still prints one empty line.
  const std::string program = "source '" + std::string(CUIF_SOURCE_DIR) + "/packaging/bash-completion/" + script +
                              "'\nCOMP_WORDS=(" + words + ")\nCOMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n" + function +
                              "\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
  auto r = runProgram({"/bin/bash", "--norc", "-c", program}, "", CUIF_SOURCE_DIR "/examples", 20000,
                      {{"PATH", tools + ":/usr/bin:/bin"}});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

TEST(BashCompletion, OffersWhatTheToolsAccept) {
  if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "bash is not installed";
  const std::string subcommands = complete("cuifctl", "_cuifctl", "cuifctl ''");
  // The expected commands come from the help itself, so a new subcommand is covered without a
  // change here.
  for (const std::string& command : listAfter(helpOf({CUIFCTL_PATH, "--help"}), "commands:")) {
    EXPECT_TRUE(mentions(subcommands, command)) << command << " is not offered:\n" << subcommands;
  }
  // Comparing the whole output also proves that nothing else is offered for this prefix.
  EXPECT_EQ(complete("cuifctl", "_cuifctl", "cuifctl check --str"), "--strict\n");
  // The definition file first, then the script, by the placeholders of the usage line.
  EXPECT_TRUE(mentions(complete("cuifctl", "_cuifctl", "cuifctl run ''"), "korvan.ini"));
  EXPECT_FALSE(mentions(complete("cuifctl", "_cuifctl", "cuifctl run ''"), "demo.script"));
  EXPECT_TRUE(mentions(complete("cuifctl", "_cuifctl", "cuifctl run demo.ini demo."), "demo.script"));
  EXPECT_EQ(complete("cuif-sim", "_cuif_sim", "cuif-sim --model ''"), "korvan\npelidor\n");
  EXPECT_EQ(complete("cuif-sim", "_cuif_sim", "cuif-sim --scenario cpr"), "cpr.scenario\n");
}

TEST(Docs, ReadmePackageLineIsTheInstallList) {
  auto r = runProgram({"/bin/bash", CUIF_SOURCE_DIR "/.ci/install-deps", "--list", "build", "test"}, "", "", 20000);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string readme = testsupport::readFile(CUIF_SOURCE_DIR "/README.md");
  std::string line;
  for (const std::string& l : linesOf(readme)) {
    // 16 is the length of "apt-get install ". The line must begin with it, unindented, and if
    // several do, the last one counts.
    if (l.rfind("apt-get install ", 0) == 0) line = l.substr(16);
  }
  ASSERT_FALSE(line.empty()) << "README.md has no line starting with \"apt-get install \"";
  std::string pkg;
  for (std::istringstream in(r.out); in >> pkg;) {
    // Whole-word matching keeps a package from being found inside a longer name that extends it
    // with a dash.
    if (!mentions(line, pkg)) ADD_FAILURE() << "README.md's apt-get line lacks " << pkg << ", which .ci/install-deps --list build test names";
  }
  // The reverse direction finds packages that the README still names after the list has dropped
  // them. Each word of the line is taken for a package, so an option such as -y there would fail
  // too.
  for (std::istringstream in(line); in >> pkg;) {
    if (!mentions(r.out, pkg)) ADD_FAILURE() << "README.md's apt-get line names " << pkg << ", which .ci/install-deps does not";
  }
}

}  // namespace
