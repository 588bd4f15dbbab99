// End to end: a host drives each model through the older interface (CManikinComImpersonator::get),
// with the example definition files, the real library and the pipe transport; the simulated CU
// records exactly the command texts below, nothing for a refused call, and the "C" readings it sends
// are judged against the blood pressure SetBP set.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commands/registry.h"
#include "cuif/cuif.h"
#include "cuif/impersonator.h"
#include "link/event.h"
#include "sim/sim_runner.h"
#include "support/library.h"
#include "support/support.h"

inline void PrintTo(const CEvent& e, std::ostream* os) { *os << "(" << e.code << ", " << e.value << ")"; }

namespace {

using namespace std::chrono_literals;
using Texts = std::vector<std::string>;
using I = CManikinComImpersonator;

constexpr short T = VARIANT_TRUE;
constexpr short F = VARIANT_FALSE;
constexpr short UNTOUCHED = 0x1234;
constexpr uint32_t WAIT_MS = 30000;

/// The command every call is followed by, so that the CU shows where each call's texts end.
const std::string FENCE = "CFCAL#";

struct Step {
  const char* what;
  std::function<LONG(I&, short*)> call;
  LONG result;
  short flag;  // UNTOUCHED: the method must leave it alone
  Texts texts;
};

/// The example definitions with the device address replaced by the simulated CU's socket.
std::string exampleForSocket(const std::string& example, const std::string& socketPath) {
  std::istringstream in(testsupport::readFile(std::string(CUIF_SOURCE_DIR) + "/examples/" + example));
  std::string out;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("vid=", 0) == 0) line = "vid=pipe";
    if (line.rfind("pid=", 0) == 0) line = "pid=" + socketPath;
    out += line + "\n";
  }
  return out;
}

class ImpersonatorsEndToEnd : public ::testing::Test {
 protected:
  /// extra: lines appended to the example definitions (its last section is COMMANDS).
  void start(const std::string& target, const std::string& example, const std::string& extra = "") {
    CCommandRegistry::getInstance().resetForTesting();
    sim::CSimOptions options;
    ASSERT_TRUE(sim::CSimOptions::forModel(target, options));
    options.heartbeatMs = 0;
    std::string err;
    runner = sim::CSimRunner::start(options, {}, err);
    ASSERT_TRUE(runner) << err;
    const std::string dir = testsupport::tempDir();
    const std::string socketPath = testsupport::pipeAddress(dir);
    ASSERT_TRUE(runner->listen(socketPath, err)) << err;
    const std::string ini = testsupport::writeFile(dir, example, exampleForSocket(example, socketPath) + extra);
    ASSERT_EQ(cuif_init(ini.c_str()), 1);
    ASSERT_TRUE(waitForEvent(EV_LINK_UP, 0));
    // The link's greeting on coming up; everything after it is the host's.
    ASSERT_TRUE(runner->waitForText("SMD,7#", WAIT_MS));
    impersonator = CManikinComImpersonator::get();
    ASSERT_NE(impersonator, nullptr);
  }

  void TearDown() override {
    cuif_exit();
    EXPECT_EQ(CManikinComImpersonator::get(), nullptr);
    runner.reset();
    CCommandRegistry::getInstance().resetForTesting();
  }

  /// The events up to (code, value), which is not included; false when it did not come in time.
  bool waitForEvent(int32_t code, int32_t value, std::vector<CEvent>* before = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
    while (std::chrono::steady_clock::now() < deadline) {
      int32_t v = 0;
      const int32_t c = cuif_getEvent(v);
      if (c == EV_NO_EVENT) {
        std::this_thread::sleep_for(1ms);  // poll interval of the wait, bounded by the deadline
        continue;
      }
      if (c == code && v == value) return true;
      // Version replies come whenever the link asks; they are not what these tests look at.
      if (before && c != EV_CONTACT && c != EV_HEARTBEAT && c != EV_VERSION_END) before->push_back({c, v});
    }
    return false;
  }

