// Binding the models' command names to the loaded ids: the lowest id of a shared name, exact letter
// case, names the definitions lack (command id 0), no binding at all, and the send step's refusals.
#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "cuif/cuif.h"
#include "impersonators/korvan_impersonator.h"
#include "impersonators/pelidor_impersonator.h"
#include "model_fixture.h"
#include "slot_table.h"

namespace {

using V = std::vector<std::string>;

class BindingTest : public ModelFixture {
 protected:
  CRecordingDecoder decoder;
  platform::CRecursiveLock lock;
  CSharedCell cell{&lock};
};

TEST_F(BindingTest, SharedNameBindsTheLowestId) {
  loadText(definitions("Korvan", {{"BPSET", 40, "HIGH,<arg0>,<arg1>", {"int", "int"}},
                                  {"BPSET", 12, "LOW,<arg0>,<arg1>", {"int", "int"}},
                                  {"BPSET", 25, "MID,<arg0>,<arg1>", {"int", "int"}}}));
  startLink();
  CKorvanImpersonator korvan(&decoder, &cell, link());
  short f = UNTOUCHED;
  EXPECT_EQ(korvan.SetBP(120, 80, &f), 0);
  EXPECT_EQ(f, VARIANT_TRUE);
  EXPECT_EQ(sent(), V{"LOW,120,80#"});
  EXPECT_EQ(korvan.commandId(CKorvanImpersonator::K_BPSET), 12);
  EXPECT_EQ(cuif_getCmdIdFromString("BPSET"), 40);  // the name lookup answers the highest
}

TEST_F(BindingTest, LetterCaseMattersAndMissingNamesSendIdZero) {
  loadText(definitions("Korvan", {{"bpset", 7, "LOWER,<arg0>,<arg1>", {"int", "int"}},
                                  {"BRSET", 8, "BR,<arg0>", {"int"}}}));
  startLink();
  CKorvanImpersonator korvan(&decoder, &cell, link());
  short f = UNTOUCHED;
  EXPECT_EQ(korvan.SetBreathRate(12, &f), 0);
  EXPECT_EQ(sent(), V{"BR,12#"});
  EXPECT_TRUE(korvan.bound);
  EXPECT_EQ(korvan.commandNames.count("BPSET"), 1u);  // still unbound
  EXPECT_EQ(korvan.commandNames.size(), 14u);
  EXPECT_EQ(korvan.commandId(CKorvanImpersonator::K_BPSET), 0);
  // No definition has id 0: the send is refused.
  f = UNTOUCHED;
  EXPECT_EQ(korvan.SetBP(120, 80, &f), 1);
  EXPECT_EQ(f, VARIANT_FALSE);
  EXPECT_TRUE(sent().empty());
}

// A definition with id 0 must not stand in for a name the definitions lack: each method whose name is
// missing is refused, sends nothing, and the log names the missing command once.
TEST_F(BindingTest, MissingNameIsRefusedEvenWhenIdZeroIsDefined) {
  loadText(definitions("Korvan", {{"SHUTDOWN", 0, "SHUTDOWN", {}},
                                  {"BPSET", 8, "LOW,<arg0>,<arg1>", {"int", "int"}}}));
  startLink();
  CKorvanImpersonator korvan(&decoder, &cell, link());
  short f = UNTOUCHED;
  EXPECT_EQ(korvan.SetBP(120, 80, &f), 0);
  EXPECT_EQ(f, VARIANT_TRUE);
  EXPECT_EQ(sent(), V{"LOW,120,80#"});
  const std::vector<std::function<LONG(CManikinComImpersonator&, short*)>> missing = {
      [](CManikinComImpersonator& m, short* f) { return m.CalibrateBPCuff(f); },
      [](CManikinComImpersonator& m, short* f) { return m.SetBreathRate(12, f); },
      [](CManikinComImpersonator& m, short* f) { return m.SoundVolume(3, 1, f); },
  };
  for (int round = 0; round < 2; ++round) {
    for (const auto& call : missing) {
      f = UNTOUCHED;
      EXPECT_EQ(call(korvan, &f), 1);
      EXPECT_EQ(f, VARIANT_FALSE);
    }
  }
  EXPECT_TRUE(sent().empty());
  char log[1024];
  ASSERT_GT(link()->takeErrorLines(log, sizeof log), 0);
  const std::string text = log;
  for (const char* name : {"CFCAL", "BRSET", "VOLUME"}) {
    const std::string line = std::string("the definitions have no command named ") + name + ";";
    EXPECT_EQ(text.find(line), text.rfind(line)) << name << " told more than once:\n" << text;
    EXPECT_NE(text.find(line), std::string::npos) << name << " not told:\n" << text;
  }
}

TEST_F(BindingTest, NoBindingMeansEverySendingMethodFailsAndRetries) {
  loadText(definitions("Korvan", {{"OTHER", 1, "O", {}}, {"BpSet", 2, "B", {}}}));
  startLink();
  CKorvanImpersonator korvan(&decoder, &cell, link());
  const std::vector<std::function<LONG(CManikinComImpersonator&, short*)>> sending = {
      [](CManikinComImpersonator& m, short* f) { return m.SoundOn(1, 1, f); },
      [](CManikinComImpersonator& m, short* f) { return m.SoundOff(1, f); },
      [](CManikinComImpersonator& m, short* f) { return m.ECGRunning(1, 1, 1, f); },
      [](CManikinComImpersonator& m, short* f) { return m.SetBP(1, 1, f); },
      [](CManikinComImpersonator& m, short* f) { return m.SetBreathRate(1000, f); },
      [](CManikinComImpersonator& m, short* f) { return m.ChangeAirwayComplex(99, 1, f); },
      [](CManikinComImpersonator& m, short* f) { return m.PulseAuscultationGap(1, f); },
      [](CManikinComImpersonator& m, short* f) { return m.SoundVolume(1, 1, f); },
      [](CManikinComImpersonator& m, short* f) { return m.SetPacingCaptureLevel(1, 1, f); },
      [](CManikinComImpersonator& m, short* f) { return m.SetPulseStrength(1, 1, f); },
      [](CManikinComImpersonator& m, short* f) { return m.CalibrateBPCuff(f); },
  };
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < sending.size(); ++i) {
      SCOPED_TRACE(i);
      short f = UNTOUCHED;
      // The entry check comes first: even an unknown airway feature and a bad rate report the failure.
      EXPECT_EQ(sending[i](korvan, &f), 1);
      EXPECT_EQ(f, VARIANT_FALSE);
    }
  }
  EXPECT_FALSE(korvan.bound);
  EXPECT_EQ(decoder.systolic, 100);  // SetBP gave up before it reached the decoder
  EXPECT_TRUE(sent().empty());
}

