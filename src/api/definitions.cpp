// The read-only view of the command definitions: the process's, and readings of a file of their own
// made by the same load cuif_init runs, so that a binding learns a command's name, template and argument
// types, and why a file fails to load, from the library itself instead of a reader of its own.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "commands/registry.h"
#include "cuif/cuif.h"
#include "platform/profile.h"

namespace {

constexpr char DEFAULT_DEFINITION_FILE[] = "generic.ini";

struct CRecord {
  int32_t index;
  bool kept;
  CCommandDef def;
};

/// The reasons a load's result is false, one line each, and the records it read.
class CProblemLines final : public CLoadListener {
 public:
  std::string lines;
  std::vector<CRecord> records;
  void commandRead(int32_t index, const CCommandDef& def, bool stored, const CCommandLines&) override {
    records.push_back(CRecord{index, stored, def});
  }
  void failed(const std::string& key, const std::string& why) override { lines += key + ": " + why + "\n"; }
  void absentRead(int32_t from, int32_t to) override {
    // A run of indices without a key is told once, not key by key (a count of 2000000000 has one run).
    auto key = [](int32_t i) {
      char k[24];
      std::snprintf(k, sizeof k, "cmd_%03d", static_cast<int>(i));
      return std::string(k);
    };
    lines += from + 1 == to ? key(from) + ": missing (no key of it is in the file)\n"
                            : key(from) + " to " + key(to - 1) + ": missing (no key of these commands is in the file)\n";
  }
};

void copyText(char* out, const std::string& text) {
  const size_t n = text.size() < 63 ? text.size() : 63;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

void fill(const CCommandDef& def, cuif_CommandInfo* info) {
  info->id = def.id;
  info->argCount = def.argCount;
  for (int k = 0; k < 4; ++k) info->argTypes[k] = def.argTypes[k];
  copyText(info->name, def.name);
  copyText(info->fmt, def.fmt);
}

}  // namespace

struct cuif_Definitions {
  CCommandRegistry registry;  // a registry of its own: the process's is never touched
  int32_t result = 0;
  std::string problems;
  std::vector<CRecord> records;
};

namespace {

/// The registry a call asks of: the reading, or the process's once its first load has run.
const CCommandRegistry* registryOf(const cuif_Definitions* defs) {
  if (defs) return &defs->registry;
  const CCommandRegistry& process = CCommandRegistry::getInstance();
  return process.loaded ? &process : nullptr;
}

}  // namespace

extern "C" {

CUIF_API cuif_Definitions* cuif_readDefinitions(const char* path) {
  try {
    auto defs = std::make_unique<cuif_Definitions>();
    const char* file = path ? path : DEFAULT_DEFINITION_FILE;
    // The very load cuif_init runs, with the same reader; whether the file could be read at all is asked
    // of the file the reader opens for the name.
    const platform::CProfileReader reader(file);
    CProblemLines problems;
    const bool ok = defs->registry.load(reader, file, &problems);
    std::string text;
    const bool readable = platform::readRegularFile(platform::systemProfilePath(file).c_str(), text);
    defs->result = !readable ? -1 : ok ? 1 : 0;
    defs->problems = std::move(problems.lines);
    defs->records = std::move(problems.records);
    return defs.release();
  } catch (...) {
    return nullptr;
  }
}

CUIF_API void cuif_freeDefinitions(cuif_Definitions* defs) { delete defs; }

CUIF_API int32_t cuif_getDefinitionsResult(const cuif_Definitions* defs) { return defs ? defs->result : -1; }

CUIF_API int32_t cuif_getDefinitionProblems(const cuif_Definitions* defs, char* buffer, int32_t size) {
  if (!defs || !buffer || size <= 0) return 0;
  // Whole lines only, as the error log's reader hands them out.
  size_t end = 0;
  for (size_t nl = defs->problems.find('\n'); nl != std::string::npos; nl = defs->problems.find('\n', end)) {
    if (nl + 1 > static_cast<size_t>(size) - 1) break;
    end = nl + 1;
  }
  std::memcpy(buffer, defs->problems.data(), end);
  buffer[end] = '\0';
  return static_cast<int32_t>(end);
}

CUIF_API int32_t cuif_getTarget(const cuif_Definitions* defs, cuif_TargetInfo* info) {
  const CCommandRegistry* r = registryOf(defs);
  if (!r || !info) return 0;
  copyText(info->name, r->targetName);
  copyText(info->vid, r->vid);
  copyText(info->pid, r->pid);
  info->commandCount = r->commandCount;
  info->fastPacing = r->fastPacing ? 1 : 0;
  return 1;
}

CUIF_API int32_t cuif_getCommandCount(const cuif_Definitions* defs) {
  const CCommandRegistry* r = registryOf(defs);
  return r ? static_cast<int32_t>(r->commands.size()) : 0;
}

CUIF_API int32_t cuif_getCommand(const cuif_Definitions* defs, int32_t id, cuif_CommandInfo* info) {
  const CCommandRegistry* r = registryOf(defs);
  const CCommandDef* def = r && info ? r->findCommand(id) : nullptr;
  if (!def) return 0;
  fill(*def, info);
  return 1;
}

CUIF_API int32_t cuif_getRecordCount(const cuif_Definitions* defs) {
  return defs ? static_cast<int32_t>(defs->records.size()) : 0;
}

CUIF_API int32_t cuif_getRecord(const cuif_Definitions* defs, int32_t position, cuif_RecordInfo* info) {
  if (!defs || !info || position < 0 || static_cast<size_t>(position) >= defs->records.size()) return 0;
  const CRecord& r = defs->records[static_cast<size_t>(position)];
  info->index = r.index;
  info->kept = r.kept ? 1 : 0;
  fill(r.def, &info->command);
  return 1;
}

CUIF_API int32_t cuif_getNextCommand(const cuif_Definitions* defs, int32_t afterId, int32_t first,
                                     cuif_CommandInfo* info) {
  const CCommandRegistry* r = registryOf(defs);
  if (!r || !info) return 0;
  auto it = first ? r->commands.begin() : r->commands.upper_bound(afterId);
  if (it == r->commands.end()) return 0;
  fill(*it->second, info);
  return 1;
}

}  // extern "C"