  /// The texts the CU received from index on, without the link's own version requests.
  Texts textsFrom(size_t index) const {
    Texts out;
    const auto all = runner->texts();
    for (size_t i = index; i < all.size(); ++i) {
      if (all[i].text != "VER?#") out.push_back(all[i].text);
    }
    return out;
  }

  /// Makes every call with a fence after it, then waits for the CU to have them all and compares what
  /// arrived between the fences, call by call (the link keeps the order of the queued texts).
  void runSteps(const std::vector<Step>& steps) {
    const size_t mark = runner->texts().size();
    for (const Step& s : steps) {
      SCOPED_TRACE(s.what);
      short flag = UNTOUCHED;
      EXPECT_EQ(s.call(*impersonator, &flag), s.result);
      EXPECT_EQ(flag, s.flag);
      short fenceFlag = 0;
      ASSERT_EQ(impersonator->CalibrateBPCuff(&fenceFlag), 0);
    }
    ASSERT_TRUE(runner->waitUntil(
        [&](const sim::CSimEngine& e) {
          size_t fences = 0;
          for (size_t i = mark; i < e.texts().size(); ++i) fences += e.texts()[i].text == FENCE;
          return fences == steps.size();
        },
        WAIT_MS));
    const Texts got = textsFrom(mark);
    size_t at = 0;
    for (const Step& s : steps) {
      SCOPED_TRACE(s.what);
      Texts between;
      while (at < got.size() && got[at] != FENCE) between.push_back(got[at++]);
      ++at;
      EXPECT_EQ(between, s.texts);
    }
    EXPECT_EQ(at, got.size());
  }

  /// Injects the readings and a closing "Q"; the events they gave, in order, before the "Q".
  std::vector<CEvent> readings(const std::vector<std::string>& bodies) {
    for (const auto& b : bodies) runner->inject(b);
    runner->inject("Q");
    std::vector<CEvent> got;
    EXPECT_TRUE(waitForEvent(1143, 0, &got));
    return got;
  }

  std::unique_ptr<sim::CSimRunner> runner;
  CManikinComImpersonator* impersonator = nullptr;
};

