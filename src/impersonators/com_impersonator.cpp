// The exported impersonator interface's base: its constructors, its destructor and the behaviour of its
// 158 methods (fixed results, no effect), which the model impersonators override in part. The library
// exports the class (src/cuif.map, src/cuif.def.in); CManikinComImpersonator::get, which needs the running
// system, is the api layer's.
#include "cuif/impersonator.h"

#include "platform/olestr.h"

// Gives every method of the interface a default answer, so a derived class that leaves one alone
// still responds to the call. Four methods succeed with fixed values: the type "NONE", one
// manikin, progress -1 and a done flag of VARIANT_TRUE. The others return S_FALSE whatever they
// are given. No state is read or kept between calls, so they may come in any order and none
// prepares for another. S_FALSE is 1 and not a negative failure code, so SUCCEEDED() accepts it: a
// host must compare with S_OK to learn that nothing was done.
CManikinComImpersonator::CManikinComImpersonator() = default;
// Takes nothing from its source. A derived class's implicit copy constructor still calls this one
// and then copies the derived members, so only the base part starts afresh.
CManikinComImpersonator::CManikinComImpersonator(const CManikinComImpersonator&) {}
// Leaves the target's base part as it was, which also makes self-assignment harmless. An implicit
// assignment in a derived class still assigns that class's own members after this call.
CManikinComImpersonator& CManikinComImpersonator::operator=(const CManikinComImpersonator&) { return *this; }
// Releases no string handed out by getType: the object keeps no record of them, so they outlive it
// and the caller has to free each one.
CManikinComImpersonator::~CManikinComImpersonator() = default;

// The four methods with a result of their own. A null out-pointer gets nothing written and result 1,
// so a careless host sees a failure instead of a crash.
LONG CManikinComImpersonator::getType(unsigned short** type) {
  // Tested before the allocation, so a null argument costs no string that nobody could free.
  if (!type) return S_FALSE;
  *type = reinterpret_cast<unsigned short*>(platform::allocAsciiBstr("NONE"));  // a BSTR; wchar_t on Windows
  // When the allocation fails, *type has already been set to null and the result is S_FALSE. With
  // a non-null argument the caller's pointer is therefore overwritten in both cases, and a string
  // it held before the call must have been freed first.
  return *type ? S_OK : S_FALSE;
}

// The count is a constant, not the outcome of a search, so it reads 1 whether or not anything is
// connected.
LONG CManikinComImpersonator::getNumberOfManikins(int* count) {
  if (!count) return S_FALSE;
  *count = 1;
  return S_OK;
}

// The second pointer is unnamed because it is never used: it may be null, and a variable passed
// there keeps its old value even when the result is S_OK.
LONG CManikinComImpersonator::getProgress(LONG* progress, LONG*) {
  if (!progress) return S_FALSE;
  *progress = -1;
  // S_OK means that -1 was written, not that some work has advanced; repeated calls give the same
  // pair, so a loop waiting for the value to rise would not end on this base.
  return S_OK;
}

// The int is ignored, so the same success comes back for 0, a negative number or any other value.
LONG CManikinComImpersonator::initAllKeepOpen(int, short* done) {
  if (!done) return S_FALSE;
  *done = VARIANT_TRUE;
  // VARIANT_TRUE is -1 in a short, so a caller should test the flag against 0; comparing it with 1
  // would miss the success.
  return S_OK;
}

