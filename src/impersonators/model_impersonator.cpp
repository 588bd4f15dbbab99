// The model impersonators' common base: command binding, the send step, SoundOff, and the methods
// both models implement alike.
#include "impersonators/model_impersonator.h"

#include <new>

#include "commands/registry.h"
#include "decoders/decoder.h"
#include "link/link.h"
#include "link/send.h"
#include "platform/olestr.h"

CModelImpersonator::CModelImpersonator(CReportDecoder* d, CManikinLink* l) : decoder(d), link(l) {}

CModelImpersonator::~CModelImpersonator() = default;

bool CModelImpersonator::bindCommands() {
  CCommandRegistry& registry = CCommandRegistry::getInstance();
  if (!registry.loaded) return bound;
  try {
    for (const auto& [id, def] : registry.commands) {
      if (commandNames.empty()) break;
      auto it = commandNames.find(def->name);
      if (it == commandNames.end()) continue;
      idByIndex[it->second] = def->id;
      commandNames.erase(it);
      bound = true;
    }
  } catch (const std::bad_alloc&) {
    // Out of memory mid-way: keep what was bound; the names left stay unbound.
  }
  return bound;
}

int32_t CModelImpersonator::commandId(int32_t index) const {
  auto it = idByIndex.find(index);
  return it == idByIndex.end() ? 0 : it->second;
}

LONG CModelImpersonator::SoundOff(int sound, short* done) { return SoundVolume(0, sound, done); }

bool CModelImpersonator::entryCheck(short* done) {
  if (bound || bindCommands()) return true;
  setFlag(done, VARIANT_FALSE);
  return false;
}

// A name the definitions lack has no id of its own; sending id 0 in its place would reach the CU as
// whatever command carries id 0, so the method is refused and the log says once which name is missing.
bool CModelImpersonator::reportUnbound(int32_t index) {
  if (!unboundTold.insert(index).second) return false;
  if (!link) return false;
  std::string name = "?";
  for (const auto& [n, i] : commandNames) {
    if (i == index) name = n;
  }
  const std::string line = "impersonator: the definitions have no command named " + name + "; nothing is sent for it";
  link->appendError(line.c_str());
  return false;
}

bool CModelImpersonator::sendCells(int32_t index, const void* a1, const void* a2, const void* a3, const void* a4) {
  try {
    if (idByIndex.find(index) == idByIndex.end()) return reportUnbound(index);
    return sendToCU(link, commandId(index), a1, a2, a3, a4) != 0;
  } catch (...) {
    // No failure leaves an interface method as an exception; the host sees a refused command.
    return false;
  }
}

LONG CModelImpersonator::send(int32_t index, short* done, const void* a1, const void* a2, const void* a3,
                              const void* a4) {
  if (!sendCells(index, a1, a2, a3, a4)) return refuse(done);
  setFlag(done, VARIANT_TRUE);
  return S_OK;
}

LONG CModelImpersonator::refuse(short* done) {
  setFlag(done, VARIANT_FALSE);
  return S_FALSE;
}

void CModelImpersonator::setFlag(short* done, VARIANT_BOOL value) {
  if (done) *done = value;
}

LONG CModelImpersonator::storeTypeName(unsigned short** type, const char* name) {
  if (!type) return S_FALSE;
  *type = reinterpret_cast<unsigned short*>(platform::allocAsciiBstr(name));  // a BSTR; wchar_t on Windows
  return *type ? S_OK : S_FALSE;
}

LONG CModelImpersonator::setBloodPressureAndSend(int32_t bpIndex, int systolic, int diastolic, short* done) {
  if (!entryCheck(done)) return S_FALSE;
  // The decoder judges "C" readings against the set pressure, whether or not the CU takes the command.
  if (decoder) decoder->setBloodPressure(systolic, diastolic);
  CIntCell sys = systolic, dia = diastolic;
  return send(bpIndex, done, &sys, &dia);
}

LONG CModelImpersonator::sendBreathRate(int32_t brIndex, int rate, short* done) {
  if (!entryCheck(done)) return S_FALSE;
  setFlag(done, VARIANT_FALSE);
  // Out of range is reported with result 0, as the older interface did.
  if (rate < 0 || rate > 100) return S_OK;
  CIntCell r = rate;
  return send(brIndex, done, &r);
}

LONG CModelImpersonator::sendEcgRunning(int32_t rhythmIndex, int32_t probeIndex, unsigned char rhythm, int arg2,
                                        int arg3, short* done) {
  if (!entryCheck(done)) return S_FALSE;
  CIntCell code = rhythm;
  // A second argument of 200 or more carries a marker; 200 comes off once.
  CFlagCell marker = arg2 >= 200 ? 1 : 0;
  CIntCell value = marker ? arg2 - 200 : arg2;
  if (!sendCells(rhythmIndex, &code, &value, &marker)) return refuse(done);
  CIntCell probe = arg3;
  return send(probeIndex, done, &probe);
}

LONG CModelImpersonator::sendSwitch(int32_t index, short on, short* done) {
  if (!entryCheck(done)) return S_FALSE;
  CFlagCell flag = on != 0 ? 1 : 0;
  return send(index, done, &flag);
}

LONG CModelImpersonator::sendNoArgument(int32_t index, short* done) {
  if (!entryCheck(done)) return S_FALSE;
  return send(index, done);
}