TEST_F(ImpersonatorsEndToEnd, KorvanCallsReachTheCU) {
  start("Korvan", "korvan.ini");
  runSteps({
      {"SoundOn 223 type 7", [](I& m, short* f) { return m.SoundOn(223, 7, f); }, 0, T, {"S,7,3,1#"}},
      {"SoundOn 228 type 7", [](I& m, short* f) { return m.SoundOn(228, 7, f); }, 1, F, {}},
      {"SoundOn 220 type 1", [](I& m, short* f) { return m.SoundOn(220, 1, f); }, 1, F, {}},
      {"SoundOn type 2", [](I& m, short* f) { return m.SoundOn(1, 2, f); }, 1, F, {}},
      {"SoundOn type 5", [](I& m, short* f) { return m.SoundOn(1, 5, f); }, 1, F, {}},
      {"SoundVolume 10 sound 8", [](I& m, short* f) { return m.SoundVolume(10, 8, f); }, 0, T, {"V,8,10#"}},
      {"SoundOff 3", [](I& m, short* f) { return m.SoundOff(3, f); }, 0, T, {"V,3,0#"}},
      {"SoundOff 9", [](I& m, short* f) { return m.SoundOff(9, f); }, 1, F, {}},
      {"SetBP", [](I& m, short* f) { return m.SetBP(120, 80, f); }, 0, T, {"BP,120,80#"}},
      {"SetBreathRate 101", [](I& m, short* f) { return m.SetBreathRate(101, f); }, 0, F, {}},
      {"SetBreathRate 100", [](I& m, short* f) { return m.SetBreathRate(100, f); }, 0, T, {"BR,100#"}},
      {"ECGRunning 245", [](I& m, short* f) { return m.ECGRunning(5, 245, 7, f); }, 0, T, {"RR,5,45,1#", "PRB,7#"}},
      {"ECGRunning 199", [](I& m, short* f) { return m.ECGRunning(5, 199, 7, f); }, 0, T, {"RR,5,199,0#", "PRB,7#"}},
      {"ECGRunning 450", [](I& m, short* f) { return m.ECGRunning(5, 450, 7, f); }, 0, T, {"RR,5,250,1#", "PRB,7#"}},
      {"Airway 6", [](I& m, short* f) { return m.ChangeAirwayComplex(6, 4, f); }, 0, T, {"AIRB,4#"}},
      {"Airway 7", [](I& m, short* f) { return m.ChangeAirwayComplex(7, 4, f); }, 0, T, {"AIRA,4#"}},
      {"Airway 13 value 40", [](I& m, short* f) { return m.ChangeAirwayComplex(13, 40, f); }, 0, T, {"CHST,1#"}},
      {"Airway 13 value 41", [](I& m, short* f) { return m.ChangeAirwayComplex(13, 41, f); }, 0, T, {"CHST,0#"}},
      {"Airway 25 on", [](I& m, short* f) { return m.ChangeAirwayComplex(25, 1, f); }, 0, T, {"M,6#"}},
      {"Airway 8", [](I& m, short* f) { return m.ChangeAirwayComplex(8, 1, f); }, 1, UNTOUCHED, {}},
      {"AUGAP", [](I& m, short* f) { return m.PulseAuscultationGap(1, f); }, 0, T, {"AUGAP,1#"}},
      {"Pacing 99", [](I& m, short* f) { return m.SetPacingCaptureLevel(99, 0, f); }, 0, T, {"PACE,9#"}},
      {"Pulse selector 2", [](I& m, short* f) { return m.SetPulseStrength(2, 1, f); }, 1, F, {}},
      {"Pulse selector 3", [](I& m, short* f) { return m.SetPulseStrength(3, 0, f); }, 0, T, {"PUL,0,3#"}},
      {"External ECG", [](I& m, short* f) { return m.setExternalECGData(95, 0, 0, f); }, 0, T, {}},
      {"Base method", [](I& m, short* f) { return m.Monitor_SPO2Level(85, f); }, 1, UNTOUCHED, {}},
  });
  // The external ECG value reaches the decoder: "D" reports (95 - 80) * 10.
  runner->inject("D");
  std::vector<CEvent> got;
  EXPECT_TRUE(waitForEvent(1113, 150, &got));
}

