// The Korvan model's implementation of the older interface: thirteen methods turned into CU commands
// (sounds, blood pressure, breathing rate, ECG rhythm, airway features, pulses, calibration), the
// external ECG value handed to the decoder, and the model's name.
#pragma once

#include "impersonators/model_impersonator.h"

class CKorvanImpersonator : public CModelImpersonator {
 public:
  /// Local indexes of the model's command names.
  enum : int32_t {
    K_AIR = 0,  // binds but no method sends it
    K_AIRA,
    K_AIRB,
    K_CHST,
    K_MUTE,
    K_VOLUME,
    K_SOUND,
    K_BPSET,
    K_BRSET,
    K_RURQSET,
    K_PROBA,
    K_PULRED,
    K_CFCAL,
    K_AUGAP,
    K_PACNG,
    K_NAME_COUNT
  };

  CKorvanImpersonator(CReportDecoder* decoder, CSharedCell* cell, CManikinLink* link);
  ~CKorvanImpersonator() override;

  LONG getType(unsigned short** type) override;                                                 // 13
  LONG SoundOn(int sound, int type, short* done) override;                                      // 18
  LONG ECGRunning(unsigned char rhythm, int arg2, int arg3, short* done) override;              // 31
  LONG SetBP(int systolic, int diastolic, short* done) override;                                // 60
  LONG SetBreathRate(int rate, short* done) override;                                           // 62
  LONG ChangeAirwayComplex(int feature, int value, short* done) override;                       // 65
  LONG PulseAuscultationGap(short on, short* done) override;                                    // 66
  LONG SoundVolume(int volume, int sound, short* done) override;                                // 104
  LONG SetPacingCaptureLevel(int level, int unused, short* done) override;                      // 106
  LONG setExternalECGData(LONG value, int arg2, short arg3, short* done) override;              // 108
  LONG SetPulseStrength(int selector, int strength, short* done) override;                      // 124
  LONG CalibrateBPCuff(short* done) override;                                                   // 135

  /// Not owned; carries the external ECG value to the decoder.
  CSharedCell* sharedCell;
};
