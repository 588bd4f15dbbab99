// The script-callable methods of the older interface, each called through the impersonator's virtual
// table by the interface header's declaration, so the tool follows the library's slot order by
// construction.
#include "methods.h"

#include "cuif/impersonator.h"

namespace cuifctl {

namespace {

using C = CManikinComImpersonator;
using P = Param;
// The value is 23130 in decimal, inside the range of a signed 16-bit number, so it survives the
// trip through a short and still compares equal in flagOut.
constexpr int16_t FLAG_UNWRITTEN = 0x5A5A;  // no method writes this, so it shows an untouched flag

// Called after the method has returned, with the local flag whose address the method was given. A
// flag still holding FLAG_UNWRITTEN was left alone, so flagWritten turns false while hasFlag stays
// true. The raw value is stored either way: an untouched flag reads 23130 in out.flag, so look at
// flagWritten before using it.
void flagOut(CMethodCall& out, short flag) {
  out.hasFlag = true;
  out.flagWritten = flag != FLAG_UNWRITTEN;
  out.flag = flag;
}

// Copies a zero-terminated string of 16-bit units, and gives an empty text for a null pointer.
// Each unit from 128 up becomes one '?', so a character stored as a surrogate pair shows as two.
// The source string is only read; releasing it is left to the caller.
std::string asciiOf(const uint16_t* s) {
  std::string t;
  for (; s != nullptr && *s != 0; ++s) t.push_back(*s < 128 ? static_cast<char>(*s) : '?');
  return t;
}

// Wraps a call body in a lambda without captures, since only such a lambda converts to the plain
// function pointer in CMethod::call. It is variadic because the preprocessor splits arguments at
// commas inside braces, as in the array initialiser of M_GETLIMITS; __VA_ARGS__ joins the pieces
// again. The void casts keep bodies that ignore a parameter free of warnings.
#define FN(...) [](C* o, const int32_t* a, CMethodCall& r, void (*freeString)(uint16_t*)) { \
    (void)a; (void)freeString; __VA_ARGS__; }
// The same token gives both the name (#n) and the call (o->n), so a table entry cannot be listed
// under one method's name and call another.
#define M_NONE(n) CMethod{#n, {}, false, FN(r.result = o->n())}
// The flag must hold FLAG_UNWRITTEN before the call and go to flagOut after it, or an untouched
// flag could not be told from a written one. The macros below with FLAG in their names repeat this
// order.
#define M_FLAG(n) CMethod{#n, {}, true, FN(short f = FLAG_UNWRITTEN; r.result = o->n(&f); flagOut(r, f))}
// The cast keeps only the low 16 bits, so the value has to be checked against paramRange
// beforehand: 40000 would arrive as -25536.
#define M_SHORT(n) CMethod{#n, {P::Short}, false, FN(r.result = o->n(static_cast<short>(a[0])))}
// The output starts at 0 and is always reported, so a method that writes nothing looks the same as
// one that handed back 0.
#define M_INTOUT(n) CMethod{#n, {}, false, FN(int v = 0; r.result = o->n(&v); r.outputs.push_back({"value", v}))}
// The text is copied before the string is released, as s may not be read after freeString. No
// release is attempted for a null string or when no release function was given.
#define M_STROUT(n) CMethod{#n, {}, false, FN(unsigned short* s = nullptr; r.result = o->n(&s); \
    r.text = asciiOf(s); if (s != nullptr && freeString != nullptr) freeString(s))}
#define M_INT_FLAG(n) CMethod{#n, {P::Int}, true, FN(short f = FLAG_UNWRITTEN; r.result = o->n(a[0], &f); flagOut(r, f))}
#define M_SHORT_FLAG(n) CMethod{#n, {P::Short}, true, \
    FN(short f = FLAG_UNWRITTEN; r.result = o->n(static_cast<short>(a[0]), &f); flagOut(r, f))}
// The script's value is narrowed to one byte here; 256 would become 0, which is why paramRange
// stops at 255.
#define M_UCHAR_FLAG(n) CMethod{#n, {P::UChar}, true, \
    FN(short f = FLAG_UNWRITTEN; r.result = o->n(static_cast<unsigned char>(a[0]), &f); flagOut(r, f))}