TEST_F(ImpersonatorsEndToEnd, PelidorCallsReachTheCU) {
  start("Pelidor", "pelidor.ini");
  // One impersonator throughout: the cyanosis state carries from step to step.
  runSteps({
      {"SoundOn type 0", [](I& m, short* f) { return m.SoundOn(1, 0, f); }, 0, F, {}},
      {"SoundOn 223 type 3", [](I& m, short* f) { return m.SoundOn(223, 3, f); }, 0, T, {"HS,3#"}},
      {"SoundOn 223 type 5", [](I& m, short* f) { return m.SoundOn(223, 5, f); }, 0, T, {"S,5,3,1#"}},
      {"SoundOn 2 type 2", [](I& m, short* f) { return m.SoundOn(2, 2, f); }, 0, T, {"BS,1,2#"}},
      {"SoundOn 8 type 5", [](I& m, short* f) { return m.SoundOn(8, 5, f); }, 1, F, {}},
      {"SoundVolume 10 sound 8", [](I& m, short* f) { return m.SoundVolume(10, 8, f); }, 0, T, {"V,8,:#"}},
      {"SoundOff 4", [](I& m, short* f) { return m.SoundOff(4, f); }, 0, T, {"V,4,0#"}},
      {"Airway 7 value 50", [](I& m, short* f) { return m.ChangeAirwayComplex(7, 50, f); }, 0, T, {"AIR2,2#"}},
      {"Airway 6 value 0", [](I& m, short* f) { return m.ChangeAirwayComplex(6, 0, f); }, 0, T, {"AIR1,1#"}},
      {"Airway 6 value -49", [](I& m, short* f) { return m.ChangeAirwayComplex(6, -49, f); }, 1, F, {}},
      {"Airway 6 INT_MAX", [](I& m, short* f) { return m.ChangeAirwayComplex(6, INT_MAX, f); }, 1, F, {}},
      {"Move 16 value 20", [](I& m, short* f) { return m.ChangeAirwayComplex(16, 20, f); }, 0, T, {"MOVE,1#"}},
      {"Move 17 value 30", [](I& m, short* f) { return m.ChangeAirwayComplex(17, 30, f); }, 1, F, {}},
      {"Mute 23 value 100", [](I& m, short* f) { return m.ChangeAirwayComplex(23, 100, f); }, 0, T, {"M,2#"}},
      {"Mute 23 value 5", [](I& m, short* f) { return m.ChangeAirwayComplex(23, 5, f); }, 0, T, {"M,3#"}},
      {"Airway 15", [](I& m, short* f) { return m.ChangeAirwayComplex(15, 1, f); }, 1, UNTOUCHED, {}},
      {"Pneumothorax", [](I& m, short* f) { return m.ChestDrainInstalled(VARIANT_TRUE, f); }, 0, T, {"PNX,1#"}},
      {"Pulse 2 strength 2", [](I& m, short* f) { return m.SetPulseStrength(2, 2, f); }, 0, T, {"PUL,1#"}},
      {"Pulse 2 strength 5", [](I& m, short* f) { return m.SetPulseStrength(2, 5, f); }, 0, T, {"PUL,0#"}},
      {"Pulse selector 1", [](I& m, short* f) { return m.SetPulseStrength(1, 2, f); }, 1, F, {}},
      {"SetBreathRate 101", [](I& m, short* f) { return m.SetBreathRate(101, f); }, 0, F, {}},
      {"ECGRunning 245", [](I& m, short* f) { return m.ECGRunning(3, 245, 1, f); }, 0, T, {"RR,3,45,1#", "PRB,1#"}},
      // Cyanosis, threshold 80.
      {"SPO2 85", [](I& m, short* f) { return m.Monitor_SPO2Level(85, f); }, 0, T, {"BRT,5#", "EL,1#"}},
      {"SPO2 60", [](I& m, short* f) { return m.Monitor_SPO2Level(60, f); }, 0, T, {"BRT,9#", "EL,1#"}},
      {"SPO2 90", [](I& m, short* f) { return m.Monitor_SPO2Level(90, f); }, 0, T, {"BRT,0#", "EL,1#"}},
      {"SPO2 91", [](I& m, short* f) { return m.Monitor_SPO2Level(91, f); }, 0, T, {"EL,0#"}},
      {"SPO2 101", [](I& m, short* f) { return m.Monitor_SPO2Level(101, f); }, 1, F, {}},
      {"SPO2 70", [](I& m, short* f) { return m.Monitor_SPO2Level(70, f); }, 0, T, {"BRT,9#", "EL,1#"}},
      {"Display off", [](I& m, short* f) { return m.ChangeAirwayComplex(22, 50, f); }, 0, T, {"EL,0#"}},
      {"Display on", [](I& m, short* f) { return m.ChangeAirwayComplex(22, 100, f); }, 0, T, {"BRT,9#", "EL,1#"}},
      {"Threshold 150", [](I& m, short* f) { return m.SetCyanosisThreshold(150, f); }, 1, F, {}},
      {"SPO2 95 at 100", [](I& m, short* f) { return m.Monitor_SPO2Level(95, f); }, 0, T, {"BRT,9#", "EL,1#"}},
      {"Threshold -5", [](I& m, short* f) { return m.SetCyanosisThreshold(-5, f); }, 1, F, {}},
      {"SPO2 5 at 0", [](I& m, short* f) { return m.Monitor_SPO2Level(5, f); }, 0, T, {"BRT,5#", "EL,1#"}},
      {"SPO2 11 at 0", [](I& m, short* f) { return m.Monitor_SPO2Level(11, f); }, 0, T, {"EL,0#"}},
      {"Base method", [](I& m, short* f) { return m.SetPacingCaptureLevel(50, 0, f); }, 1, UNTOUCHED, {}},
  });
}

