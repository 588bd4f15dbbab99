// The Korvan model's impersonator: argument checks and cells of each method, and the commands sent.
#include "impersonators/korvan_impersonator.h"

#include "decoders/decoder.h"

namespace {
// Each method that sends a command first calls entryCheck, which binds the names on first use,
// then puts its arguments into local cells and passes their addresses to the base's send step.
// That step turns the local index into a bound command id and sets the completion flag.
// setExternalECGData is the exception: it writes to the shared cell and sends nothing. The order
// of this array must match the enum, because a name's position here becomes the local index it is
// bound under.
const char* const KORVAN_NAMES[CKorvanImpersonator::K_NAME_COUNT] = {
    "AIR", "AIRA", "AIRB", "CHST", "MUTE", "VOLUME", "SOUND", "BPSET",
    "BRSET", "RURQSET", "PROBA", "PULRED", "CFCAL", "AUGAP", "PACNG"};
}  // namespace

CKorvanImpersonator::CKorvanImpersonator(CReportDecoder* decoder, CSharedCell* cell, CManikinLink* link)
    : CModelImpersonator(decoder, link), sharedCell(cell) {
  // bindCommands removes each name it matches, so what stays in this map is what the definitions
  // have not supplied, and reportUnbound looks there for the name to log.
  for (int32_t i = 0; i < K_NAME_COUNT; ++i) commandNames.emplace(KORVAN_NAMES[i], i);
}

CKorvanImpersonator::~CKorvanImpersonator() = default;

LONG CKorvanImpersonator::getType(unsigned short** type) {
  return storeTypeName(type, "KORVE");
}

LONG CKorvanImpersonator::SoundOn(int sound, int type, short* done) {
  if (!entryCheck(done)) return S_FALSE;
  setFlag(done, VARIANT_FALSE);
  CIntCell continuous = 0;
  int highest;
  switch (type) {
    case 1:
    case 3:
    case 6:
      highest = 8;
      break;
    case 4:
      highest = 4;
      break;
    case 7:
      // Numbers from 220 up select the continuous form of the sound.
      if (sound >= 220) {
        // With type 7, sound 225 becomes 5 with the continuous cell at 1, while 228 becomes 8 and
        // fails the range check below.
        sound -= 220;
        continuous = 1;
      }
      highest = 7;
      break;
    default:
      return refuse(done);
  }
  if (sound < 0 || sound > highest) return refuse(done);
  CIntCell t = type, n = sound;
  return send(K_SOUND, done, &t, &n, &continuous);
}

LONG CKorvanImpersonator::ECGRunning(unsigned char rhythm, int arg2, int arg3, short* done) {
  return sendEcgRunning(K_RURQSET, K_PROBA, rhythm, arg2, arg3, done);
}

LONG CKorvanImpersonator::SetBP(int systolic, int diastolic, short* done) {
  return setBloodPressureAndSend(K_BPSET, systolic, diastolic, done);
}

LONG CKorvanImpersonator::SetBreathRate(int rate, short* done) { return sendBreathRate(K_BRSET, rate, done); }

LONG CKorvanImpersonator::ChangeAirwayComplex(int feature, int value, short* done) {
  if (!entryCheck(done)) return S_FALSE;
  int32_t index;
  CIntCell cell;
  switch (feature) {
    case 6:  // feature 6 is airway B, 7 airway A
      index = K_AIRB;
      cell = value;
      break;
    case 7:
      index = K_AIRA;
      cell = value;
      break;
    case 13:
      index = K_CHST;
      cell = value == 40 ? 1 : 0;
      break;
    case 23:
    case 24:
    case 25:
    case 26:
    case 27:
      // Each feature has its own pair of codes: 23 gives 2 (on) or 3 (off), 24 gives 4 or 5, ...
      index = K_MUTE;
      // Feature 27 with value 0 gives 2 * 5 + 1 = 11, the highest code; any nonzero value counts
      // as on.
      cell = 2 * (feature - 22) + (value != 0 ? 0 : 1);
      break;
    default:
      return S_FALSE;  // an unknown feature leaves the flag as the caller set it
  }
  return send(index, done, &cell);
}

LONG CKorvanImpersonator::PulseAuscultationGap(short on, short* done) { return sendSwitch(K_AUGAP, on, done); }

LONG CKorvanImpersonator::SoundVolume(int volume, int sound, short* done) {
  if (!entryCheck(done)) return S_FALSE;
  setFlag(done, VARIANT_FALSE);
  // SoundOff arrives here with volume 0, so its sound number must also lie in 0 to 8.
  if (sound < 0 || sound > 8 || volume < 0 || volume > 10) return refuse(done);
  CIntCell s = sound, v = volume;
  return send(K_VOLUME, done, &s, &v);
}

LONG CKorvanImpersonator::SetPacingCaptureLevel(int level, int, short* done) {
  if (!entryCheck(done)) return S_FALSE;
  // No range is enforced: 47 gives 4, -9 gives 0 and -25 gives -2.
  CIntCell tenths = level / 10;  // truncates toward zero
  return send(K_PACNG, done, &tenths);
}

LONG CKorvanImpersonator::setExternalECGData(LONG value, int, short, short* done) {
  // Needs no bound command names, so there is no entryCheck; only a null cell makes the call fail.
  if (!sharedCell) return refuse(done);
  sharedCell->setValue(value);
  setFlag(done, VARIANT_TRUE);
  return S_OK;
}

LONG CKorvanImpersonator::SetPulseStrength(int selector, int strength, short* done) {
  if (!entryCheck(done)) return S_FALSE;
  if (selector != 1 && selector != 3 && selector != 5) return refuse(done);
  // Strength is passed as argument 0 and the selector as argument 1, the reverse of the parameter
  // order.
  CIntCell s = strength, sel = selector;
  return send(K_PULRED, done, &s, &sel);
}

LONG CKorvanImpersonator::CalibrateBPCuff(short* done) { return sendNoArgument(K_CFCAL, done); }