TEST_F(BindingTest, BindingWaitsForTheDefinitionsAndHappensOnce) {
  startLink();
  CPelidorImpersonator pelidor(&decoder, link());
  short f = UNTOUCHED;
  EXPECT_EQ(pelidor.SetBreathRate(12, &f), 1);  // nothing loaded yet
  EXPECT_EQ(f, VARIANT_FALSE);
  EXPECT_FALSE(pelidor.bound);
  load(example("pelidor.ini"));
  EXPECT_EQ(pelidor.SetBreathRate(12, &f), 0);
  EXPECT_EQ(sent(), V{"BR,12#"});
  EXPECT_TRUE(pelidor.bound);
  EXPECT_TRUE(pelidor.commandNames.empty());
  EXPECT_EQ(pelidor.idByIndex.size(), 18u);
  // Bound now: the raw slot 160 (after the two destructor slots) is bindCommands and changes nothing.
  auto bind = reinterpret_cast<bool(CUIF_SLOT_CALL*)(CManikinComImpersonator*)>(slots::vtableOf(&pelidor)[160]);
  EXPECT_TRUE(bind(&pelidor));
  EXPECT_EQ(pelidor.idByIndex.size(), 18u);
}

TEST_F(BindingTest, SlotsAfterTheInterfaceAreDestructorThenBindCommands) {
  load(example("korvan.ini"));
  auto* korvan = new CKorvanImpersonator(&decoder, &cell, link());
  auto bind = reinterpret_cast<bool(CUIF_SLOT_CALL*)(CManikinComImpersonator*)>(slots::vtableOf(korvan)[160]);
  EXPECT_FALSE(korvan->bound);
  EXPECT_TRUE(bind(korvan));
  EXPECT_TRUE(korvan->bound);
  EXPECT_EQ(korvan->commandId(CKorvanImpersonator::K_PACNG), 114);
  // Slot 159 is the deleting destructor: it releases the object and its tables (ASan checks).
  auto destroy = reinterpret_cast<void(CUIF_SLOT_CALL*)(CManikinComImpersonator*)>(slots::vtableOf(korvan)[159]);
  destroy(korvan);
}

TEST_F(BindingTest, SetBPReachesTheDecoderEvenWhenTheSendIsRefused) {
  // BPSET declares a third argument that SetBP does not pass: cuif_sendToCU refuses.
  loadText(definitions("Korvan", {{"BPSET", 3, "BP,<arg0>,<arg1>,<arg2>", {"int", "int", "int"}}}));
  startLink();
  CKorvanImpersonator korvan(&decoder, &cell, link());
  short f = UNTOUCHED;
  EXPECT_EQ(korvan.SetBP(90, 60, &f), 1);
  EXPECT_EQ(f, VARIANT_FALSE);
  EXPECT_EQ(decoder.systolic, 90);
  EXPECT_EQ(decoder.diastolic, 60);
  EXPECT_TRUE(sent().empty());
}