class SetBPEndToEnd : public ImpersonatorsEndToEnd, public ::testing::WithParamInterface<const char*> {};

TEST_P(SetBPEndToEnd, NextReadingsAreJudgedAgainstTheNewPressure) {
  const std::string target = GetParam();
  start(target, target == "Korvan" ? "korvan.ini" : "pelidor.ini");
  readings({"C,10"});  // the cycle's flag lives as long as the process: start it disarmed
  using E = std::vector<CEvent>;
  // Limits 100 and 80: 90 is no fall below the diastolic limit.
  EXPECT_EQ(readings({"C,140", "C,90"}), (E{{1100, 140}, {1100, 90}}));
  EXPECT_EQ(readings({"C,10"}), (E{{1100, 10}, {1116, 1}}));

  short flag = 0;
  const size_t mark = runner->texts().size();
  EXPECT_EQ(impersonator->SetBP(130, 95, &flag), 0);
  EXPECT_EQ(flag, VARIANT_TRUE);
  ASSERT_TRUE(runner->waitForText("BP,130,95#", WAIT_MS, mark));
  // Limits 130 and 95: 120 does not arm the cycle, 140 does, and 90 now completes it.
  EXPECT_EQ(readings({"C,120", "C,90"}), (E{{1100, 120}, {1100, 90}}));
  EXPECT_EQ(readings({"C,140", "C,90"}), (E{{1100, 140}, {1100, 90}, {1116, 1}}));
}

