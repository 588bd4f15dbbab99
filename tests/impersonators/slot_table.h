// The interface's slot table as the tests see it, and calls through the raw virtual table by slot
// number, with sentinel arguments that show whether a method wrote anything.
#pragma once

#include <cstring>

#include "cuif/impersonator.h"
#include "support/support.h"

// Every slot of the interface: X(slot, name, signature kind), in slot order.
#define CUIF_INTERFACE_SLOTS(X) \
  X(0, ActivateWaitingRhythm, F) \
  X(1, AEDRemoteBatteryLow, F) \
  X(2, AEDRemoteChestLeds, F) \
  X(3, AEDRemoteMove, F) \
  X(4, AEDRemoteNeedsMaintenance, F) \
  X(5, AEDRemoteNonShockable, F) \
  X(6, AEDRemotePadsLoose, F) \
  X(7, AEDRemotePadsOK, F) \
  X(8, AEDRemotePauseScenario, F) \
  X(9, AEDRemotePlayScenario, F) \
  X(10, AEDRemoteShockable, F) \
  X(11, AEDRemoteShowScenario, F) \
  X(12, ContinueTimeStamp, NONE) \
  X(13, getType, BSTRP) \
  X(14, AEDRemoteVolumeDown, F) \
  X(15, AEDRemoteVolumeUp, F) \
  X(16, AEDRemoteScenario, I_F) \
  X(17, AEDStatus, F) \
  X(18, SoundOn, I_I_F) \
  X(19, GetBP, IP_IP_F) \
  X(20, SoundOff, I_F) \
  X(21, Breathing, I_F) \
  X(22, ClearObstruction, I_F) \
  X(23, DeleteScenarioFile, I_F) \
  X(24, EventButton, I_F) \
  X(25, BreathChecked, F) \
  X(26, CalledHelp, F) \
  X(27, GetLogFile, I_F) \
  X(28, initAll, I_F) \
  X(29, CancelInitialisation, F) \
  X(30, CancelLungValveCalibration, F) \
  X(31, ECGRunning, UC_I_I_F) \
  X(32, ECGWaiting, UC_I_I_F) \
  X(33, MarkEvent, I_F) \
  X(34, Monitor_BeeperVolume, I_F) \
  X(35, clearExternalECGData, F) \
  X(36, CompSamplingOff, F) \
  X(37, CompSamplingOn, F) \
  X(38, DefibArrival, F) \
  X(39, EnterLungValveCalibration, F) \
  X(40, GetDebugMode, F) \
  X(41, GetMetric, F) \
  X(42, getPort, F) \
  X(43, GetSystemStatus, F) \
  X(44, LeftLungDownCalib, F) \
  X(45, LeftLungUpCalib, F) \
  X(46, LogDownloadCPRResults, F) \
  X(47, LogDownloadStart, F) \
  X(48, PauseTimeStamp, NONE) \
  X(49, ReStartTimeStamp, NONE) \
  X(50, Terminate, NONE) \
  X(51, LogPause, F) \
  X(52, LogStart, F) \
  X(53, LogStop, F) \
  X(54, Monitor_Calibrate, F) \
  X(55, GetLimits, IP6_F) \
  X(56, SetLimits, I6_F) \
  X(57, Monitor_MakeNBPMeasurement, F) \
  X(58, Paroxysmal, F) \
  X(59, PerformedAbdominalThrust, F) \
  X(60, SetBP, I_I_F) \
  X(61, SetLogTime, S_I_F) \
  X(62, SetBreathRate, I_F) \
  X(63, Monitor_CO2Level, I_F) \
  X(64, Monitor_COLevel, I_F) \
  X(65, ChangeAirwayComplex, I_I_F) \
  X(66, PulseAuscultationGap, S_F) \
  X(67, Monitor_SPO2Level, I_F) \
  X(68, Monitor_CVPLevel, I_F) \
  X(69, Monitor_ETAnestheticLevel, I_F) \
  X(70, Monitor_ETN2OLevel, I_F) \
  X(71, Monitor_ETO2Level, I_F) \
  X(72, Monitor_FIAnestheticLevel, I_F) \
  X(73, Monitor_FIN2OLevel, I_F) \
  X(74, Monitor_FIO2Level, I_F) \
  X(75, Monitor_PeripheralTempLevel, I_F) \
  X(76, Monitor_TempLevel, I_F) \
  X(77, Monitor_TO4FRLevel, I_F) \
  X(78, Monitor_TO4Level, I_F) \
  X(79, ScenarioStart, I_F) \
  X(80, SetFullObstruction, I_F) \
  X(81, SetHearthRate, I_F) \
  X(82, SetLeftObstruction, I_F) \
  X(83, SetMaxNumberOfManikins, I_F) \
  X(84, SetPulseRate, I_F) \
  X(85, SetRightObstruction, I_F) \
  X(86, StartMetronom, I_F) \
  X(87, Apnea, S_F) \
  X(88, Chestrise, S_F) \
  X(89, EnableCO2Out, S_F) \
  X(90, Monitor_BR, S_F) \
  X(91, Monitor_CanDisplaySPO2, S_F) \
  X(92, Monitor_CO, S_F) \
  X(93, Monitor_CO2, S_F) \
  X(94, Monitor_CVP, S_F) \
  X(95, Monitor_ECG, S_F) \
  X(96, Monitor_ETAnesthetic, S_F) \
  X(97, Monitor_ETN2O, S_F) \
  X(98, Monitor_ETO2, S_F) \
  X(99, Monitor_FIAnesthetic, S_F) \
  X(100, Monitor_FIN2O, S_F) \
  X(101, Monitor_FIO2, S_F) \
  X(102, Ping, F) \
  X(103, Monitor_SetTime, I_I_I_S_F) \
  X(104, SoundVolume, I_I_F) \
  X(105, Monitor_HRSPO2, S_F) \
  X(106, SetPacingCaptureLevel, I_I_F) \
  X(107, LogEvent, VAR) \
  X(108, setExternalECGData, L_I_S_F) \
  X(109, Monitor_IBP, S_F) \
  X(110, PollRequest, F) \
  X(111, Monitor_NIBP, S_F) \
  X(112, ChestDrainInstalled, S_F) \
  X(113, PowerOff, F) \
  X(114, PowerOn, F) \
  X(115, Monitor_PTemp, S_F) \
  X(116, Monitor_SetCelcius, S_F) \
  X(117, PutScenarioFile, F) \
  X(118, Monitor_SetMMHg, S_F) \
  X(119, Monitor_SPO2, S_F) \
  X(120, Monitor_Temp, S_F) \
  X(121, RequestButtonNames, F) \
  X(122, Monitor_TO4, S_F) \
  X(123, RequestOldMonitorVersion, F) \
  X(124, SetPulseStrength, I_I_F) \
  X(125, RequestVersion, F) \
  X(126, RightLungDownCalib, F) \
  X(127, Monitor_TO4FR, S_F) \
  X(128, Monitor_Variation, S_F) \
  X(129, RightLungUpCalib, F) \
  X(130, SaveLungValveCalibration, F) \
  X(131, ScenarioPause, F) \
  X(132, O2Enriched, S_F) \
  X(133, ECGModeChange, UC_F) \
  X(134, UseExternalECG, S_I_I_F) \
  X(135, CalibrateBPCuff, F) \
  X(136, ScenarioResume, F) \
  X(137, ScenarioStop, F) \
  X(138, StopMetronom, F) \
  X(139, UpdateManikinFileSystem, F) \
  X(140, VentSamplesOff, F) \
  X(141, VentSamplesOn, F) \
  X(142, SetDebug, S) \
  X(143, SoundContinous, I_I_F) \
  X(144, AllowManikin, BSTR_F) \
  X(145, SetMetricConversion, S) \
  X(146, ShowDebug, S) \
  X(147, GetButtonNames, SA_LP) \
  X(148, SetCyanosisThreshold, I_F) \
  X(149, getNumberOfManikins, IP) \
  X(150, GetLogNames, SA_LP) \
  X(151, getManikinDatas, SA_LP) \
  X(152, GetFileSystemStatus, IP) \
  X(153, GetStandard, BSTRP) \
  X(154, getProgress, LP_LP) \
  X(155, GetScenNames, SA_LP) \
  X(156, initAllKeepOpen, I_F) \
  X(157, getManikin, I_MP)


