// The Korvan impersonator against the example definitions: the command texts each call queues, its
// result and flag, and the refusals that queue nothing.
#include <gtest/gtest.h>

#include "decoders/decoder.h"
#include "impersonators/korvan_impersonator.h"
#include "model_fixture.h"
#include "slot_table.h"

namespace {

using I = CManikinComImpersonator;

// Runs a table of calls against a Korvan impersonator and compares the returned number, the flag
// and the queued texts of each. The fixture loads the example definitions and starts the link
// before each test, and the tests make their own impersonators on its decoder and cell. sent()
// hands over what was queued since it was last called, so a check sees only the calls made just
// before it. Later tests look at effects the table cannot show, such as values given to the
// decoder or the cell, and repeat calls by slot number.
const std::vector<CCallCase>& korvanCases() {
  // A row holds a label, the call, the result, the flag and the texts in sending order. SoundOn
  // 223 with type 7 sends 223 - 220 = 3 and a closing 1, while plain 7 sends 7 and a closing 0.
  // Pacing levels are divided by 10 and cut toward zero: 99 gives 9, -15 gives -1. Features 23 to
  // 27 each have two M codes, even for on and odd for off, so 25 gives 6 or 7. A range refusal
  // writes a false flag, but an unknown airway feature leaves the flag alone.
  static const std::vector<CCallCase> cases = {
      // Sounds: the type selects the range; type 7 takes 220 and up as the continuous form.
      {"SoundOn 223 type 7", [](I& m, short* f) { return m.SoundOn(223, 7, f); }, 0, T, {"S,7,3,1#"}},
      {"SoundOn 227 type 7", [](I& m, short* f) { return m.SoundOn(227, 7, f); }, 0, T, {"S,7,7,1#"}},
      {"SoundOn 228 type 7", [](I& m, short* f) { return m.SoundOn(228, 7, f); }, 1, F, {}},
      {"SoundOn 219 type 7", [](I& m, short* f) { return m.SoundOn(219, 7, f); }, 1, F, {}},
      {"SoundOn 7 type 7", [](I& m, short* f) { return m.SoundOn(7, 7, f); }, 0, T, {"S,7,7,0#"}},
      {"SoundOn 220 type 1", [](I& m, short* f) { return m.SoundOn(220, 1, f); }, 1, F, {}},
      {"SoundOn 8 type 1", [](I& m, short* f) { return m.SoundOn(8, 1, f); }, 0, T, {"S,1,8,0#"}},
      {"SoundOn 0 type 3", [](I& m, short* f) { return m.SoundOn(0, 3, f); }, 0, T, {"S,3,0,0#"}},
      {"SoundOn 8 type 6", [](I& m, short* f) { return m.SoundOn(8, 6, f); }, 0, T, {"S,6,8,0#"}},
      {"SoundOn 9 type 6", [](I& m, short* f) { return m.SoundOn(9, 6, f); }, 1, F, {}},
      {"SoundOn -1 type 3", [](I& m, short* f) { return m.SoundOn(-1, 3, f); }, 1, F, {}},
      {"SoundOn 4 type 4", [](I& m, short* f) { return m.SoundOn(4, 4, f); }, 0, T, {"S,4,4,0#"}},
      {"SoundOn 5 type 4", [](I& m, short* f) { return m.SoundOn(5, 4, f); }, 1, F, {}},
      {"SoundOn type 2", [](I& m, short* f) { return m.SoundOn(1, 2, f); }, 1, F, {}},
      {"SoundOn type 5", [](I& m, short* f) { return m.SoundOn(1, 5, f); }, 1, F, {}},
      {"SoundOn type 0", [](I& m, short* f) { return m.SoundOn(1, 0, f); }, 1, F, {}},
      {"SoundOn type 8", [](I& m, short* f) { return m.SoundOn(1, 8, f); }, 1, F, {}},
      {"SoundOn INT_MAX type 7", [](I& m, short* f) { return m.SoundOn(INT_MAX, 7, f); }, 1, F, {}},
      {"SoundOn INT_MIN type 7", [](I& m, short* f) { return m.SoundOn(INT_MIN, 7, f); }, 1, F, {}},
      // Volume: sound first, volume second, as plain numbers.
      {"SoundVolume 10 sound 8", [](I& m, short* f) { return m.SoundVolume(10, 8, f); }, 0, T, {"V,8,10#"}},
      {"SoundVolume 0 sound 0", [](I& m, short* f) { return m.SoundVolume(0, 0, f); }, 0, T, {"V,0,0#"}},
      {"SoundVolume 11", [](I& m, short* f) { return m.SoundVolume(11, 0, f); }, 1, F, {}},
      {"SoundVolume -1", [](I& m, short* f) { return m.SoundVolume(-1, 0, f); }, 1, F, {}},
      {"SoundVolume sound 9", [](I& m, short* f) { return m.SoundVolume(5, 9, f); }, 1, F, {}},
      {"SoundOff 3", [](I& m, short* f) { return m.SoundOff(3, f); }, 0, T, {"V,3,0#"}},
      {"SoundOff 9", [](I& m, short* f) { return m.SoundOff(9, f); }, 1, F, {}},
      {"SoundOff -1", [](I& m, short* f) { return m.SoundOff(-1, f); }, 1, F, {}},
      // Blood pressure: no range check.
      {"SetBP 120/80", [](I& m, short* f) { return m.SetBP(120, 80, f); }, 0, T, {"BP,120,80#"}},
      {"SetBP -5/500", [](I& m, short* f) { return m.SetBP(-5, 500, f); }, 0, T, {"BP,-5,500#"}},
      // Breathing rate: out of range gives 0 with VARIANT_FALSE.
      {"SetBreathRate 100", [](I& m, short* f) { return m.SetBreathRate(100, f); }, 0, T, {"BR,100#"}},
      {"SetBreathRate 0", [](I& m, short* f) { return m.SetBreathRate(0, f); }, 0, T, {"BR,0#"}},
      {"SetBreathRate 101", [](I& m, short* f) { return m.SetBreathRate(101, f); }, 0, F, {}},
      {"SetBreathRate -1", [](I& m, short* f) { return m.SetBreathRate(-1, f); }, 0, F, {}},
      // ECG: 200 and more in the second argument sets the marker and comes off once.
      {"ECGRunning 245", [](I& m, short* f) { return m.ECGRunning(5, 245, 7, f); }, 0, T, {"RR,5,45,1#", "PRB,7#"}},
      {"ECGRunning 199", [](I& m, short* f) { return m.ECGRunning(255, 199, 0, f); }, 0, T,
       {"RR,255,199,0#", "PRB,0#"}},
      {"ECGRunning 450", [](I& m, short* f) { return m.ECGRunning(0, 450, -3, f); }, 0, T, {"RR,0,250,1#", "PRB,-3#"}},
      {"ECGRunning 200", [](I& m, short* f) { return m.ECGRunning(1, 200, 1, f); }, 0, T, {"RR,1,0,1#", "PRB,1#"}},
      {"ECGRunning INT_MIN", [](I& m, short* f) { return m.ECGRunning(1, INT_MIN, INT_MAX, f); }, 0, T,
       {"RR,1,-2147483648,0#", "PRB,2147483647#"}},
      {"ECGRunning INT_MAX", [](I& m, short* f) { return m.ECGRunning(1, INT_MAX, 0, f); }, 0, T,
       {"RR,1,2147483447,1#", "PRB,0#"}},
      // Airway features: 6 is airway B, 7 airway A.
      {"Airway 6", [](I& m, short* f) { return m.ChangeAirwayComplex(6, 5, f); }, 0, T, {"AIRB,5#"}},
      {"Airway 7", [](I& m, short* f) { return m.ChangeAirwayComplex(7, -9, f); }, 0, T, {"AIRA,-9#"}},
      {"Airway 13 value 40", [](I& m, short* f) { return m.ChangeAirwayComplex(13, 40, f); }, 0, T, {"CHST,1#"}},
      {"Airway 13 value 41", [](I& m, short* f) { return m.ChangeAirwayComplex(13, 41, f); }, 0, T, {"CHST,0#"}},
      {"Airway 23 on", [](I& m, short* f) { return m.ChangeAirwayComplex(23, 1, f); }, 0, T, {"M,2#"}},
      {"Airway 23 off", [](I& m, short* f) { return m.ChangeAirwayComplex(23, 0, f); }, 0, T, {"M,3#"}},
      {"Airway 24 on", [](I& m, short* f) { return m.ChangeAirwayComplex(24, -1, f); }, 0, T, {"M,4#"}},
      {"Airway 24 off", [](I& m, short* f) { return m.ChangeAirwayComplex(24, 0, f); }, 0, T, {"M,5#"}},
      {"Airway 25 on", [](I& m, short* f) { return m.ChangeAirwayComplex(25, 100, f); }, 0, T, {"M,6#"}},
      {"Airway 25 off", [](I& m, short* f) { return m.ChangeAirwayComplex(25, 0, f); }, 0, T, {"M,7#"}},
      {"Airway 26 on", [](I& m, short* f) { return m.ChangeAirwayComplex(26, 2, f); }, 0, T, {"M,8#"}},
      {"Airway 26 off", [](I& m, short* f) { return m.ChangeAirwayComplex(26, 0, f); }, 0, T, {"M,9#"}},
      {"Airway 27 on", [](I& m, short* f) { return m.ChangeAirwayComplex(27, INT_MIN, f); }, 0, T, {"M,10#"}},
      {"Airway 27 off", [](I& m, short* f) { return m.ChangeAirwayComplex(27, 0, f); }, 0, T, {"M,11#"}},
      {"Airway 8 unknown", [](I& m, short* f) { return m.ChangeAirwayComplex(8, 1, f); }, 1, U, {}},
      {"Airway 22 unknown", [](I& m, short* f) { return m.ChangeAirwayComplex(22, 100, f); }, 1, U, {}},
      {"Airway 28 unknown", [](I& m, short* f) { return m.ChangeAirwayComplex(28, 1, f); }, 1, U, {}},
      {"Airway -6 unknown", [](I& m, short* f) { return m.ChangeAirwayComplex(-6, 1, f); }, 1, U, {}},
      // Switches, pacing, pulses, calibration.
      {"AUGAP on", [](I& m, short* f) { return m.PulseAuscultationGap(VARIANT_TRUE, f); }, 0, T, {"AUGAP,1#"}},
      {"AUGAP 2", [](I& m, short* f) { return m.PulseAuscultationGap(2, f); }, 0, T, {"AUGAP,1#"}},
      {"AUGAP off", [](I& m, short* f) { return m.PulseAuscultationGap(0, f); }, 0, T, {"AUGAP,0#"}},
      {"Pacing 99", [](I& m, short* f) { return m.SetPacingCaptureLevel(99, 5, f); }, 0, T, {"PACE,9#"}},
      {"Pacing 75", [](I& m, short* f) { return m.SetPacingCaptureLevel(75, 0, f); }, 0, T, {"PACE,7#"}},
      {"Pacing -15", [](I& m, short* f) { return m.SetPacingCaptureLevel(-15, 0, f); }, 0, T, {"PACE,-1#"}},
      {"Pacing INT_MIN", [](I& m, short* f) { return m.SetPacingCaptureLevel(INT_MIN, 0, f); }, 0, T,
       {"PACE,-214748364#"}},
      {"Pulse selector 2", [](I& m, short* f) { return m.SetPulseStrength(2, 1, f); }, 1, F, {}},
      {"Pulse selector 3", [](I& m, short* f) { return m.SetPulseStrength(3, 0, f); }, 0, T, {"PUL,0,3#"}},
      {"Pulse selector 1", [](I& m, short* f) { return m.SetPulseStrength(1, 7, f); }, 0, T, {"PUL,7,1#"}},
      {"Pulse selector 5", [](I& m, short* f) { return m.SetPulseStrength(5, -2, f); }, 0, T, {"PUL,-2,5#"}},
      {"Pulse selector 0", [](I& m, short* f) { return m.SetPulseStrength(0, 1, f); }, 1, F, {}},
      {"CalibrateBPCuff", [](I& m, short* f) { return m.CalibrateBPCuff(f); }, 0, T, {"CFCAL#"}},
      // Methods of the interface that this model leaves to the base.
      {"Monitor_SPO2Level", [](I& m, short* f) { return m.Monitor_SPO2Level(85, f); }, 1, U, {}},
      {"ChestDrainInstalled", [](I& m, short* f) { return m.ChestDrainInstalled(1, f); }, 1, U, {}},
      {"SetCyanosisThreshold", [](I& m, short* f) { return m.SetCyanosisThreshold(50, f); }, 1, U, {}},
      {"SoundContinous", [](I& m, short* f) { return m.SoundContinous(1, 1, f); }, 1, U, {}},
      {"initAllKeepOpen", [](I& m, short* f) { return m.initAllKeepOpen(1, f); }, 0, T, {}},
  };
  return cases;
}

// GoogleTest makes a new fixture object for each test, so decoder, lock and cell start fresh
// there, but the rows of the table test share one set.
class KorvanTest : public ModelFixture {
 protected:
  void SetUp() override {
    ModelFixture::SetUp();
    // This example defines all the command names the model binds, so a result of 1 in the table
    // comes from the model's own checks or from a base method, not from a name left unbound.
    load(example("korvan.ini"));
    // Without a started link the sends are refused, and the rows that expect texts would fail.
    startLink();
  }
  CRecordingDecoder decoder;
  // Declared before the cell, which is given its address: members are built in order of
  // declaration and destroyed in reverse, so the lock outlives the cell.
  platform::CRecursiveLock lock;
  CSharedCell cell{&lock};
};

TEST_F(KorvanTest, EachCallQueuesItsCommandTextsOrNothing) {
  for (const CCallCase& c : korvanCases()) {
    SCOPED_TRACE(c.what);
    // A new object for each row starts unbound, so no row depends on a binding or other state left
    // in the impersonator by an earlier one.
    CKorvanImpersonator korvan(&decoder, &cell, link());
    // Preset so that a row can tell a flag that was never written from one set to false.
    short flag = UNTOUCHED;
    // Result and flag are checked separately because they can disagree: SetBreathRate(101) returns
    // 0, yet its flag is false.
    EXPECT_EQ(c.call(korvan, &flag), c.result);
    EXPECT_EQ(flag, c.flag);
    // The whole list is compared, so order counts: ECGRunning must queue RR before PRB. An empty
    // list shows that a refused call left nothing behind.
    EXPECT_EQ(sent(), c.texts);
  }
}

TEST_F(KorvanTest, SoundOffIsSoundVolumeWithVolumeZero) {
  CKorvanImpersonator korvan(&decoder, &cell, link());
  // Sounds 0, 3 and 8 are accepted, 8 being the top of the range. The values -1 and 9 lie just
  // outside it, and both methods must refuse them in the same way.
  for (int sound : {-1, 0, 3, 8, 9}) {
    short a = UNTOUCHED, b = UNTOUCHED;
    LONG ra = korvan.SoundOff(sound, &a);
    // Taken before the second call, since sent() empties the queue; otherwise both texts would end
    // up in one list.
    auto ta = sent();
    LONG rb = korvan.SoundVolume(0, sound, &b);
    EXPECT_EQ(ra, rb);
    EXPECT_EQ(a, b);
    EXPECT_EQ(ta, sent());
  }
}

TEST_F(KorvanTest, SetBPGivesTheDecoderItsPressures) {
  CKorvanImpersonator korvan(&decoder, &cell, link());
  short flag = UNTOUCHED;
  korvan.SetBP(90, 60, &flag);
  EXPECT_EQ(decoder.systolic, 90);
  EXPECT_EQ(decoder.diastolic, 60);
}

TEST_F(KorvanTest, ExternalEcgValueGoesToTheSharedCellWithoutACommand) {
  CKorvanImpersonator korvan(&decoder, &cell, link());
  short flag = UNTOUCHED;
  // Only the first argument is stored: the cell ends at -42, and 7 and 1 leave no trace in it.
  EXPECT_EQ(korvan.setExternalECGData(-42, 7, 1, &flag), 0);
  EXPECT_EQ(flag, VARIANT_TRUE);
  EXPECT_EQ(cell.value, -42);
  EXPECT_TRUE(sent().empty());
  EXPECT_FALSE(korvan.bound);  // it neither binds nor needs to
}

TEST_F(KorvanTest, GetTypeNamesTheModel) {
  CKorvanImpersonator korvan(&decoder, &cell, link());
  unsigned short* type = nullptr;
  ASSERT_EQ(korvan.getType(&type), 0);
  ASSERT_NE(type, nullptr);
  std::string text;
  for (const unsigned short* p = type; *p; ++p) text.push_back(static_cast<char>(*p));
  // The model's own string is KORVE, not the target name Korvan, and it replaces the base answer
  // NONE.
  EXPECT_EQ(text, "KORVE");
  SysFreeString(type);
  EXPECT_FALSE(korvan.bound);
}

// Through the raw table, as a host calls: each overridden slot reaches the model's method.
TEST_F(KorvanTest, OverriddenSlotsReachTheModel) {
  CKorvanImpersonator korvan(&decoder, &cell, link());
  CManikinComImpersonator* m = &korvan;
  short f = UNTOUCHED;
  using slots::callSlot;
  unsigned short* type = nullptr;
  EXPECT_EQ(callSlot(m, 13, &type), 0);
  // The first letter is enough to rule out the base method, whose string starts with N.
  EXPECT_EQ(type[0], 'K');
  SysFreeString(type);
  // The call takes sound then type, but the text has them the other way round: type 1, sound 3,
  // then 0 because this is not the continuous form.
  callSlot(m, 18, 3, 1, &f);
  EXPECT_EQ(sent(), std::vector<std::string>{"S,1,3,0#"});
  callSlot(m, 20, 2, &f);
  EXPECT_EQ(sent(), std::vector<std::string>{"V,2,0#"});
  // The cast passes the first argument as an unsigned char. Since 201 is at least 200, 201 - 200 =
  // 1 is sent with the marker 1, and 6 goes out in the second command.
  callSlot(m, 31, static_cast<unsigned char>(4), 201, 6, &f);
  EXPECT_EQ(sent(), (std::vector<std::string>{"RR,4,1,1#", "PRB,6#"}));
  callSlot(m, 60, 120, 80, &f);
  EXPECT_EQ(sent(), std::vector<std::string>{"BP,120,80#"});
  callSlot(m, 62, 12, &f);
  EXPECT_EQ(sent(), std::vector<std::string>{"BR,12#"});
  callSlot(m, 65, 7, 3, &f);
  EXPECT_EQ(sent(), std::vector<std::string>{"AIRA,3#"});
  callSlot(m, 66, short{1}, &f);
  EXPECT_EQ(sent(), std::vector<std::string>{"AUGAP,1#"});
  // Volume 4 and sound 5 trade places in the text.
  callSlot(m, 104, 4, 5, &f);
  EXPECT_EQ(sent(), std::vector<std::string>{"V,5,4#"});
  // The level is sent as 30 / 10 = 3, and the second argument does not appear in the text.
  callSlot(m, 106, 30, 0, &f);
  EXPECT_EQ(sent(), std::vector<std::string>{"PACE,3#"});
  // The effect shows in the cell and not in the queue, so this step checks the cell in place of
  // sent().
  EXPECT_EQ(callSlot(m, 108, LONG{77}, 0, short{0}, &f), 0);
  EXPECT_EQ(cell.value, 77);
  // Selector 5 comes first in the call but last in the text, after the value 9.
  callSlot(m, 124, 5, 9, &f);
  EXPECT_EQ(sent(), std::vector<std::string>{"PUL,9,5#"});
  callSlot(m, 135, &f);
  EXPECT_EQ(sent(), std::vector<std::string>{"CFCAL#"});
}

}  // namespace