TEST_P(SetBPEndToEnd, RefusedSendStillMovesTheLimits) {
  const std::string target = GetParam();
  // BPSET declares a third argument that SetBP does not pass, so cuif_sendToCU refuses it.
  const bool korvan = target == "Korvan";
  start(target, korvan ? "korvan.ini" : "pelidor.ini", korvan ? "cmd_007_arg2_type=int\n" : "cmd_010_arg2_type=int\n");
  readings({"C,10"});  // disarm the cycle, as above
  using E = std::vector<CEvent>;
  short flag = UNTOUCHED;
  EXPECT_EQ(impersonator->SetBP(130, 95, &flag), 1);
  EXPECT_EQ(flag, VARIANT_FALSE);
  // Limits 130 and 95 all the same: 120 does not arm the cycle, 140 does, and 90 completes it.
  EXPECT_EQ(readings({"C,120", "C,90"}), (E{{1100, 120}, {1100, 90}}));
  EXPECT_EQ(readings({"C,140", "C,90"}), (E{{1100, 140}, {1100, 90}, {1116, 1}}));
  // Nothing reached the CU.
  for (const std::string& text : textsFrom(0)) EXPECT_EQ(text.rfind("BP,", 0), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Models, SetBPEndToEnd, ::testing::Values("Korvan", "Pelidor"));

// The example files as they stand reach the built-in simulated CU.
class ExampleFiles : public ::testing::TestWithParam<const char*> {
 protected:
  void TearDown() override {
    cuif_exit();
    CCommandRegistry::getInstance().resetForTesting();
  }
};

TEST_P(ExampleFiles, ComeUpAgainstTheBuiltInSimulator) {
  CCommandRegistry::getInstance().resetForTesting();
  const std::string path = std::string(CUIF_SOURCE_DIR) + "/examples/" + GetParam();
  ASSERT_EQ(cuif_init(path.c_str()), 1);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  bool up = false;
  while (!up && std::chrono::steady_clock::now() < deadline) {
    int32_t value = 0;
    const int32_t code = cuif_getEvent(value);
    if (code == EV_NO_EVENT) std::this_thread::sleep_for(1ms);  // bounded by the deadline
    up = code == EV_LINK_UP && value == 0;
  }
  ASSERT_TRUE(up);
  CManikinComImpersonator* m = CManikinComImpersonator::get();
  ASSERT_NE(m, nullptr);
  short flag = 0;
  EXPECT_EQ(m->SetBP(120, 80, &flag), 0);
  EXPECT_EQ(flag, VARIANT_TRUE);
  unsigned short* type = nullptr;
  ASSERT_EQ(m->getType(&type), 0);
  EXPECT_EQ(SysStringLen(type), std::string(GetParam()) == "korvan.ini" ? 5u : 7u);
  SysFreeString(type);
}

INSTANTIATE_TEST_SUITE_P(Models, ExampleFiles, ::testing::Values("korvan.ini", "pelidor.ini"));

// A host that loads the shared library finds the class's exports and calls through its virtual table.
TEST(SharedLibraryHost, CallsTheImpersonatorThroughTheExportedTable) {
  // Never closed: the library's registry lives as long as the process.
  std::string why;
  void* lib = testsupport::openCuifLibrary(why);
  ASSERT_NE(lib, nullptr) << why;
  auto sym = [lib](const char* name) { return testsupport::librarySymbol(lib, name); };
  auto init = reinterpret_cast<int32_t (*)(const char*)>(sym("cuif_init"));
  auto stop = reinterpret_cast<void (*)()>(sym("cuif_exit"));
  auto getEvent = reinterpret_cast<int32_t (*)(int32_t&)>(sym("cuif_getEvent"));
  auto get = reinterpret_cast<CManikinComImpersonator* (*)()>(sym(testsupport::IMPERSONATOR_GET));
#if defined(_WIN32)
  void(WINAPI * freeString)(BSTR) = ::SysFreeString;  // the system's strings: the DLL exports none
#else
  auto freeString = reinterpret_cast<void (*)(BSTR)>(sym("SysFreeString"));
#endif
  ASSERT_TRUE(init && stop && getEvent && get && freeString);
  EXPECT_NE(sym("_ZTV23CManikinComImpersonator"), nullptr);
  EXPECT_NE(sym("_ZTI23CManikinComImpersonator"), nullptr);
  EXPECT_EQ(sym("_ZTV18CModelImpersonator"), nullptr);  // the models stay inside

  sim::CSimOptions options;
  ASSERT_TRUE(sim::CSimOptions::forModel("korvan", options));
  options.heartbeatMs = 0;
  std::string err;
  auto runner = sim::CSimRunner::start(options, {}, err);
  ASSERT_TRUE(runner) << err;
  const std::string dir = testsupport::tempDir();
  ASSERT_TRUE(runner->listen(testsupport::pipeAddress(dir), err)) << err;
  const std::string ini =
      testsupport::writeFile(dir, "korvan.ini", exampleForSocket("korvan.ini", testsupport::pipeAddress(dir)));

  EXPECT_EQ(get(), nullptr);
  ASSERT_EQ(init(ini.c_str()), 1);
  CManikinComImpersonator* m = get();
  ASSERT_NE(m, nullptr);
  unsigned short* type = nullptr;
  using TypeFn = LONG(CUIF_SLOT_CALL*)(CManikinComImpersonator*, unsigned short**);
  void* const* table;
  std::memcpy(&table, m, sizeof table);
  ASSERT_EQ(reinterpret_cast<TypeFn>(table[13])(m, &type), 0);
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(type)), u"KORVE");
  freeString(reinterpret_cast<BSTR>(type));

  const auto deadline = std::chrono::steady_clock::now() + 30s;
  bool up = false;
  while (!up && std::chrono::steady_clock::now() < deadline) {
    int32_t value = 0;
    const int32_t code = getEvent(value);
    if (code == EV_NO_EVENT) std::this_thread::sleep_for(1ms);  // bounded by the deadline
    up = code == EV_LINK_UP && value == 0;
  }
  ASSERT_TRUE(up);
  short flag = 0;
  EXPECT_EQ(m->SetBP(120, 80, &flag), 0);
  EXPECT_EQ(flag, VARIANT_TRUE);
  EXPECT_TRUE(runner->waitForText("BP,120,80#", WAIT_MS));
  stop();
  EXPECT_EQ(get(), nullptr);
}

}  // namespace