// Parameter lists by signature kind.
#define CUIF_SIG_NONE ()
// The suffix of each of these macros is the signature kind used in the slot table, and the
// expansion is a parenthesised parameter list. The object pointer is not part of it; callSlot puts
// that first. A trailing F stands for the short* flag that the method may write.
#define CUIF_SIG_F (short*)
#define CUIF_SIG_S (short)
#define CUIF_SIG_IP (int*)
// The method hands back a string through this pointer, and for getType the caller frees it with
// SysFreeString.
#define CUIF_SIG_BSTRP (unsigned short**)
#define CUIF_SIG_I_F (int, short*)
#define CUIF_SIG_S_F (short, short*)
#define CUIF_SIG_UC_F (unsigned char, short*)
#define CUIF_SIG_BSTR_F (unsigned short*, short*)
// Two out-arguments: the array pointer and a LONG.
#define CUIF_SIG_SA_LP (SAFEARRAY**, LONG*)
#define CUIF_SIG_I_MP (int, CManikinComImpersonator**)
#define CUIF_SIG_LP_LP (LONG*, LONG*)
#define CUIF_SIG_I_I_F (int, int, short*)
#define CUIF_SIG_IP_IP_F (int*, int*, short*)
#define CUIF_SIG_S_I_F (short, int, short*)
#define CUIF_SIG_UC_I_I_F (unsigned char, int, int, short*)
#define CUIF_SIG_S_I_I_F (short, int, int, short*)
#define CUIF_SIG_L_I_S_F (LONG, int, short, short*)
// The VARIANT is passed by value, so its full layout is part of the call and has to match on both
// sides.
#define CUIF_SIG_VAR (VARIANT)
#define CUIF_SIG_I_I_I_S_F (int, int, int, short, short*)
#define CUIF_SIG_I6_F (int, int, int, int, int, int, short*)
#define CUIF_SIG_IP6_F (int*, int*, int*, int*, int*, int*, short*)