// Both results are LONG, the interface's own type for these pointers, and are widened to 64 bits
// when stored in outputs.
#define M_PROGRESS(n) CMethod{#n, {}, false, FN(LONG x = 0; LONG y = 0; r.result = o->n(&x, &y); \
    r.outputs.push_back({"progress", x}); r.outputs.push_back({"total", y}))}
#define M_INT2_FLAG(n) CMethod{#n, {P::Int, P::Int}, true, \
    FN(short f = FLAG_UNWRITTEN; r.result = o->n(a[0], a[1], &f); flagOut(r, f))}
#define M_GETBP(n) CMethod{#n, {}, true, FN(int s = 0; int d = 0; short f = FLAG_UNWRITTEN; \
    r.result = o->n(&s, &d, &f); flagOut(r, f); r.outputs.push_back({"systolic", s}); \
    r.outputs.push_back({"diastolic", d}))}
#define M_SHORT_INT_FLAG(n) CMethod{#n, {P::Short, P::Int}, true, \
    FN(short f = FLAG_UNWRITTEN; r.result = o->n(static_cast<short>(a[0]), a[1], &f); flagOut(r, f))}
#define M_UCHAR_INT2_FLAG(n) CMethod{#n, {P::UChar, P::Int, P::Int}, true, \
    FN(short f = FLAG_UNWRITTEN; r.result = o->n(static_cast<unsigned char>(a[0]), a[1], a[2], &f); flagOut(r, f))}
#define M_SHORT_INT2_FLAG(n) CMethod{#n, {P::Short, P::Int, P::Int}, true, \
    FN(short f = FLAG_UNWRITTEN; r.result = o->n(static_cast<short>(a[0]), a[1], a[2], &f); flagOut(r, f))}
// The first argument comes from a 32-bit cell and converts to long without loss; only the third is
// narrowed, to 16 bits.
#define M_LONG_INT_SHORT_FLAG(n) CMethod{#n, {P::Long, P::Int, P::Short}, true, \
    FN(short f = FLAG_UNWRITTEN; r.result = o->n(a[0], a[1], static_cast<short>(a[2]), &f); flagOut(r, f))}
#define M_INT3_SHORT_FLAG(n) CMethod{#n, {P::Int, P::Int, P::Int, P::Short}, true, \
    FN(short f = FLAG_UNWRITTEN; r.result = o->n(a[0], a[1], a[2], static_cast<short>(a[3]), &f); flagOut(r, f))}
#define M_INT6_FLAG(n) CMethod{#n, {P::Int, P::Int, P::Int, P::Int, P::Int, P::Int}, true, \
    FN(short f = FLAG_UNWRITTEN; r.result = o->n(a[0], a[1], a[2], a[3], a[4], a[5], &f); flagOut(r, f))}
// All six outputs carry the name "limit", so only their position tells them apart: the order is
// that of the pointers passed, v[0] to v[5].
#define M_GETLIMITS(n) CMethod{#n, {}, true, FN(int v[6] = {0, 0, 0, 0, 0, 0}; short f = FLAG_UNWRITTEN; \
    r.result = o->n(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &f); flagOut(r, f); \
    for (int i = 0; i < 6; ++i) r.outputs.push_back({"limit", v[i]}))}

