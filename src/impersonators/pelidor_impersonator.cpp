// The Pelidor model's impersonator: argument checks and cells of each method, the commands sent, and
// the cyanosis rule.
#include "impersonators/pelidor_impersonator.h"


namespace {
const char* const PELIDOR_NAMES[CPelidorImpersonator::P_NAME_COUNT] = {
    "AIR",   "CHST",  "MOVE",  "ELECTROLUMINESCENCE", "BRIGHTNESS", "MUTE",  "VOLUME", "BSOUN", "HSOUN",
    "VSOUN", "BPSET", "BRSET", "PNEUMOTHORAX",        "RURQSET",    "PROBA", "PULSE",  "CFCAL", "AUGAP"};

// Digits and the characters after them: the CU reads these values as one character, '0' plus the value.
constexpr int DIGIT_BASE = '0';
}  // namespace

CPelidorImpersonator::CPelidorImpersonator(CReportDecoder* decoder, CManikinLink* link)
    : CModelImpersonator(decoder, link) {
  for (int32_t i = 0; i < P_NAME_COUNT; ++i) commandNames.emplace(PELIDOR_NAMES[i], i);
}

CPelidorImpersonator::~CPelidorImpersonator() = default;

LONG CPelidorImpersonator::getType(unsigned short** type) {
  return storeTypeName(type, "PELIDOR");
}

LONG CPelidorImpersonator::SoundOn(int sound, int type, short* done) {
  if (!entryCheck(done)) return S_FALSE;
  // Numbers from 220 up select the continuous form; only the vocal sounds (type 5) pass it on.
  CIntCell continuous = 0;
  if (sound >= 220) {
    sound -= 220;
    continuous = 1;
  }
  setFlag(done, VARIANT_FALSE);
  if (type < 0 || type > 5) return refuse(done);
  CIntCell n = sound;
  switch (type) {
    case 0:
      return S_OK;  // no sound of type 0: nothing to do, and the older interface reported success
    case 1:
    case 2: {
      if (sound < 0 || sound > 8) return refuse(done);
      CIntCell side = type - 1;
      return send(P_BSOUN, done, &side, &n);
    }
    case 3:
    case 4:
      if (sound < 0 || sound > 8) return refuse(done);
      return send(P_HSOUN, done, &n);
    default:  // 5
      if (sound < 0 || sound > 7) return refuse(done);
      return send(P_VSOUN, done, &n, &continuous);
  }
}

LONG CPelidorImpersonator::ECGRunning(unsigned char rhythm, int arg2, int arg3, short* done) {
  return sendEcgRunning(P_RURQSET, P_PROBA, rhythm, arg2, arg3, done);
}

LONG CPelidorImpersonator::SetBP(int systolic, int diastolic, short* done) {
  return setBloodPressureAndSend(P_BPSET, systolic, diastolic, done);
}

LONG CPelidorImpersonator::SetBreathRate(int rate, short* done) { return sendBreathRate(P_BRSET, rate, done); }

LONG CPelidorImpersonator::ChangeAirwayComplex(int feature, int value, short* done) {
  if (!entryCheck(done)) return S_FALSE;
  switch (feature) {
    case 6:
    case 7: {
      // Values 0, 50 and 100 are levels 1, 2 and 3; any other value is sent as it is.
      int64_t level = value == 0 ? 1 : value == 50 ? 2 : value == 100 ? 3 : value;
      int64_t code = DIGIT_BASE + level;
      // The CU takes the level as one character; a value that makes none is refused.
      if (code < 1 || code > 255) return refuse(done);
      CTextCell airway(feature == 6 ? '1' : '2');
      CTextCell levelText(static_cast<uint8_t>(code));
      return send(P_AIR, done, airway.bytes, levelText.bytes);
    }
    case 13:
    case 14: {
      CIntCell chest = value == 40 ? 1 : 0;
      return send(P_CHST, done, &chest);
    }
    case 16:
    case 17: {
      CIntCell move;
      switch (value) {
        case 0: move = 2; break;
        case 20: move = 1; break;
        case 50: move = 3; break;
        case 100: move = 4; break;
        default: return refuse(done);  // no movement is defined for other values
      }
      return send(P_MOVE, done, &move);
    }
    case 22:
      cyanosisEnabled = value == 100;
      return Monitor_SPO2Level(spo2Level, done);
    case 23: {
      CIntCell mute = value == 100 ? 2 : 3;
      return send(P_MUTE, done, &mute);
    }
    default:
      return S_FALSE;  // an unknown feature leaves the flag as the caller set it
  }
}

LONG CPelidorImpersonator::PulseAuscultationGap(short on, short* done) { return sendSwitch(P_AUGAP, on, done); }

LONG CPelidorImpersonator::Monitor_SPO2Level(int level, short* done) {
  if (!entryCheck(done)) return S_FALSE;
  if (level < 0 || level > 100) return refuse(done);
  spo2Level = level;
  CIntCell display = 0;
  // Cyanosis shows from 10 points above the threshold, brighter as the level falls, at most 9.
  if (cyanosisEnabled && level <= cyanosisThreshold + 10) {
    CIntCell brightness = cyanosisThreshold - level + 10;
    if (brightness > 9) brightness = 9;
    if (!sendCells(P_BRIGHTNESS, &brightness)) return refuse(done);
    display = 1;
  }
  return send(P_ELECTROLUMINESCENCE, done, &display);
}

LONG CPelidorImpersonator::SoundVolume(int volume, int sound, short* done) {
  if (!entryCheck(done)) return S_FALSE;
  setFlag(done, VARIANT_FALSE);
  if (sound < 0 || sound > 8 || volume < 0 || volume > 10) return refuse(done);
  // Volume first, then sound, each as one character ('0' + value, so volume 10 is ':').
  CTextCell v(static_cast<uint8_t>(DIGIT_BASE + volume)), s(static_cast<uint8_t>(DIGIT_BASE + sound));
  return send(P_VOLUME, done, v.bytes, s.bytes);
}

LONG CPelidorImpersonator::ChestDrainInstalled(short on, short* done) { return sendSwitch(P_PNEUMOTHORAX, on, done); }

LONG CPelidorImpersonator::SetPulseStrength(int selector, int strength, short* done) {
  if (!entryCheck(done)) return S_FALSE;
  if (selector != 2) return refuse(done);
  CFlagCell strong = strength == 2 ? 1 : 0;
  return send(P_PULSE, done, &strong);
}

LONG CPelidorImpersonator::CalibrateBPCuff(short* done) { return sendNoArgument(P_CFCAL, done); }

LONG CPelidorImpersonator::SetCyanosisThreshold(int threshold, short* done) {
  setFlag(done, VARIANT_FALSE);
  cyanosisThreshold = threshold > 100 ? 100 : threshold < 0 ? 0 : threshold;
  // Takes effect at the next level; the older interface reported this call as doing nothing.
  return S_FALSE;
}
