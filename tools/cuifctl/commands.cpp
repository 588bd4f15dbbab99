// cuifctl commands: what a definition file offers, as the library's loader reads it: each command's id,
// name, template and argument types, the records it drops, and which of the model's methods bind to
// which command and which find none.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "defs.h"
#include "library.h"
#include "models.h"
#include "session.h"
#include "common/system.h"

namespace cuifctl {

namespace {

/// A command's argument types as the loader reads them; an unknown type as written, quoted.
std::vector<std::string> argumentTypes(const CDefCommand& c) {
  std::vector<std::string> types;
  for (size_t k = 0; k < c.argTypes.size(); ++k) {
    const int32_t code = c.typeAt(k);
    types.push_back(code != TYPE_UNKNOWN ? typeName(code) : "\"" + c.argTypes[k].text() + "\"?");
  }
  return types;
}

// Puts no separator before the first part: "int" and "bool" with ", " give "int, bool", and an
// empty list gives an empty string.
std::string joined(const std::vector<std::string>& parts, const char* between) {
  std::string s;
  for (size_t i = 0; i < parts.size(); ++i) s += (i ? between : "") + parts[i];
  return s;
}

/// One of the model's names and what it binds to.
struct CBinding {
  // Both pointers are borrowed, this one from the table modelCommands() returns and bound from
  // defs.commands, so a binding is good only while that CDefinitions lives and is not loaded
  // again.
  const CModelCommand* model;
  const CDefCommand* bound;  // nullptr: the file has no kept command of that name
};

std::vector<CBinding> bindingsOf(const CDefinitions& defs) {
  std::vector<CBinding> out;
  // An absent target name, or one without a model table, leaves the list empty; both printers then
  // show no model and unboundReason() answers nothing.
  const auto* model = defs.targetName.present() ? modelCommands(defs.targetName.text()) : nullptr;
  if (model == nullptr) return out;
  for (const auto& mc : *model) out.push_back({&mc, defs.bindingFor(mc.name)});
  return out;
}

/// The methods that send a kept command, for the commands table.
std::vector<std::string> methodsSending(const std::vector<CBinding>& bindings, const CDefCommand& c) {
  std::vector<std::string> methods;
  for (const auto& b : bindings) {
    // Compares addresses, not names: c must be the very element of defs.commands that bindingFor()
    // pointed at, as a copy would match nothing. Of two kept commands with the same name, only the
    // bound one lists the method.
    if (b.bound == &c && *b.model->sentBy != '\0') methods.push_back(b.model->sentBy);
  }
  return methods;
}

// Tells what being unbound means for the method. If cmd_002 has the wanted name but its id 5 is
// held by cmd_000, the answer ends "the file drops cmd_002 (id 5 is already used by cmd_000)".
std::string unboundEffect(const CDefinitions& defs, const CModelCommand& mc) {
  if (*mc.sentBy == '\0') return "no method sends it";
  // A dropped record of that name is the likeliest cause; say so.
  for (const auto& c : defs.commands) {
    if (!c.kept && c.name.present() && c.name.text() == mc.name) {
      return std::string(mc.sentBy) + " is refused: the file drops " + c.prefix + " (id " + std::to_string(c.idValue) +
             " is already used by " + defs.commands[static_cast<size_t>(c.keptIndex)].prefix + ")";
    }
  }
  return std::string(mc.sentBy) + " is refused";
}

// Builds the whole report in one string and writes it once at the end. The count comes from byId,
// so it covers kept commands only; dropped ones get their own lines below the table.
void printText(const std::string& file, const CDefinitions& defs, const std::vector<CBinding>& bindings) {
  std::string out;
  const std::string target = defs.targetName.present() ? defs.targetName.text() : "(none)";
  out += file + ": target " + target + " (" + (bindings.empty() ? "no model" : target) + "), " +
         std::to_string(defs.byId.size()) + " command" + (defs.byId.size() == 1 ? "" : "s") + "; read " +
         fullPathOf(file) + "\n";
  std::vector<std::vector<std::string>> rows = {{"ID", "NAME", "TEMPLATE", "ARGUMENTS", "METHODS"}};
  for (const auto& [id, pos] : defs.byId) {
    const CDefCommand& c = defs.commands[pos];
    const auto types = argumentTypes(c);
    const auto methods = methodsSending(bindings, c);
    rows.push_back({std::to_string(id), c.name.text(), c.fmt.text(), types.empty() ? "-" : joined(types, ", "),
                    methods.empty() ? "-" : joined(methods, ", ")});
  }
  // One width per heading, and the headings are row 0, so they count towards the widths. A row
  // with more cells than headings would index past this vector: a new column needs a heading too.
  std::vector<size_t> width(rows[0].size(), 0);
  for (const auto& r : rows) {
    for (size_t i = 0; i < r.size(); ++i) width[i] = std::max(width[i], r[i].size());
  }
  for (const auto& r : rows) {
    std::string line = "  ";
    for (size_t i = 0; i < r.size(); ++i) {
      line += r[i];
      // Pads to the column width plus two: in a column 2 wide, "7" gets 2 - 1 + 2 = 3 spaces. The
      // last cell is not padded.
      if (i + 1 < r.size()) line += std::string(width[i] - r[i].size() + 2, ' ');
    }
    out += line + "\n";
  }
  for (const auto& c : defs.commands) {
    if (c.kept) continue;
    // keptIndex is a record's index in the file but is used here as a position in commands, so it
    // relies on CTold having added one record for each index from 0 up.
    const CDefCommand& holder = defs.commands[static_cast<size_t>(c.keptIndex)];
    out += "dropped: " + c.prefix + " (" + c.name.text() + "): id " + std::to_string(c.idValue) + " is already used by " +
           holder.prefix + " (" + holder.name.text() + ")\n";
  }
  if (!bindings.empty()) {
    out += target + " methods:\n";
    for (const auto& b : bindings) {
      const std::string method = *b.model->sentBy != '\0' ? b.model->sentBy : "(no method)";
      if (b.bound != nullptr) {
        out += "  " + method + " -> " + b.model->name + " (id " + std::to_string(b.bound->idValue) + ")\n";
      } else {
        out += "  " + method + " -> " + b.model->name + ": unbound, the file has no command of that name; " +
               unboundEffect(defs, *b.model) + "\n";
      }
    }
  }
  cuiftools::writeOutput(out);
}

std::string jsonList(const std::vector<std::string>& items) {
  std::string s = "[";
  for (size_t i = 0; i < items.size(); ++i) s += (i ? "," : "") + jsonString(items[i]);
  return s + "]";
}

void printJson(const std::string& file, const CDefinitions& defs, const std::vector<CBinding>& bindings) {
  // For an absent target this is the text "__failed__", so it goes out only behind the present()
  // test. The test on bindings covers the model field, since there are none without a present
  // target.
  const std::string target = defs.targetName.text();
  std::string o = "{\"file\":" + jsonString(file) + ",\"read\":" + jsonString(fullPathOf(file)) + ",\"target\":" +
                  (defs.targetName.present() ? jsonString(target) : "null") + ",\"model\":" +
                  (bindings.empty() ? "null" : jsonString(target)) + ",\"commands\":[";
  bool first = true;
  for (const auto& [id, pos] : defs.byId) {
    const CDefCommand& c = defs.commands[pos];
    // The comma goes before each element except the first. The std::string wrapper is needed
    // because two plain C strings cannot be added.
    o += std::string(first ? "" : ",") + "\n{\"id\":" + std::to_string(id) + ",\"name\":" + jsonString(c.name.text()) +
         ",\"template\":" + jsonString(c.fmt.text()) + ",\"arguments\":" + jsonList(argumentTypes(c)) + ",\"key\":" +
         jsonString(c.prefix) + ",\"methods\":" + jsonList(methodsSending(bindings, c)) + "}";
    first = false;
  }
  o += "],\n\"dropped\":[";
  // A new array starts here; without the reset its first element would follow a comma.
  first = true;
  for (const auto& c : defs.commands) {
    if (c.kept) continue;
    o += std::string(first ? "" : ",") + "\n{\"key\":" + jsonString(c.prefix) + ",\"name\":" + jsonString(c.name.text()) +
         ",\"id\":" + std::to_string(c.idValue) + ",\"heldBy\":" +
         jsonString(defs.commands[static_cast<size_t>(c.keptIndex)].prefix) + "}";
    first = false;
  }
  o += "],\n\"bindings\":[";
  for (size_t i = 0; i < bindings.size(); ++i) {
    const CBinding& b = bindings[i];
    // An unbound command has bound false, id null and an extra effect field, which a bound one
    // leaves out.
    o += std::string(i ? "," : "") + "\n{\"command\":" + jsonString(b.model->name) + ",\"methods\":" +
         (*b.model->sentBy != '\0' ? jsonString(b.model->sentBy) : "null") + ",\"bound\":" +
         (b.bound ? "true" : "false") + ",\"id\":" + (b.bound ? std::to_string(b.bound->idValue) : "null") +
         (b.bound ? "" : ",\"effect\":" + jsonString(unboundEffect(defs, *b.model))) + "}";
  }
  o += "]}\n";
  cuiftools::writeOutput(o);
}

/// True when text names the method as a word ("SoundVolume (and SoundOff)" names SoundOff).
bool namesMethod(const std::string& text, const std::string& method) {
  auto isWordChar = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; };
  // After a hit that is only part of a word, the search goes on one character later. In
  // "SoundVolume (and SoundOff)", "SoundOff" is found at 17, between a space and ")", and counts;
  // "Sound" is found at 0 and 17, each time followed by a letter, and does not.
  for (size_t at = text.find(method); at != std::string::npos; at = text.find(method, at + 1)) {
    const size_t end = at + method.size();
    if ((at == 0 || !isWordChar(text[at - 1])) && (end == text.size() || !isWordChar(text[end]))) return true;
  }
  return false;
}

}  // namespace

