// A host built the way the Microsoft toolchain builds one: clang in its MSVC mode compiles it against
// cuif's own headers, lld-link links it against cuif.lib with the linker's defaults (/safeseh on x86).
// No SDK and no C runtime: the few system names come from system/, the entry point is hostMain.
// It runs a session through the C functions against the simulated CU of msabi.ini, and calls the
// impersonator's methods through the table that the Microsoft ABI lays out from cuif/impersonator.h.
// Prints each failed check and exits with the number of failures (0: all passed).
#include <windows.h>

#include "cuif/cuif.h"
#include "cuif/impersonator.h"

namespace {

HANDLE out;
int failures = 0;

void print(const char* text) {
  DWORD size = 0;
  while (text[size] != 0) ++size;
  DWORD written = 0;
  WriteFile(out, text, size, &written, nullptr);
}

void printNumber(long value) {
  char digits[16];
  int n = 0;
  unsigned long magnitude = value < 0 ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) digits[n++] = '-';
  char text[17];
  for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
  text[n] = 0;
  print(text);
}

void check(bool ok, const char* what) {
  if (ok) return;
  print("ms-abi host: FAILED: ");
  print(what);
  print("\n");
  ++failures;
}

void checkEqual(long got, long expected, const char* what) {
  if (got == expected) return;
  print("ms-abi host: FAILED: ");
  print(what);
  print(": got ");
  printNumber(got);
  print(", expected ");
  printNumber(expected);
  print("\n");
  ++failures;
}

/// Takes events for up to 20 s until one with this code and value arrives.
bool waitForEvent(int32_t code, int32_t value) {
  for (int waited = 0; waited < 20000; waited += 10) {
    int32_t v = 0;
    for (int32_t c = cuif_getEvent(v); c != EV_NO_EVENT && c != 0; c = cuif_getEvent(v)) {
      if (c == code && v == value) return true;
    }
    Sleep(10);
  }
  return false;
}

bool sameText(const unsigned short* text, const char* expected) {
  if (text == nullptr) return false;
  unsigned int length = SysStringLen(reinterpret_cast<BSTR>(const_cast<unsigned short*>(text)));
  unsigned int i = 0;
  for (; expected[i] != 0; ++i) {
    if (i >= length || text[i] != static_cast<unsigned short>(expected[i])) return false;
  }
  return i == length && text[i] == 0;
}

/// The impersonator's table, slot by slot, through the declaration a Microsoft-compiler host sees.
void checkImpersonator(CManikinComImpersonator* m) {
  unsigned short* type = nullptr;
  checkEqual(m->getType(&type), 0, "getType (slot 13) result");
  check(sameText(type, "KORVE"), "getType (slot 13) names the Korvan model");
  SysFreeString(reinterpret_cast<BSTR>(type));

  int manikins = 0;
  checkEqual(m->getNumberOfManikins(&manikins), 0, "getNumberOfManikins (slot 149) result");
  checkEqual(manikins, 1, "getNumberOfManikins (slot 149) count");

  LONG progress = 5, total = 6;
  checkEqual(m->getProgress(&progress, &total), 0, "getProgress (slot 154) result");
  checkEqual(progress, -1, "getProgress (slot 154) progress");
  checkEqual(total, 6, "getProgress (slot 154) leaves its second argument");

  short flag = 0;
  checkEqual(m->initAllKeepOpen(3, &flag), 0, "initAllKeepOpen (slot 156) result");
  checkEqual(flag, VARIANT_TRUE, "initAllKeepOpen (slot 156) flag");

  // Stubs of one and of five arguments: the result, and the flag left as the caller set it.
  flag = 7;
  checkEqual(m->ActivateWaitingRhythm(&flag), 1, "ActivateWaitingRhythm (slot 0) result");
  checkEqual(flag, 7, "ActivateWaitingRhythm (slot 0) flag");
  checkEqual(m->Monitor_SetTime(1, 2, 3, 4, &flag), 1, "Monitor_SetTime (slot 103) result");
  checkEqual(flag, 7, "Monitor_SetTime (slot 103) flag");

  // A method the Korvan model implements: its command, "BP120/80#" only if both arguments arrived,
  // is the one the CU answers with 123.
  flag = 0;
  checkEqual(m->SetBP(120, 80, &flag), 0, "SetBP (slot 60) result");
  checkEqual(flag, VARIANT_TRUE, "SetBP (slot 60) flag");
  check(waitForEvent(EV_PRESSURE_READING, 123), "the CU's answer to BP120/80 (pressure reading 123)");
}

}  // namespace

extern "C" void hostMain() {
  out = GetStdHandle(STD_OUTPUT_HANDLE);
  int32_t untouched = 41;
  checkEqual(cuif_getEvent(untouched), 0, "cuif_getEvent before cuif_init");
  checkEqual(untouched, 41, "cuif_getEvent before cuif_init leaves its value");
  checkEqual(cuif_getCmdIdFromString("BPSET"), -1, "cuif_getCmdIdFromString before cuif_init");
  check(CManikinComImpersonator::get() == nullptr, "get() before cuif_init is null");

  checkEqual(cuif_init(".\\msabi.ini"), 1, "cuif_init");
  checkEqual(cuif_getCmdIdFromString("BPSET"), 107, "cuif_getCmdIdFromString(BPSET)");
  checkEqual(cuif_getCmdIdFromString("NOSUCH"), -1, "cuif_getCmdIdFromString(NOSUCH)");
  check(waitForEvent(EV_LINK_UP, 0), "the link comes up");

  // The arguments make the command's name ("E5X9#"), which is the only one the CU answers with 59.
  const int32_t five = 5, nine = 9;
  checkEqual(cuif_sendToCU(cuif_getCmdIdFromString("ECHO"), &five, &nine, nullptr, nullptr), 1, "cuif_sendToCU(ECHO)");
  check(waitForEvent(EV_PRESSURE_READING, 59), "the CU's answer to E5X9 (pressure reading 59)");
  checkEqual(cuif_sendToCU(999, &five, nullptr, nullptr, nullptr), 0, "cuif_sendToCU of an undefined id");

  CManikinComImpersonator* m = CManikinComImpersonator::get();
  check(m != nullptr, "get() after cuif_init gives the Korvan impersonator");
  if (m != nullptr) checkImpersonator(m);

  cuif_flush();
  cuif_exit();
  check(CManikinComImpersonator::get() == nullptr, "get() after cuif_exit is null");
  checkEqual(cuif_getEvent(untouched), 0, "cuif_getEvent after cuif_exit");
  if (failures == 0) print("ms-abi host: all checks passed\n");
  ExitProcess(static_cast<unsigned int>(failures));
}