TEST_F(BindingTest, SetBPGivesTheDecoderItsPressuresBeforeTheSend) {
  // Records how many texts were queued when the pressures arrived.
  struct COrderDecoder : CRecordingDecoder {
    void setBloodPressure(int32_t s, int32_t d) override {
      CRecordingDecoder::setBloodPressure(s, d);
      queuedAtCall = ModelFixture::link()->actionQueue.size();
    }
    size_t queuedAtCall = 99;
  };
  load(example("pelidor.ini"));
  startLink();
  COrderDecoder order;
  CPelidorImpersonator pelidor(&order, link());
  short f = UNTOUCHED;
  EXPECT_EQ(pelidor.SetBP(125, 85, &f), 0);
  EXPECT_EQ(order.queuedAtCall, 0u);
  EXPECT_EQ(order.systolic, 125);
  EXPECT_EQ(sent(), V{"BP,125,85#"});
}

// Made without a decoder (its allocation failed at start), the impersonator still sends SetBP's command:
// there is only nothing to judge the readings against.
TEST_F(BindingTest, SetBPWithoutADecoderStillSends) {
  load(example("pelidor.ini"));
  startLink();
  CPelidorImpersonator pelidor(nullptr, link());
  short f = UNTOUCHED;
  EXPECT_EQ(pelidor.SetBP(125, 85, &f), 0);
  EXPECT_EQ(f, VARIANT_TRUE);
  EXPECT_EQ(sent(), V{"BP,125,85#"});
}

// The calls a method makes on its own object go through the table, so a derived class's override is
// the one that runs: the entry check's bindCommands, SoundOff's SoundVolume and airway feature 22's
// Monitor_SPO2Level.
TEST_F(BindingTest, InnerCallsGoThroughTheTable) {
  struct CKorvanSpy : CKorvanImpersonator {
    using CKorvanImpersonator::CKorvanImpersonator;
    bool bindCommands() override {
      ++binds;
      return CKorvanImpersonator::bindCommands();
    }
    LONG SoundVolume(int volume, int sound, short* done) override {
      volumeCalls.push_back({volume, sound});
      if (done) *done = 7;
      return 5;
    }
    int binds = 0;
    std::vector<std::pair<int, int>> volumeCalls;
  };
  struct CPelidorSpy : CPelidorImpersonator {
    using CPelidorImpersonator::CPelidorImpersonator;
    LONG Monitor_SPO2Level(int level, short* done) override {
      levels.push_back(level);
      if (done) *done = 9;
      return 6;
    }
    std::vector<int> levels;
  };
  load(example("korvan.ini"));
  startLink();
  CKorvanSpy korvan(&decoder, &cell, link());
  short f = UNTOUCHED;
  EXPECT_EQ(korvan.SoundOff(4, &f), 5);
  EXPECT_EQ(f, 7);
  EXPECT_EQ(korvan.volumeCalls, (std::vector<std::pair<int, int>>{{0, 4}}));
  EXPECT_EQ(korvan.binds, 0);  // SoundOff itself neither binds nor checks
  EXPECT_EQ(korvan.SetBreathRate(12, &f), 0);
  EXPECT_EQ(korvan.CalibrateBPCuff(&f), 0);
  EXPECT_EQ(korvan.binds, 1);  // once, by the first sending method; bound afterwards
  EXPECT_EQ(sent(), (V{"BR,12#", "CFCAL#"}));

  CPelidorSpy pelidor(&decoder, link());
  f = UNTOUCHED;
  EXPECT_EQ(pelidor.ChangeAirwayComplex(22, 50, &f), 6);
  EXPECT_FALSE(pelidor.cyanosisEnabled);
  EXPECT_EQ(f, 9);
  EXPECT_EQ(pelidor.ChangeAirwayComplex(22, 100, &f), 6);
  EXPECT_TRUE(pelidor.cyanosisEnabled);
  EXPECT_EQ(pelidor.levels, (std::vector<int>{98, 98}));
}

