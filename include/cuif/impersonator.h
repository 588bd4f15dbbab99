/* CManikinComImpersonator: the 158-method programming interface of the older, COM-based
 * simulator-control component, exported so that a host written against it can drive the manikin.
 * Hosts call the methods through the virtual table, so the declaration order below (the slot number
 * stands beside each method) is part of the library's binary interface: never insert, remove or
 * reorder a virtual method. */
#ifndef CUIF_IMPERSONATOR_H
#define CUIF_IMPERSONATOR_H

#include "cuif/export.h"
#include "cuif/oleauto.h"
#include "cuif/wintypes.h"

/*
 * Every method returns 0 (S_OK) or 1 (S_FALSE: the call did nothing or failed). A trailing `short*`
 * is the completion flag, a VARIANT_BOOL: VARIANT_TRUE (-1) when the CU command was accepted for
 * sending, VARIANT_FALSE (0) otherwise. `short` switches are VARIANT_BOOLs, any non-zero value meaning
 * on; `unsigned short*` is a BSTR. This class implements none of the methods: apart from getType
 * ("NONE"), getNumberOfManikins (1), getProgress (-1) and initAllKeepOpen (VARIANT_TRUE), each returns
 * 1 and touches no argument. The impersonator of the connected model overrides the few it supports.
 *
 * Slot order. Nineteen slots hold a fixed method (getType 13, SoundOn 18, SoundOff 20, ECGRunning 31,
 * SetBP 60, SetBreathRate 62, ChangeAirwayComplex 65, PulseAuscultationGap 66, Monitor_SPO2Level 67,
 * Monitor_SetTime 103, SoundVolume 104, SetPacingCaptureLevel 106, setExternalECGData 108,
 * SetPulseStrength 124, CalibrateBPCuff 135, SetCyanosisThreshold 148, getNumberOfManikins 149,
 * getProgress 154, initAllKeepOpen 156). The others are fixed only as sets of slots, and this
 * declaration chooses the order within each set:
 * - the single-parameter methods and the two-parameter methods: the set's slots in ascending order take
 *   the set's methods in the order of the interface's method list, which groups them by parameter list
 *   (short*; short; int*; unsigned short**; then int, short*; short, short*; unsigned char, short*; ...)
 *   and is nearly alphabetical within each list;
 * - the three small sets: alphabetical by name, whatever their parameter lists (GetLimits 55,
 *   SetLimits 56; GetBP 19, SetLogTime 61, SoundContinous 143; ECGWaiting 32, LogEvent 107,
 *   UseExternalECG 134), which is not the method list's order for any of them.
 * A host built against another order of the same methods calls the wrong ones.
 *
 * Slot 112 holds ChestDrainInstalled, which the Pelidor model uses as its pneumothorax switch: of the
 * (short, short*) methods it is the one that concerns a pneumothorax (a chest drain treats one). The
 * switch is passed on as given: non-zero sends 1.
 *
 * The destructor is not virtual, as in the older interface; never delete an impersonator through a
 * pointer to this class. The library creates and destroys them itself.
 */
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

class CUIF_API CManikinComImpersonator {
 public:
  /// The impersonator of the connected model, created by cuif_init; NULL before cuif_init, after
  /// cuif_exit, and when the definition file names neither built-in model. Do not keep it past
  /// cuif_exit.
  static CManikinComImpersonator* get();

  ~CManikinComImpersonator();