namespace slots {

// The enumerators must be spelled exactly like the kinds in the slot table, since the table
// entries are formed by pasting them after Kind::. A kind that is missing here fails to compile; a
// new one also needs a parameter list above and a case in callWithSentinels.
enum class Kind {
  NONE, F, S, IP, BSTRP, I_F, S_F, UC_F, BSTR_F, SA_LP, I_MP, LP_LP, I_I_F, IP_IP_F, S_I_F, UC_I_I_F, S_I_I_F,
  L_I_S_F, VAR, I_I_I_S_F, I6_F, IP6_F
};

// The member order follows the braces written by CUIF_SLOT_ENTRY, which initialises by position.
struct SlotEntry {
  int slot;
  // Points to a string literal made from the method's name, so it is valid for the whole run and
  // is not owned.
  const char* name;
  Kind kind;
};

// Expands the slot list into data, so numbers, names and kinds have a single source. X(18,
// SoundOn, I_I_F) becomes {18, "SoundOn", Kind::I_I_F}. The helper macro is undefined again right
// after its use so that the name does not leak into the including file.
inline constexpr SlotEntry INTERFACE_SLOTS[] = {
#define CUIF_SLOT_ENTRY(slot, name, kind) {slot, #name, Kind::kind},
    CUIF_INTERFACE_SLOTS(CUIF_SLOT_ENTRY)
#undef CUIF_SLOT_ENTRY
};

// Relies on the common ABI layout in which an object with virtual functions begins with the
// pointer to its virtual table. The object must be alive and not null, and the pointer must be to
// the interface itself.
inline void* const* vtableOf(const void* object) {
  void* const* table;
  // Copies the pointer's bytes instead of casting the object, which would break the aliasing
  // rules.
  std::memcpy(&table, object, sizeof table);
  return table;
}

/// Calls the virtual function in the given slot as a host compiled against the table would: the
/// object pointer first, then the arguments.
template <class... Args>
LONG callSlot(CManikinComImpersonator* object, int slot, Args... args) {
  using Fn = LONG(CUIF_SLOT_CALL*)(CManikinComImpersonator*, Args...);
  // Nothing checks the slot number or the argument types. Args is deduced from the call, so every
  // argument needs the exact parameter type: short{0} for slot 66, not 0. A mismatch still
  // compiles and then calls the function through the wrong type, which is undefined behaviour.
  return reinterpret_cast<Fn>(vtableOf(object)[slot])(object, args...);
}

/// Out-arguments with recognisable contents; a method that leaves them alone leaves these values.
struct Sentinels {
  // Equal to ModelFixture::UNTOUCHED and different from both VARIANT_TRUE (-1) and VARIANT_FALSE
  // (0), so any proper flag write is visible.
  static constexpr short FLAG = 0x1234;
  short flag = FLAG;
  // Six values because the IP6_F kind passes six out-pointers; all differ, so a swapped or copied
  // value shows too.
  int ints[6] = {0x5a5a0001, 0x5a5a0002, 0x5a5a0003, 0x5a5a0004, 0x5a5a0005, 0x5a5a0006};
  LONG longs[2] = {0x6b6b0001, 0x6b6b0002};
  // Supplies three distinct, non-null addresses for the pointer members below. They serve only as
  // recognisable values and are not real strings, arrays or objects, so they must not be
  // dereferenced or freed.
  char markers[3] = {};
  // This and the next two members point into the same object. A copied Sentinels would still point
  // at the source's markers, and its untouched() would return false, so pass it by reference.
  unsigned short* bstr = reinterpret_cast<unsigned short*>(&markers[0]);
  SAFEARRAY* array = reinterpret_cast<SAFEARRAY*>(&markers[1]);
  CManikinComImpersonator* manikin = reinterpret_cast<CManikinComImpersonator*>(&markers[2]);
  // A zero-terminated input for the BSTR_F kind; untouched() does not compare it.
  unsigned short input[5] = {'N', 'A', 'M', 'E', 0};