// Built once, on the first call, and never changed afterwards, so pointers to its elements stay
// valid for the rest of the run. A new entry needs the macro that matches the method's declaration
// exactly. The compiler rejects a wrong pointer type, but not M_INT_FLAG on a method taking a
// short: that converts silently, and paramRange would then allow values the method cannot receive.
const std::vector<CMethod>& table() {
  static const std::vector<CMethod> methods = {
    M_NONE(ContinueTimeStamp),
    M_NONE(PauseTimeStamp),
    M_NONE(ReStartTimeStamp),
    M_NONE(Terminate),
    M_FLAG(ActivateWaitingRhythm),
    M_FLAG(AEDRemoteBatteryLow),
    M_FLAG(AEDRemoteChestLeds),
    M_FLAG(AEDRemoteMove),
    M_FLAG(AEDRemoteNeedsMaintenance),
    M_FLAG(AEDRemoteNonShockable),
    M_FLAG(AEDRemotePadsLoose),
    M_FLAG(AEDRemotePadsOK),
    M_FLAG(AEDRemotePauseScenario),
    M_FLAG(AEDRemotePlayScenario),
    M_FLAG(AEDRemoteShockable),
    M_FLAG(AEDRemoteShowScenario),
    M_FLAG(AEDRemoteVolumeDown),
    M_FLAG(AEDRemoteVolumeUp),
    M_FLAG(AEDStatus),
    M_FLAG(BreathChecked),
    M_FLAG(CalibrateBPCuff),
    M_FLAG(CalledHelp),
    M_FLAG(CancelInitialisation),
    M_FLAG(CancelLungValveCalibration),
    M_FLAG(clearExternalECGData),
    M_FLAG(CompSamplingOff),
    M_FLAG(CompSamplingOn),
    M_FLAG(DefibArrival),
    M_FLAG(EnterLungValveCalibration),
    M_FLAG(GetDebugMode),
    M_FLAG(GetMetric),
    M_FLAG(getPort),
    M_FLAG(GetSystemStatus),
    M_FLAG(LeftLungDownCalib),
    M_FLAG(LeftLungUpCalib),
    M_FLAG(LogDownloadCPRResults),
    M_FLAG(LogDownloadStart),
    M_FLAG(LogPause),
    M_FLAG(LogStart),
    M_FLAG(LogStop),
    M_FLAG(Monitor_Calibrate),
    M_FLAG(Monitor_MakeNBPMeasurement),
    M_FLAG(Paroxysmal),
    M_FLAG(PerformedAbdominalThrust),
    M_FLAG(Ping),
    M_FLAG(PollRequest),
    M_FLAG(PowerOff),
    M_FLAG(PowerOn),
    M_FLAG(PutScenarioFile),
    M_FLAG(RequestButtonNames),
    M_FLAG(RequestOldMonitorVersion),
    M_FLAG(RequestVersion),
    M_FLAG(RightLungDownCalib),
    M_FLAG(RightLungUpCalib),
    M_FLAG(SaveLungValveCalibration),
    M_FLAG(ScenarioPause),
    M_FLAG(ScenarioResume),
    M_FLAG(ScenarioStop),
    M_FLAG(StopMetronom),
    M_FLAG(UpdateManikinFileSystem),
    M_FLAG(VentSamplesOff),
    M_FLAG(VentSamplesOn),
    M_SHORT(SetDebug),
    M_SHORT(SetMetricConversion),
    M_SHORT(ShowDebug),
    M_INTOUT(GetFileSystemStatus),
    M_INTOUT(getNumberOfManikins),
    M_STROUT(getType),
    M_STROUT(GetStandard),
    M_INT_FLAG(AEDRemoteScenario),
    M_INT_FLAG(Breathing),
    M_INT_FLAG(ClearObstruction),
    M_INT_FLAG(DeleteScenarioFile),
    M_INT_FLAG(EventButton),
    M_INT_FLAG(GetLogFile),
    M_INT_FLAG(initAll),
    M_INT_FLAG(initAllKeepOpen),
    M_INT_FLAG(MarkEvent),
    M_INT_FLAG(Monitor_BeeperVolume),
    M_INT_FLAG(Monitor_CO2Level),
    M_INT_FLAG(Monitor_COLevel),
    M_INT_FLAG(Monitor_CVPLevel),
    M_INT_FLAG(Monitor_ETAnestheticLevel),
    M_INT_FLAG(Monitor_ETN2OLevel),
    M_INT_FLAG(Monitor_ETO2Level),
    M_INT_FLAG(Monitor_FIAnestheticLevel),
    M_INT_FLAG(Monitor_FIN2OLevel),
    M_INT_FLAG(Monitor_FIO2Level),
    M_INT_FLAG(Monitor_PeripheralTempLevel),
    M_INT_FLAG(Monitor_SPO2Level),
    M_INT_FLAG(Monitor_TempLevel),
    M_INT_FLAG(Monitor_TO4FRLevel),
    M_INT_FLAG(Monitor_TO4Level),
    M_INT_FLAG(ScenarioStart),
    M_INT_FLAG(SetBreathRate),
    M_INT_FLAG(SetCyanosisThreshold),
    M_INT_FLAG(SetFullObstruction),
    M_INT_FLAG(SetHearthRate),
    M_INT_FLAG(SetLeftObstruction),
    M_INT_FLAG(SetMaxNumberOfManikins),
    M_INT_FLAG(SetPulseRate),
    M_INT_FLAG(SetRightObstruction),
    M_INT_FLAG(SoundOff),
    M_INT_FLAG(StartMetronom),
    M_SHORT_FLAG(Apnea),
    M_SHORT_FLAG(ChestDrainInstalled),
    M_SHORT_FLAG(Chestrise),
    M_SHORT_FLAG(EnableCO2Out),
    M_SHORT_FLAG(Monitor_BR),
    M_SHORT_FLAG(Monitor_CanDisplaySPO2),
    M_SHORT_FLAG(Monitor_CO),
    M_SHORT_FLAG(Monitor_CO2),
    M_SHORT_FLAG(Monitor_CVP),
    M_SHORT_FLAG(Monitor_ECG),
    M_SHORT_FLAG(Monitor_ETAnesthetic),
    M_SHORT_FLAG(Monitor_ETN2O),
    M_SHORT_FLAG(Monitor_ETO2),
    M_SHORT_FLAG(Monitor_FIAnesthetic),
    M_SHORT_FLAG(Monitor_FIN2O),
    M_SHORT_FLAG(Monitor_FIO2),
    M_SHORT_FLAG(Monitor_HRSPO2),
    M_SHORT_FLAG(Monitor_IBP),
    M_SHORT_FLAG(Monitor_NIBP),
    M_SHORT_FLAG(Monitor_PTemp),
    M_SHORT_FLAG(Monitor_SetCelcius),
    M_SHORT_FLAG(Monitor_SetMMHg),
    M_SHORT_FLAG(Monitor_SPO2),
    M_SHORT_FLAG(Monitor_Temp),
    M_SHORT_FLAG(Monitor_TO4),
    M_SHORT_FLAG(Monitor_TO4FR),
    M_SHORT_FLAG(Monitor_Variation),
    M_SHORT_FLAG(O2Enriched),
    M_SHORT_FLAG(PulseAuscultationGap),
    M_UCHAR_FLAG(ECGModeChange),
    M_PROGRESS(getProgress),
    M_INT2_FLAG(ChangeAirwayComplex),
    M_INT2_FLAG(SetBP),
    M_INT2_FLAG(SetPacingCaptureLevel),
    M_INT2_FLAG(SetPulseStrength),
    M_INT2_FLAG(SoundContinous),
    M_INT2_FLAG(SoundOn),
    M_INT2_FLAG(SoundVolume),
    M_GETBP(GetBP),
    M_SHORT_INT_FLAG(SetLogTime),
    M_UCHAR_INT2_FLAG(ECGRunning),
    M_UCHAR_INT2_FLAG(ECGWaiting),
    M_SHORT_INT2_FLAG(UseExternalECG),
    M_LONG_INT_SHORT_FLAG(setExternalECGData),
    M_INT3_SHORT_FLAG(Monitor_SetTime),
    M_INT6_FLAG(SetLimits),
    M_GETLIMITS(GetLimits),
  };
  return methods;
}

}  // namespace

// A linear search that compares the characters, case included: "Ping" is found, "ping" is not. The
// pointer refers into the static table, so the caller must not free it.
const CMethod* findMethod(const std::string& name) {
  for (const auto& m : table()) {
    if (name == m.name) return &m;
  }
  return nullptr;
}

const std::vector<CMethod>& allMethods() { return table(); }

// Both bounds are inclusive, and 64 bits wide so that a script number too large for any parameter
// can be compared before it is narrowed. For Short, 32767 passes and 32768 does not.
void paramRange(Param p, int64_t& lo, int64_t& hi) {
  switch (p) {
    case Param::Short: lo = -32768; hi = 32767; return;
    case Param::UChar: lo = 0; hi = 255; return;
    // Long has the range of Int even where the platform's long has 64 bits, because arguments
    // travel to CMethod::call as int32_t.
    case Param::Int:
    case Param::Long: lo = INT32_MIN; hi = INT32_MAX; return;
  }
}

const char* paramName(Param p) {
  switch (p) {
    case Param::Int: return "int";
    case Param::Long: return "long";
    case Param::Short: return "short";
    case Param::UChar: return "unsigned char";
  }
  return "?";
}

}  // namespace cuifctl
