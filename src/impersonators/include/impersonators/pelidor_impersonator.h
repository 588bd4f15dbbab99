// The Pelidor model's implementation of the older interface: fourteen methods turned into CU commands,
// and the cyanosis display driven from the reported oxygen level and a threshold the host sets.
#pragma once

#include "impersonators/model_impersonator.h"

class CPelidorImpersonator : public CModelImpersonator {
 public:
  /// Local indexes of the model's command names.
  enum : int32_t {
    P_AIR = 0,
    P_CHST,
    P_MOVE,
    P_ELECTROLUMINESCENCE,
    P_BRIGHTNESS,
    P_MUTE,
    P_VOLUME,
    P_BSOUN,
    P_HSOUN,
    P_VSOUN,
    P_BPSET,
    P_BRSET,
    P_PNEUMOTHORAX,
    P_RURQSET,
    P_PROBA,
    P_PULSE,
    P_CFCAL,
    P_AUGAP,
    P_NAME_COUNT
  };

  CPelidorImpersonator(CReportDecoder* decoder, CManikinLink* link);
  ~CPelidorImpersonator() override;

  LONG getType(unsigned short** type) override;                                     // 13
  LONG SoundOn(int sound, int type, short* done) override;                          // 18
  LONG ECGRunning(unsigned char rhythm, int arg2, int arg3, short* done) override;  // 31
  LONG SetBP(int systolic, int diastolic, short* done) override;                    // 60
  LONG SetBreathRate(int rate, short* done) override;                               // 62
  LONG ChangeAirwayComplex(int feature, int value, short* done) override;           // 65
  LONG PulseAuscultationGap(short on, short* done) override;                        // 66
  LONG Monitor_SPO2Level(int level, short* done) override;                          // 67
  LONG SoundVolume(int volume, int sound, short* done) override;                    // 104
  /// The pneumothorax switch (this model's use of the slot).
  LONG ChestDrainInstalled(short on, short* done) override;                         // 112
  LONG SetPulseStrength(int selector, int strength, short* done) override;          // 124
  LONG CalibrateBPCuff(short* done) override;                                       // 135
  LONG SetCyanosisThreshold(int threshold, short* done) override;                   // 148

  /// The last level Monitor_SPO2Level accepted.
  int32_t spo2Level = 98;
  /// Always 0 to 100.
  int32_t cyanosisThreshold = 80;
  /// Whether the cyanosis display follows the level (airway feature 22).
  bool cyanosisEnabled = true;
};
