// The fault table: one installed table for the process, counting every call of each kind.
#include "platform/faults.h"

namespace platform {
namespace {
std::atomic<CFaultTable*> gTable{nullptr};
}

const char* sysName(Sys kind) {
  static const char* const NAMES[] = {"open", "read",    "write",        "socket", "connect", "send",
                                      "recv", "poll",    "eventfd",      "thread start", "alloc",   "log write",
                                      "fcntl", "thread wait"};
  static_assert(sizeof NAMES / sizeof NAMES[0] == static_cast<size_t>(Sys::Count));
  const auto i = static_cast<uint32_t>(kind);
  return i < static_cast<uint32_t>(Sys::Count) ? NAMES[i] : "?";
}

void CFaultTable::failCall(Sys kind, uint64_t nth, int err, uint64_t times) {
  CEntry& e = entry(kind);
  e.from.store(0);  // off while the plan changes, so a call never sees half of it
  e.err.store(err);
  e.until.store(times == 0 ? 0 : nth + times);
  e.from.store(nth == 0 ? 1 : nth);
}

void CFaultTable::heal(Sys kind) { entry(kind).from.store(0); }

void CFaultTable::healAll() {
  for (CEntry& e : entries) e.from.store(0);
}

int CFaultTable::onCall(Sys kind) {
  CEntry& e = entry(kind);
  const uint64_t n = e.calls.fetch_add(1) + 1;
  const uint64_t from = e.from.load();
  if (from == 0 || n < from) return 0;
  const uint64_t until = e.until.load();
  if (until != 0 && n >= until) return 0;
  e.failures.fetch_add(1);
  return e.err.load();
}

CFaultTable* swapFaultTable(CFaultTable* table) { return gTable.exchange(table); }

int injectedFault(Sys kind) {
  CFaultTable* t = gTable.load();
  return t ? t->onCall(kind) : 0;
}

}  // namespace platform
