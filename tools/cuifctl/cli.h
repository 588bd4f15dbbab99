// Shared pieces of the cuifctl subcommands: exit statuses and a small argument reader.
#pragma once

#include <string>
#include <vector>

namespace cuifctl {

enum : int { EXIT_OK = 0, EXIT_FAILED = 1, EXIT_USAGE = 2 };

/// The arguments after the subcommand's name. Options may stand anywhere; "--" ends them.
class CArgs {
 public:
  CArgs(std::string command, std::vector<std::string> args) : cmd(std::move(command)), rest(std::move(args)) {}

  const std::string& command() const { return cmd; }
  bool wantsHelp() const;
  /// Takes a flag (--json); true when it was given.
  bool flag(const std::string& name);
  /// Takes an option with a value (--library PATH or --library=PATH). False (after an error line) when
  /// the option is given without a value.
  bool option(const std::string& name, std::string& value);
  /// Takes the next positional argument; false with an error line when there is none.
  bool positional(std::string& out, const char* what);
  /// Takes the next positional argument if there is one.
  bool optionalPositional(std::string& out);
  /// True when nothing is left; otherwise an error line naming the first leftover argument.
  bool noMore();
  /// Prints "cuifctl CMD: message (see cuifctl CMD --help)" to standard error.
  void usageError(const std::string& message) const;

 private:
  std::string cmd;
  std::vector<std::string> rest;
  bool optionsEnded = false;
};

int commandCheck(CArgs& args);
int commandRun(CArgs& args);
int commandWatch(CArgs& args);
int commandMonitor(CArgs& args);
int commandRecord(CArgs& args);
int commandEvents(CArgs& args);
int commandDevices(CArgs& args);
int commandUdevRule(CArgs& args);
int commandDoctor(CArgs& args);
int commandCommands(CArgs& args);
int commandBridge(CArgs& args);
int commandServe(CArgs& args);

struct CDefinitions;
/// The errors cuifctl check finds in a loaded file, each as check prints them.
std::vector<std::string> definitionErrors(const std::string& file, const CDefinitions& defs);
/// Why a model method cannot send what it sends: each command of the model it sends that the file
/// does not bind, and why that command is absent. Empty when all are bound or no model is selected.
std::string unboundReason(const CDefinitions& defs, const std::string& method);

}  // namespace cuifctl
