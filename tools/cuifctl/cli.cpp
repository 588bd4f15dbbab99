// The argument reader shared by the subcommands.
#include "cli.h"

#include <cstdio>

namespace cuifctl {

// Only looks and removes nothing, so a subcommand can ask before it takes its arguments. After
// "--" a "-h" is an ordinary argument.
bool CArgs::wantsHelp() const {
  for (const auto& a : rest) {
    if (a == "--") break;
    if (a == "--help" || a == "-h") return true;
  }
  return false;
}

// Removes just the first match, so a flag given twice leaves one behind for positional() or
// noMore() to reject. Call it before positional(), which takes away the "--" that stops this
// search.
bool CArgs::flag(const std::string& name) {
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == "--") break;
    if (rest[i] == name) {
      rest.erase(rest.begin() + static_cast<long>(i));
      return true;
    }
  }
  return false;
}

bool CArgs::option(const std::string& name, std::string& value) {
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == "--") break;
    if (rest[i] == name) {
      if (i + 1 >= rest.size()) {
        usageError(name + " needs a value");
        return false;
      }
      value = rest[i + 1];
      rest.erase(rest.begin() + static_cast<long>(i), rest.begin() + static_cast<long>(i) + 2);
      return true;
    }
    // A prefix test: "--library=" with nothing after it gives an empty value.
    if (rest[i].rfind(name + "=", 0) == 0) {
      value = rest[i].substr(name.size() + 1);
      rest.erase(rest.begin() + static_cast<long>(i));
      return true;
    }
  }
  // Not given counts as success too: value keeps what the caller put there.
  return true;
}

bool CArgs::optionalPositional(std::string& out) {
  while (!rest.empty()) {
    if (rest.front() == "--" && !optionsEnded) {
      optionsEnded = true;
      rest.erase(rest.begin());
      continue;
    }
    // An option still in front stays in rest, which is how positional() tells "unknown option"
    // from "missing". A lone "-" passes as a positional.
    if (!optionsEnded && rest.front().size() > 1 && rest.front()[0] == '-') return false;
    out = rest.front();
    rest.erase(rest.begin());
    return true;
  }
  return false;
}

bool CArgs::positional(std::string& out, const char* what) {
  if (optionalPositional(out)) return true;
  if (!rest.empty()) {
    usageError("unknown option " + rest.front());
  } else {
    usageError(std::string("missing ") + what);
  }
  return false;
}

bool CArgs::noMore() {
  if (!rest.empty() && rest.front() == "--") rest.erase(rest.begin());
  if (rest.empty()) return true;
  const std::string& a = rest.front();
  usageError((a.size() > 1 && a[0] == '-' ? "unknown option " : "unexpected argument ") + a);
  return false;
}

void CArgs::usageError(const std::string& message) const {
  std::fprintf(stderr, "cuifctl %s: %s (see cuifctl %s --help)\n", cmd.c_str(), message.c_str(), cmd.c_str());
}

}  // namespace cuifctl