// Works the bindings out afresh on each call. Several missing commands of one method are joined
// with "; ", and the cause from whyAbsent() follows in brackets when it finds one.
std::string unboundReason(const CDefinitions& defs, const std::string& method) {
  std::string why;
  for (const auto& b : bindingsOf(defs)) {
    if (b.bound != nullptr || !namesMethod(b.model->sentBy, method)) continue;
    const std::string absent = defs.whyAbsent(b.model->name);
    why += std::string(why.empty() ? "" : "; ") + "the definition file has no command named " + b.model->name +
           (absent.empty() ? "" : " (" + absent + ")");
  }
  return why;
}

int commandCommands(CArgs& args) {
  if (args.wantsHelp()) {
    std::puts(
        "usage: cuifctl commands FILE.ini [--json]\n"
        "\n"
        "Lists what a definition file offers, as the library's loader reads it: each command's id, name,\n"
        "template and argument types, with the model's methods that send it; the records the loader\n"
        "drops (an id already used); and, for a Korvan or Pelidor target, which command each of the\n"
        "model's methods binds to, or that it finds none and is refused.\n"
        "\n"
        "  --json   one JSON document: file, read (the full path), target, model, commands (id, name,\n"
        "           template, arguments, key, methods), dropped, bindings (command, methods, bound, id)\n"
        "\n"
        "Exit status: 0 success, 2 bad usage or an unreadable file.");
    return EXIT_OK;
  }
  // Taken before the file name, because positional() fails on an option still in front and would
  // refuse "--json FILE.ini".
  const bool json = args.flag("--json");
  std::string file;
  // The || stops at the first failure, so just one error line is printed.
  if (!args.positional(file, "FILE.ini") || !args.noMore()) return EXIT_USAGE;
  if (json) keepOutputForJson();
  CDefinitions defs;
  std::string err;
  if (!defs.load(file, err)) {
    std::fprintf(stderr, "cuifctl commands: %s\n", err.c_str());
    return EXIT_USAGE;
  }
  const std::vector<CBinding> bindings = bindingsOf(defs);
  if (json) {
    printJson(file, defs, bindings);
  } else {
    printText(file, defs, bindings);
  }
  // Dropped records and unbound methods are reported but do not change the exit status.
  return EXIT_OK;
}

}  // namespace cuifctl