  /*   0 */ virtual LONG ActivateWaitingRhythm(short* done);
  /*   1 */ virtual LONG AEDRemoteBatteryLow(short* done);
  /*   2 */ virtual LONG AEDRemoteChestLeds(short* done);
  /*   3 */ virtual LONG AEDRemoteMove(short* done);
  /*   4 */ virtual LONG AEDRemoteNeedsMaintenance(short* done);
  /*   5 */ virtual LONG AEDRemoteNonShockable(short* done);
  /*   6 */ virtual LONG AEDRemotePadsLoose(short* done);
  /*   7 */ virtual LONG AEDRemotePadsOK(short* done);
  /*   8 */ virtual LONG AEDRemotePauseScenario(short* done);
  /*   9 */ virtual LONG AEDRemotePlayScenario(short* done);
  /*  10 */ virtual LONG AEDRemoteShockable(short* done);
  /*  11 */ virtual LONG AEDRemoteShowScenario(short* done);
  /*  12 */ virtual LONG ContinueTimeStamp();
  /*  13 */ virtual LONG getType(unsigned short** type);
  /*  14 */ virtual LONG AEDRemoteVolumeDown(short* done);
  /*  15 */ virtual LONG AEDRemoteVolumeUp(short* done);
  /*  16 */ virtual LONG AEDRemoteScenario(int value, short* done);
  /*  17 */ virtual LONG AEDStatus(short* done);
  /*  18 */ virtual LONG SoundOn(int sound, int type, short* done);
  /*  19 */ virtual LONG GetBP(int* systolic, int* diastolic, short* done);
  /*  20 */ virtual LONG SoundOff(int sound, short* done);
  /*  21 */ virtual LONG Breathing(int value, short* done);
  /*  22 */ virtual LONG ClearObstruction(int value, short* done);
  /*  23 */ virtual LONG DeleteScenarioFile(int value, short* done);
  /*  24 */ virtual LONG EventButton(int value, short* done);
  /*  25 */ virtual LONG BreathChecked(short* done);
  /*  26 */ virtual LONG CalledHelp(short* done);
  /*  27 */ virtual LONG GetLogFile(int value, short* done);
  /*  28 */ virtual LONG initAll(int value, short* done);
  /*  29 */ virtual LONG CancelInitialisation(short* done);
  /*  30 */ virtual LONG CancelLungValveCalibration(short* done);
  /*  31 */ virtual LONG ECGRunning(unsigned char rhythm, int arg2, int arg3, short* done);
  /*  32 */ virtual LONG ECGWaiting(unsigned char rhythm, int arg2, int arg3, short* done);
  /*  33 */ virtual LONG MarkEvent(int value, short* done);
  /*  34 */ virtual LONG Monitor_BeeperVolume(int value, short* done);
  /*  35 */ virtual LONG clearExternalECGData(short* done);
  /*  36 */ virtual LONG CompSamplingOff(short* done);
  /*  37 */ virtual LONG CompSamplingOn(short* done);
  /*  38 */ virtual LONG DefibArrival(short* done);
  /*  39 */ virtual LONG EnterLungValveCalibration(short* done);
  /*  40 */ virtual LONG GetDebugMode(short* done);
  /*  41 */ virtual LONG GetMetric(short* done);
  /*  42 */ virtual LONG getPort(short* done);
  /*  43 */ virtual LONG GetSystemStatus(short* done);
  /*  44 */ virtual LONG LeftLungDownCalib(short* done);
  /*  45 */ virtual LONG LeftLungUpCalib(short* done);
  /*  46 */ virtual LONG LogDownloadCPRResults(short* done);
  /*  47 */ virtual LONG LogDownloadStart(short* done);
  /*  48 */ virtual LONG PauseTimeStamp();
  /*  49 */ virtual LONG ReStartTimeStamp();
  /*  50 */ virtual LONG Terminate();
  /*  51 */ virtual LONG LogPause(short* done);
  /*  52 */ virtual LONG LogStart(short* done);
  /*  53 */ virtual LONG LogStop(short* done);
  /*  54 */ virtual LONG Monitor_Calibrate(short* done);
  /*  55 */ virtual LONG GetLimits(int* arg1, int* arg2, int* arg3, int* arg4, int* arg5, int* arg6, short* done);
  /*  56 */ virtual LONG SetLimits(int arg1, int arg2, int arg3, int arg4, int arg5, int arg6, short* done);
  /*  57 */ virtual LONG Monitor_MakeNBPMeasurement(short* done);
  /*  58 */ virtual LONG Paroxysmal(short* done);
  /*  59 */ virtual LONG PerformedAbdominalThrust(short* done);
  /*  60 */ virtual LONG SetBP(int systolic, int diastolic, short* done);
  /*  61 */ virtual LONG SetLogTime(short on, int value, short* done);
  /*  62 */ virtual LONG SetBreathRate(int rate, short* done);
  /*  63 */ virtual LONG Monitor_CO2Level(int value, short* done);
  /*  64 */ virtual LONG Monitor_COLevel(int value, short* done);
  /*  65 */ virtual LONG ChangeAirwayComplex(int feature, int value, short* done);
  /*  66 */ virtual LONG PulseAuscultationGap(short on, short* done);
  /*  67 */ virtual LONG Monitor_SPO2Level(int level, short* done);
  /*  68 */ virtual LONG Monitor_CVPLevel(int value, short* done);
  /*  69 */ virtual LONG Monitor_ETAnestheticLevel(int value, short* done);
  /*  70 */ virtual LONG Monitor_ETN2OLevel(int value, short* done);
  /*  71 */ virtual LONG Monitor_ETO2Level(int value, short* done);
  /*  72 */ virtual LONG Monitor_FIAnestheticLevel(int value, short* done);
  /*  73 */ virtual LONG Monitor_FIN2OLevel(int value, short* done);
  /*  74 */ virtual LONG Monitor_FIO2Level(int value, short* done);
  /*  75 */ virtual LONG Monitor_PeripheralTempLevel(int value, short* done);
  /*  76 */ virtual LONG Monitor_TempLevel(int value, short* done);
  /*  77 */ virtual LONG Monitor_TO4FRLevel(int value, short* done);
  /*  78 */ virtual LONG Monitor_TO4Level(int value, short* done);
  /*  79 */ virtual LONG ScenarioStart(int value, short* done);
  /*  80 */ virtual LONG SetFullObstruction(int value, short* done);
  /*  81 */ virtual LONG SetHearthRate(int value, short* done);
  /*  82 */ virtual LONG SetLeftObstruction(int value, short* done);
  /*  83 */ virtual LONG SetMaxNumberOfManikins(int value, short* done);
  /*  84 */ virtual LONG SetPulseRate(int value, short* done);
  /*  85 */ virtual LONG SetRightObstruction(int value, short* done);
  /*  86 */ virtual LONG StartMetronom(int value, short* done);
  /*  87 */ virtual LONG Apnea(short on, short* done);
  /*  88 */ virtual LONG Chestrise(short on, short* done);
  /*  89 */ virtual LONG EnableCO2Out(short on, short* done);
  /*  90 */ virtual LONG Monitor_BR(short on, short* done);
  /*  91 */ virtual LONG Monitor_CanDisplaySPO2(short on, short* done);
  /*  92 */ virtual LONG Monitor_CO(short on, short* done);
  /*  93 */ virtual LONG Monitor_CO2(short on, short* done);
  /*  94 */ virtual LONG Monitor_CVP(short on, short* done);
  /*  95 */ virtual LONG Monitor_ECG(short on, short* done);
  /*  96 */ virtual LONG Monitor_ETAnesthetic(short on, short* done);
  /*  97 */ virtual LONG Monitor_ETN2O(short on, short* done);
  /*  98 */ virtual LONG Monitor_ETO2(short on, short* done);
  /*  99 */ virtual LONG Monitor_FIAnesthetic(short on, short* done);
  /* 100 */ virtual LONG Monitor_FIN2O(short on, short* done);
  /* 101 */ virtual LONG Monitor_FIO2(short on, short* done);
  /* 102 */ virtual LONG Ping(short* done);
  /* 103 */ virtual LONG Monitor_SetTime(int arg1, int arg2, int arg3, short arg4, short* done);
  /* 104 */ virtual LONG SoundVolume(int volume, int sound, short* done);
  /* 105 */ virtual LONG Monitor_HRSPO2(short on, short* done);
  /* 106 */ virtual LONG SetPacingCaptureLevel(int level, int unused, short* done);
  /* 107 */ virtual LONG LogEvent(VARIANT event);
  /* 108 */ virtual LONG setExternalECGData(LONG value, int arg2, short arg3, short* done);
  /* 109 */ virtual LONG Monitor_IBP(short on, short* done);
  /* 110 */ virtual LONG PollRequest(short* done);
  /* 111 */ virtual LONG Monitor_NIBP(short on, short* done);
  /* 112 */ virtual LONG ChestDrainInstalled(short on, short* done);
  /* 113 */ virtual LONG PowerOff(short* done);
  /* 114 */ virtual LONG PowerOn(short* done);
  /* 115 */ virtual LONG Monitor_PTemp(short on, short* done);
  /* 116 */ virtual LONG Monitor_SetCelcius(short on, short* done);
  /* 117 */ virtual LONG PutScenarioFile(short* done);
  /* 118 */ virtual LONG Monitor_SetMMHg(short on, short* done);
  /* 119 */ virtual LONG Monitor_SPO2(short on, short* done);
  /* 120 */ virtual LONG Monitor_Temp(short on, short* done);
  /* 121 */ virtual LONG RequestButtonNames(short* done);
  /* 122 */ virtual LONG Monitor_TO4(short on, short* done);
  /* 123 */ virtual LONG RequestOldMonitorVersion(short* done);
  /* 124 */ virtual LONG SetPulseStrength(int selector, int strength, short* done);
  /* 125 */ virtual LONG RequestVersion(short* done);
  /* 126 */ virtual LONG RightLungDownCalib(short* done);
  /* 127 */ virtual LONG Monitor_TO4FR(short on, short* done);
  /* 128 */ virtual LONG Monitor_Variation(short on, short* done);
  /* 129 */ virtual LONG RightLungUpCalib(short* done);
  /* 130 */ virtual LONG SaveLungValveCalibration(short* done);
  /* 131 */ virtual LONG ScenarioPause(short* done);
  /* 132 */ virtual LONG O2Enriched(short on, short* done);
  /* 133 */ virtual LONG ECGModeChange(unsigned char mode, short* done);
  /* 134 */ virtual LONG UseExternalECG(short on, int arg2, int arg3, short* done);
  /* 135 */ virtual LONG CalibrateBPCuff(short* done);
  /* 136 */ virtual LONG ScenarioResume(short* done);
  /* 137 */ virtual LONG ScenarioStop(short* done);
  /* 138 */ virtual LONG StopMetronom(short* done);
  /* 139 */ virtual LONG UpdateManikinFileSystem(short* done);
  /* 140 */ virtual LONG VentSamplesOff(short* done);
  /* 141 */ virtual LONG VentSamplesOn(short* done);
  /* 142 */ virtual LONG SetDebug(short on);
  /* 143 */ virtual LONG SoundContinous(int sound, int type, short* done);
  /* 144 */ virtual LONG AllowManikin(unsigned short* name, short* done);
  /* 145 */ virtual LONG SetMetricConversion(short on);
  /* 146 */ virtual LONG ShowDebug(short on);
  /* 147 */ virtual LONG GetButtonNames(SAFEARRAY** names, LONG* count);
  /* 148 */ virtual LONG SetCyanosisThreshold(int threshold, short* done);
  /* 149 */ virtual LONG getNumberOfManikins(int* count);
  /* 150 */ virtual LONG GetLogNames(SAFEARRAY** names, LONG* count);
  /* 151 */ virtual LONG getManikinDatas(SAFEARRAY** names, LONG* count);
  /* 152 */ virtual LONG GetFileSystemStatus(int* value);
  /* 153 */ virtual LONG GetStandard(unsigned short** standard);
  /* 154 */ virtual LONG getProgress(LONG* progress, LONG* total);
  /* 155 */ virtual LONG GetScenNames(SAFEARRAY** names, LONG* count);
  /* 156 */ virtual LONG initAllKeepOpen(int manikins, short* done);
  /* 157 */ virtual LONG getManikin(int index, CManikinComImpersonator** manikin);

 protected:
  CManikinComImpersonator();

 private:
  // The class has no data: a copy installs the table and copies nothing.
  CManikinComImpersonator(const CManikinComImpersonator&);
  CManikinComImpersonator& operator=(const CManikinComImpersonator&);
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#endif /* CUIF_IMPERSONATOR_H */