// Each example file defines every name of its model's table: the first call binds them all.
TEST_F(BindingTest, ExampleFilesBindEveryNameOfTheirModel) {
  for (const char* file : {"korvan.ini", "pelidor.ini"}) {
    SCOPED_TRACE(file);
    CCommandRegistry::getInstance().resetForTesting();
    load(example(file));
    std::unique_ptr<CModelImpersonator> model;
    if (std::string(file) == "korvan.ini") {
      model = std::make_unique<CKorvanImpersonator>(&decoder, &cell, link());
    } else {
      model = std::make_unique<CPelidorImpersonator>(&decoder, link());
    }
    const size_t names = model->commandNames.size();
    EXPECT_EQ(names, std::string(file) == "korvan.ini" ? 15u : 18u);
    EXPECT_TRUE(model->bindCommands());
    EXPECT_TRUE(model->commandNames.empty());
    EXPECT_EQ(model->idByIndex.size(), names);
    for (const auto& [index, id] : model->idByIndex) {
      const CCommandDef* def = CCommandRegistry::getInstance().findCommand(id);
      ASSERT_NE(def, nullptr);
      EXPECT_NE(id, 0);  // id 0 would stand in for any name left unbound
    }
  }
}

TEST_F(BindingTest, ThresholdAndTypeNeedNoDefinitions) {
  CPelidorImpersonator pelidor(&decoder, link());
  short f = UNTOUCHED;
  EXPECT_EQ(pelidor.SetCyanosisThreshold(30, &f), 1);
  EXPECT_EQ(f, VARIANT_FALSE);
  EXPECT_EQ(pelidor.cyanosisThreshold, 30);  // stored although nothing is loaded
  unsigned short* type = nullptr;
  ASSERT_EQ(pelidor.getType(&type), 0);
  EXPECT_EQ(SysStringLen(reinterpret_cast<BSTR>(type)), 7u);
  SysFreeString(reinterpret_cast<BSTR>(type));
  EXPECT_FALSE(pelidor.bound);
  EXPECT_EQ(pelidor.commandNames.size(), 18u);
}

TEST_F(BindingTest, ExternalEcgValueNeedsNoDefinitions) {
  CKorvanImpersonator korvan(&decoder, &cell, link());
  short f = UNTOUCHED;
  EXPECT_EQ(korvan.setExternalECGData(95, 0, 0, &f), 0);
  EXPECT_EQ(f, VARIANT_TRUE);
  EXPECT_EQ(cell.value, 95);
  CKorvanImpersonator withoutCell(&decoder, nullptr, link());
  EXPECT_EQ(withoutCell.setExternalECGData(95, 0, 0, &f), 1);  // nowhere to put it
  EXPECT_EQ(f, VARIANT_FALSE);
}

TEST_F(BindingTest, NoLinkRefusesEverySend) {
  load(example("korvan.ini"));
  CKorvanImpersonator korvan(&decoder, &cell, link());
  short f = UNTOUCHED;
  EXPECT_EQ(korvan.SetBP(90, 60, &f), 1);
  EXPECT_EQ(f, VARIANT_FALSE);
  EXPECT_EQ(decoder.systolic, 90);
  EXPECT_EQ(korvan.CalibrateBPCuff(&f), 1);
}

TEST_F(BindingTest, RefusedFirstCommandStopsTheSecond) {
  // RURQSET and BRIGHTNESS declare a fourth argument that is never passed.
  loadText(definitions("Korvan", {{"RURQSET", 1, "RR,<arg0>", {"int", "int", "bool", "int"}},
                                  {"PROBA", 2, "PRB,<arg0>", {"int"}}}));
  startLink();
  CKorvanImpersonator korvan(&decoder, &cell, link());
  short f = UNTOUCHED;
  EXPECT_EQ(korvan.ECGRunning(1, 2, 3, &f), 1);
  EXPECT_EQ(f, VARIANT_FALSE);
  EXPECT_TRUE(sent().empty());
}

TEST_F(BindingTest, RefusedBrightnessStopsTheDisplayCommand) {
  loadText(definitions("Pelidor", {{"BRIGHTNESS", 1, "BRT,<arg0>", {"int", "int"}},
                                   {"ELECTROLUMINESCENCE", 2, "EL,<arg0>", {"int"}}}));
  startLink();
  CPelidorImpersonator pelidor(&decoder, link());
  short f = UNTOUCHED;
  EXPECT_EQ(pelidor.Monitor_SPO2Level(85, &f), 1);
  EXPECT_EQ(f, VARIANT_FALSE);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(pelidor.spo2Level, 85);  // the level was accepted before the send failed
  EXPECT_EQ(pelidor.Monitor_SPO2Level(95, &f), 0);  // no brightness needed
  EXPECT_EQ(sent(), V{"EL,0#"});
}

TEST_F(BindingTest, NullFlagIsNotWritten) {
  load(example("korvan.ini"));
  startLink();
  CKorvanImpersonator korvan(&decoder, &cell, link());
  EXPECT_EQ(korvan.SetBP(120, 80, nullptr), 0);
  EXPECT_EQ(korvan.SoundOn(99, 1, nullptr), 1);
  EXPECT_EQ(sent(), V{"BP,120,80#"});
  EXPECT_EQ(korvan.getType(nullptr), 1);
}

}  // namespace