// Every other method does nothing and says so; no argument is read or written.
LONG CManikinComImpersonator::ActivateWaitingRhythm(short*) { return S_FALSE; }
// The short that these methods point to stays as the caller left it. A caller that reads it
// without looking at the result sees its own earlier value, so it should be set before the call.
LONG CManikinComImpersonator::AEDRemoteBatteryLow(short*) { return S_FALSE; }
LONG CManikinComImpersonator::AEDRemoteChestLeds(short*) { return S_FALSE; }
LONG CManikinComImpersonator::AEDRemoteMove(short*) { return S_FALSE; }
LONG CManikinComImpersonator::AEDRemoteNeedsMaintenance(short*) { return S_FALSE; }
LONG CManikinComImpersonator::AEDRemoteNonShockable(short*) { return S_FALSE; }
LONG CManikinComImpersonator::AEDRemotePadsLoose(short*) { return S_FALSE; }
LONG CManikinComImpersonator::AEDRemotePadsOK(short*) { return S_FALSE; }
LONG CManikinComImpersonator::AEDRemotePauseScenario(short*) { return S_FALSE; }
LONG CManikinComImpersonator::AEDRemotePlayScenario(short*) { return S_FALSE; }
LONG CManikinComImpersonator::AEDRemoteShockable(short*) { return S_FALSE; }
LONG CManikinComImpersonator::AEDRemoteShowScenario(short*) { return S_FALSE; }
// With no out-pointer, the return value is the only answer. The same holds for PauseTimeStamp,
// ReStartTimeStamp and Terminate, and none of them expects another to have been called first.
LONG CManikinComImpersonator::ContinueTimeStamp() { return S_FALSE; }
LONG CManikinComImpersonator::AEDRemoteVolumeDown(short*) { return S_FALSE; }
LONG CManikinComImpersonator::AEDRemoteVolumeUp(short*) { return S_FALSE; }
LONG CManikinComImpersonator::AEDRemoteScenario(int, short*) { return S_FALSE; }
LONG CManikinComImpersonator::AEDStatus(short*) { return S_FALSE; }
LONG CManikinComImpersonator::SoundOn(int, int, short*) { return S_FALSE; }
// Three outputs are left unwritten here, both ints and the short, so uninitialised variables stay
// uninitialised after the call.
LONG CManikinComImpersonator::GetBP(int*, int*, short*) { return S_FALSE; }
LONG CManikinComImpersonator::SoundOff(int, short*) { return S_FALSE; }
LONG CManikinComImpersonator::Breathing(int, short*) { return S_FALSE; }
LONG CManikinComImpersonator::ClearObstruction(int, short*) { return S_FALSE; }
LONG CManikinComImpersonator::DeleteScenarioFile(int, short*) { return S_FALSE; }
LONG CManikinComImpersonator::EventButton(int, short*) { return S_FALSE; }
LONG CManikinComImpersonator::BreathChecked(short*) { return S_FALSE; }
LONG CManikinComImpersonator::CalledHelp(short*) { return S_FALSE; }
LONG CManikinComImpersonator::GetLogFile(int, short*) { return S_FALSE; }
// Differs from initAllKeepOpen, which sets its flag and returns S_OK: this one leaves the flag
// alone and returns S_FALSE. A derived class that wants both to succeed has to override this one
// itself.
LONG CManikinComImpersonator::initAll(int, short*) { return S_FALSE; }
LONG CManikinComImpersonator::CancelInitialisation(short*) { return S_FALSE; }
LONG CManikinComImpersonator::CancelLungValveCalibration(short*) { return S_FALSE; }
LONG CManikinComImpersonator::ECGRunning(unsigned char, int, int, short*) { return S_FALSE; }
LONG CManikinComImpersonator::ECGWaiting(unsigned char, int, int, short*) { return S_FALSE; }
LONG CManikinComImpersonator::MarkEvent(int, short*) { return S_FALSE; }
LONG CManikinComImpersonator::Monitor_BeeperVolume(int, short*) { return S_FALSE; }
LONG CManikinComImpersonator::clearExternalECGData(short*) { return S_FALSE; }
LONG CManikinComImpersonator::CompSamplingOff(short*) { return S_FALSE; }
LONG CManikinComImpersonator::CompSamplingOn(short*) { return S_FALSE; }
LONG CManikinComImpersonator::DefibArrival(short*) { return S_FALSE; }
LONG CManikinComImpersonator::EnterLungValveCalibration(short*) { return S_FALSE; }
LONG CManikinComImpersonator::GetDebugMode(short*) { return S_FALSE; }
LONG CManikinComImpersonator::GetMetric(short*) { return S_FALSE; }
LONG CManikinComImpersonator::getPort(short*) { return S_FALSE; }
LONG CManikinComImpersonator::GetSystemStatus(short*) { return S_FALSE; }
LONG CManikinComImpersonator::LeftLungDownCalib(short*) { return S_FALSE; }
LONG CManikinComImpersonator::LeftLungUpCalib(short*) { return S_FALSE; }
LONG CManikinComImpersonator::LogDownloadCPRResults(short*) { return S_FALSE; }
LONG CManikinComImpersonator::LogDownloadStart(short*) { return S_FALSE; }
LONG CManikinComImpersonator::PauseTimeStamp() { return S_FALSE; }
LONG CManikinComImpersonator::ReStartTimeStamp() { return S_FALSE; }
// Closes and releases nothing, so the object can be called afterwards exactly as before, and a
// second call gives the same result.
LONG CManikinComImpersonator::Terminate() { return S_FALSE; }
LONG CManikinComImpersonator::LogPause(short*) { return S_FALSE; }
LONG CManikinComImpersonator::LogStart(short*) { return S_FALSE; }
LONG CManikinComImpersonator::LogStop(short*) { return S_FALSE; }
LONG CManikinComImpersonator::Monitor_Calibrate(short*) { return S_FALSE; }
// Takes six pointers where SetLimits takes six plain ints in the same positions. None is checked
// for null because none is followed, but an override that fills them in has to make that check
// itself.
LONG CManikinComImpersonator::GetLimits(int*, int*, int*, int*, int*, int*, short*) { return S_FALSE; }
LONG CManikinComImpersonator::SetLimits(int, int, int, int, int, int, short*) { return S_FALSE; }
LONG CManikinComImpersonator::Monitor_MakeNBPMeasurement(short*) { return S_FALSE; }
LONG CManikinComImpersonator::Paroxysmal(short*) { return S_FALSE; }
LONG CManikinComImpersonator::PerformedAbdominalThrust(short*) { return S_FALSE; }
// The pair is not stored for GetBP: after SetBP(120, 80, &ok), GetBP still leaves the caller's two
// ints as they were.
LONG CManikinComImpersonator::SetBP(int, int, short*) { return S_FALSE; }
LONG CManikinComImpersonator::SetLogTime(short, int, short*) { return S_FALSE; }
LONG CManikinComImpersonator::SetBreathRate(int, short*) { return S_FALSE; }
// The level methods take an int, while the similarly named ones further down, such as Monitor_CO2,
// take a short. An override has to repeat the exact types: with a short here it would be a
// separate method, and calls through the base would still arrive at this one.
LONG CManikinComImpersonator::Monitor_CO2Level(int, short*) { return S_FALSE; }
LONG CManikinComImpersonator::Monitor_COLevel(int, short*) { return S_FALSE; }
LONG CManikinComImpersonator::ChangeAirwayComplex(int, int, short*) { return S_FALSE; }
LONG CManikinComImpersonator::PulseAuscultationGap(short, short*) { return S_FALSE; }
LONG CManikinComImpersonator::Monitor_SPO2Level(int, short*) { return S_FALSE; }
LONG CManikinComImpersonator::Monitor_CVPLevel(int, short*) { return S_FALSE; }
LONG CManikinComImpersonator::Monitor_ETAnestheticLevel(int, short*) { return S_FALSE; }
LONG CManikinComImpersonator::Monitor_ETN2OLevel(int, short*) { return S_FALSE; }
LONG CManikinComImpersonator::Monitor_ETO2Level(int, short*) { return S_FALSE; }
LONG CManikinComImpersonator::Monitor_FIAnestheticLevel(int, short*) { return S_FALSE; }
LONG CManikinComImpersonator::Monitor_FIN2OLevel(int, short*) { return S_FALSE; }
LONG CManikinComImpersonator::Monitor_FIO2Level(int, short*) { return S_FALSE; }
LONG CManikinComImpersonator::Monitor_PeripheralTempLevel(int, short*) { return S_FALSE; }
LONG CManikinComImpersonator::Monitor_TempLevel(int, short*) { return S_FALSE; }
LONG CManikinComImpersonator::Monitor_TO4FRLevel(int, short*) { return S_FALSE; }
LONG CManikinComImpersonator::Monitor_TO4Level(int, short*) { return S_FALSE; }
LONG CManikinComImpersonator::ScenarioStart(int, short*) { return S_FALSE; }
LONG CManikinComImpersonator::SetFullObstruction(int, short*) { return S_FALSE; }
// The name has to stay spelled as the class declares it; changed here alone it would no longer
// compile, and changed in both places it would break overrides and hosts that use the exported
// name.
LONG CManikinComImpersonator::SetHearthRate(int, short*) { return S_FALSE; }
LONG CManikinComImpersonator::SetLeftObstruction(int, short*) { return S_FALSE; }
LONG CManikinComImpersonator::SetMaxNumberOfManikins(int, short*) { return S_FALSE; }
LONG CManikinComImpersonator::SetPulseRate(int, short*) { return S_FALSE; }
LONG CManikinComImpersonator::SetRightObstruction(int, short*) { return S_FALSE; }
LONG CManikinComImpersonator::StartMetronom(int, short*) { return S_FALSE; }
// The first short is not interpreted, so 0, 1 and VARIANT_TRUE (-1) all lead to the same result.
LONG CManikinComImpersonator::Apnea(short, short*) { return S_FALSE; }
LONG CManikinComImpersonator::Chestrise(short, short*) { return S_FALSE; }
LONG CManikinComImpersonator::EnableCO2Out(short, short*) { return S_FALSE; }
LONG CManikinComImpersonator::Monitor_BR(short, short*) { return S_FALSE; }
LONG CManikinComImpersonator::Monitor_CanDisplaySPO2(short, short*) { return S_FALSE; }
LONG CManikinComImpersonator::Monitor_CO(short, short*) { return S_FALSE; }
LONG CManikinComImpersonator::Monitor_CO2(short, short*) { return S_FALSE; }
LONG CManikinComImpersonator::Monitor_CVP(short, short*) { return S_FALSE; }
LONG CManikinComImpersonator::Monitor_ECG(short, short*) { return S_FALSE; }
LONG CManikinComImpersonator::Monitor_ETAnesthetic(short, short*) { return S_FALSE; }
LONG CManikinComImpersonator::Monitor_ETN2O(short, short*) { return S_FALSE; }
LONG CManikinComImpersonator::Monitor_ETO2(short, short*) { return S_FALSE; }
LONG CManikinComImpersonator::Monitor_FIAnesthetic(short, short*) { return S_FALSE; }
LONG CManikinComImpersonator::Monitor_FIN2O(short, short*) { return S_FALSE; }
LONG CManikinComImpersonator::Monitor_FIO2(short, short*) { return S_FALSE; }
// Sends nothing, so S_FALSE here tells a host nothing about whether a connection is alive.
LONG CManikinComImpersonator::Ping(short*) { return S_FALSE; }
LONG CManikinComImpersonator::Monitor_SetTime(int, int, int, short, short*) { return S_FALSE; }
LONG CManikinComImpersonator::SoundVolume(int, int, short*) { return S_FALSE; }
LONG CManikinComImpersonator::Monitor_HRSPO2(short, short*) { return S_FALSE; }
LONG CManikinComImpersonator::SetPacingCaptureLevel(int, int, short*) { return S_FALSE; }
// The VARIANT comes by value and is not cleared here, so whatever it refers to still belongs to
// the caller, who has to release it with VariantClear.
LONG CManikinComImpersonator::LogEvent(VARIANT) { return S_FALSE; }
LONG CManikinComImpersonator::setExternalECGData(LONG, int, short, short*) { return S_FALSE; }
LONG CManikinComImpersonator::Monitor_IBP(short, short*) { return S_FALSE; }
LONG CManikinComImpersonator::PollRequest(short*) { return S_FALSE; }
LONG CManikinComImpersonator::Monitor_NIBP(short, short*) { return S_FALSE; }
LONG CManikinComImpersonator::ChestDrainInstalled(short, short*) { return S_FALSE; }
LONG CManikinComImpersonator::PowerOff(short*) { return S_FALSE; }
LONG CManikinComImpersonator::PowerOn(short*) { return S_FALSE; }
LONG CManikinComImpersonator::Monitor_PTemp(short, short*) { return S_FALSE; }
LONG CManikinComImpersonator::Monitor_SetCelcius(short, short*) { return S_FALSE; }
LONG CManikinComImpersonator::PutScenarioFile(short*) { return S_FALSE; }
LONG CManikinComImpersonator::Monitor_SetMMHg(short, short*) { return S_FALSE; }
LONG CManikinComImpersonator::Monitor_SPO2(short, short*) { return S_FALSE; }
LONG CManikinComImpersonator::Monitor_Temp(short, short*) { return S_FALSE; }
LONG CManikinComImpersonator::RequestButtonNames(short*) { return S_FALSE; }
LONG CManikinComImpersonator::Monitor_TO4(short, short*) { return S_FALSE; }
LONG CManikinComImpersonator::RequestOldMonitorVersion(short*) { return S_FALSE; }
LONG CManikinComImpersonator::SetPulseStrength(int, int, short*) { return S_FALSE; }
LONG CManikinComImpersonator::RequestVersion(short*) { return S_FALSE; }
LONG CManikinComImpersonator::RightLungDownCalib(short*) { return S_FALSE; }
LONG CManikinComImpersonator::Monitor_TO4FR(short, short*) { return S_FALSE; }
LONG CManikinComImpersonator::Monitor_Variation(short, short*) { return S_FALSE; }
LONG CManikinComImpersonator::RightLungUpCalib(short*) { return S_FALSE; }
LONG CManikinComImpersonator::SaveLungValveCalibration(short*) { return S_FALSE; }
LONG CManikinComImpersonator::ScenarioPause(short*) { return S_FALSE; }
LONG CManikinComImpersonator::O2Enriched(short, short*) { return S_FALSE; }
LONG CManikinComImpersonator::ECGModeChange(unsigned char, short*) { return S_FALSE; }
LONG CManikinComImpersonator::UseExternalECG(short, int, int, short*) { return S_FALSE; }
LONG CManikinComImpersonator::CalibrateBPCuff(short*) { return S_FALSE; }
LONG CManikinComImpersonator::ScenarioResume(short*) { return S_FALSE; }
LONG CManikinComImpersonator::ScenarioStop(short*) { return S_FALSE; }
LONG CManikinComImpersonator::StopMetronom(short*) { return S_FALSE; }
LONG CManikinComImpersonator::UpdateManikinFileSystem(short*) { return S_FALSE; }
LONG CManikinComImpersonator::VentSamplesOff(short*) { return S_FALSE; }
LONG CManikinComImpersonator::VentSamplesOn(short*) { return S_FALSE; }
LONG CManikinComImpersonator::SetDebug(short) { return S_FALSE; }
LONG CManikinComImpersonator::SoundContinous(int, int, short*) { return S_FALSE; }
// The first pointer is neither kept nor freed, so its memory remains the caller's and may be
// released as soon as the call returns.
LONG CManikinComImpersonator::AllowManikin(unsigned short*, short*) { return S_FALSE; }
LONG CManikinComImpersonator::SetMetricConversion(short) { return S_FALSE; }
LONG CManikinComImpersonator::ShowDebug(short) { return S_FALSE; }
// The array pointer is not set to null. A caller should do that beforehand and check for S_OK
// before reading or destroying an array, or it may use a stray pointer; the LONG is left alone
// too.
LONG CManikinComImpersonator::GetButtonNames(SAFEARRAY**, LONG*) { return S_FALSE; }
LONG CManikinComImpersonator::SetCyanosisThreshold(int, short*) { return S_FALSE; }
LONG CManikinComImpersonator::GetLogNames(SAFEARRAY**, LONG*) { return S_FALSE; }
LONG CManikinComImpersonator::getManikinDatas(SAFEARRAY**, LONG*) { return S_FALSE; }
LONG CManikinComImpersonator::GetFileSystemStatus(int*) { return S_FALSE; }
// Unlike getType, this allocates no string and leaves the pointer alone. A caller that sets it to
// null first can pass it to SysFreeString whatever the result, since that accepts null.
LONG CManikinComImpersonator::GetStandard(unsigned short**) { return S_FALSE; }
LONG CManikinComImpersonator::GetScenNames(SAFEARRAY**, LONG*) { return S_FALSE; }
// The index is not compared with the count from getNumberOfManikins: 0, 1 and -1 all give S_FALSE
// and leave the pointer unset, so it must not be followed unless the result is S_OK.
LONG CManikinComImpersonator::getManikin(int, CManikinComImpersonator**) { return S_FALSE; }