  bool untouched() const {
    // Provides the original ints and longs to compare with. The three pointers are checked against
    // this object's own markers instead, because those of the fresh object lie at other addresses.
    const Sentinels fresh;
    return flag == FLAG && std::memcmp(ints, fresh.ints, sizeof ints) == 0 &&
           std::memcmp(longs, fresh.longs, sizeof longs) == 0 &&
           bstr == reinterpret_cast<const unsigned short*>(&markers[0]) &&
           array == reinterpret_cast<const SAFEARRAY*>(&markers[1]) &&
           manikin == reinterpret_cast<const CManikinComImpersonator*>(&markers[2]);
  }
};

/// Calls the slot with sentinel arguments (and small plain values for the inputs).
inline LONG callWithSentinels(CManikinComImpersonator* o, int slot, Kind kind, Sentinels& s) {
  short* f = &s.flag;
  int* i = s.ints;
  // There is no default case, so a compiler can warn when a new Kind is not handled. Each case
  // spells out the argument types that its signature needs, as callSlot deduces them.
  switch (kind) {
    // This kind has no out-arguments, so the sentinels stay as they were whatever the method does.
    case Kind::NONE: return callSlot(o, slot);
    case Kind::F: return callSlot(o, slot, f);
    case Kind::S: return callSlot(o, slot, short{1});
    // Only the first of the six ints is handed over; the others still guard against writes past
    // it.
    case Kind::IP: return callSlot(o, slot, i);
    case Kind::BSTRP: return callSlot(o, slot, &s.bstr);
    case Kind::I_F: return callSlot(o, slot, 7, f);
    case Kind::S_F: return callSlot(o, slot, short{1}, f);
    case Kind::UC_F: return callSlot(o, slot, static_cast<unsigned char>(3), f);
    case Kind::BSTR_F: return callSlot(o, slot, s.input, f);
    // Passes the address of the sentinel pointer, so a method that returns an array replaces the
    // marker and untouched() turns false.
    case Kind::SA_LP: return callSlot(o, slot, &s.array, &s.longs[0]);
    case Kind::I_MP: return callSlot(o, slot, 0, &s.manikin);
    case Kind::LP_LP: return callSlot(o, slot, &s.longs[0], &s.longs[1]);
    case Kind::I_I_F: return callSlot(o, slot, 1, 2, f);
    case Kind::IP_IP_F: return callSlot(o, slot, &i[0], &i[1], f);
    case Kind::S_I_F: return callSlot(o, slot, short{1}, 2, f);
    case Kind::UC_I_I_F: return callSlot(o, slot, static_cast<unsigned char>(1), 2, 3, f);
    case Kind::S_I_I_F: return callSlot(o, slot, short{1}, 2, 3, f);
    case Kind::L_I_S_F: return callSlot(o, slot, LONG{1}, 2, short{3}, f);
    // The braces give the VARIANT its own scope; without them the later case labels would jump
    // past its initialisation, which C++ does not allow.
    case Kind::VAR: {
      VARIANT v{};
      // The tag and the lVal member set below belong together: a reader of the VARIANT picks the
      // member by its tag.
      v.vt = 3;
#if defined(_WIN32)
      // The Windows headers reach lVal directly through unnamed unions, while the type used on
      // other platforms keeps its union in a member called value.
      v.lVal = 5;
#else
      v.value.lVal = 5;
#endif
      return callSlot(o, slot, v);
    }
    case Kind::I_I_I_S_F: return callSlot(o, slot, 1, 2, 3, short{4}, f);
    case Kind::I6_F: return callSlot(o, slot, 1, 2, 3, 4, 5, 6, f);
    // Each pointer gets its own int, so a method that fills in all six limits changes every
    // sentinel.
    case Kind::IP6_F: return callSlot(o, slot, &i[0], &i[1], &i[2], &i[3], &i[4], &i[5], f);
  }
  // Reached only with a value outside the enumerators, as every Kind has a case above. No slot has
  // been called then, so the sentinels are unchanged.
  return -1;
}

}  // namespace slots
