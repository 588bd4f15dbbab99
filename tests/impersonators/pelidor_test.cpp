// The Pelidor impersonator against the example definitions: command texts, results and flags of each
// method, the refusals, and the cyanosis display driven by level and threshold.
#include <gtest/gtest.h>

#include "impersonators/pelidor_impersonator.h"
#include "model_fixture.h"
#include "slot_table.h"

namespace {

using I = CManikinComImpersonator;

// Each row is a self-contained call: the test gives it a fresh impersonator, so rows can be added
// or reordered freely and the ones about cyanosis start from the initial level and threshold.
// Result and flag are separate answers. Result 0 with flag F and no text is a quiet no-op (SoundOn
// type 0, SetBreathRate 101), result 1 with F is a refusal, and result 1 with U means that the
// method never wrote the flag.
const std::vector<CCallCase>& pelidorCases() {
  // Values worked through for the less obvious rows: SoundOn 223 sends 3 because 220 is
  // subtracted. ECGRunning 245 is sent as 45 with a trailing 1, while 199 goes unchanged with 0.
  // For airway 6, 78 gives 48 + 78 = 126, which is '~', the last printable character; 207 gives
  // 255, -47 gives 1 and -13 gives 35, which is '#', so those three are refused. 208 gives 256 and
  // no longer fits in one byte.
  static const std::vector<CCallCase> cases = {
      // Sounds: 220 and up is the continuous form for every type; only type 5 sends it.
      {"SoundOn type 0", [](I& m, short* f) { return m.SoundOn(1, 0, f); }, 0, F, {}},
      {"SoundOn 223 type 0", [](I& m, short* f) { return m.SoundOn(223, 0, f); }, 0, F, {}},
      {"SoundOn 1 type 1", [](I& m, short* f) { return m.SoundOn(1, 1, f); }, 0, T, {"BS,0,1#"}},
      {"SoundOn 8 type 2", [](I& m, short* f) { return m.SoundOn(8, 2, f); }, 0, T, {"BS,1,8#"}},
      {"SoundOn 9 type 1", [](I& m, short* f) { return m.SoundOn(9, 1, f); }, 1, F, {}},
      {"SoundOn 223 type 3", [](I& m, short* f) { return m.SoundOn(223, 3, f); }, 0, T, {"HS,3#"}},
      {"SoundOn 228 type 4", [](I& m, short* f) { return m.SoundOn(228, 4, f); }, 0, T, {"HS,8#"}},
      {"SoundOn 229 type 4", [](I& m, short* f) { return m.SoundOn(229, 4, f); }, 1, F, {}},
      {"SoundOn -1 type 3", [](I& m, short* f) { return m.SoundOn(-1, 3, f); }, 1, F, {}},
      {"SoundOn 223 type 5", [](I& m, short* f) { return m.SoundOn(223, 5, f); }, 0, T, {"S,5,3,1#"}},
      {"SoundOn 7 type 5", [](I& m, short* f) { return m.SoundOn(7, 5, f); }, 0, T, {"S,5,7,0#"}},
      {"SoundOn 8 type 5", [](I& m, short* f) { return m.SoundOn(8, 5, f); }, 1, F, {}},
      {"SoundOn type 6", [](I& m, short* f) { return m.SoundOn(1, 6, f); }, 1, F, {}},
      {"SoundOn type -1", [](I& m, short* f) { return m.SoundOn(1, -1, f); }, 1, F, {}},
      {"SoundOn INT_MAX type 3", [](I& m, short* f) { return m.SoundOn(INT_MAX, 3, f); }, 1, F, {}},
      {"SoundOn INT_MIN type 5", [](I& m, short* f) { return m.SoundOn(INT_MIN, 5, f); }, 1, F, {}},
      // Volume: volume then sound, each one character '0' + value; the template puts the sound first.
      {"SoundVolume 10 sound 8", [](I& m, short* f) { return m.SoundVolume(10, 8, f); }, 0, T, {"V,8,:#"}},
      {"SoundVolume 0 sound 0", [](I& m, short* f) { return m.SoundVolume(0, 0, f); }, 0, T, {"V,0,0#"}},
      {"SoundVolume 11", [](I& m, short* f) { return m.SoundVolume(11, 1, f); }, 1, F, {}},
      {"SoundVolume sound -1", [](I& m, short* f) { return m.SoundVolume(1, -1, f); }, 1, F, {}},
      {"SoundOff 4", [](I& m, short* f) { return m.SoundOff(4, f); }, 0, T, {"V,4,0#"}},
      {"SoundOff 9", [](I& m, short* f) { return m.SoundOff(9, f); }, 1, F, {}},
      // As the Korvan model.
      {"SetBP", [](I& m, short* f) { return m.SetBP(130, 85, f); }, 0, T, {"BP,130,85#"}},
      {"SetBreathRate 100", [](I& m, short* f) { return m.SetBreathRate(100, f); }, 0, T, {"BR,100#"}},
      {"SetBreathRate 101", [](I& m, short* f) { return m.SetBreathRate(101, f); }, 0, F, {}},
      {"ECGRunning 245", [](I& m, short* f) { return m.ECGRunning(5, 245, 7, f); }, 0, T, {"RR,5,45,1#", "PRB,7#"}},
      {"ECGRunning 199", [](I& m, short* f) { return m.ECGRunning(2, 199, 1, f); }, 0, T, {"RR,2,199,0#", "PRB,1#"}},
      {"AUGAP on", [](I& m, short* f) { return m.PulseAuscultationGap(-1, f); }, 0, T, {"AUGAP,1#"}},
      {"AUGAP off", [](I& m, short* f) { return m.PulseAuscultationGap(0, f); }, 0, T, {"AUGAP,0#"}},
      {"CalibrateBPCuff", [](I& m, short* f) { return m.CalibrateBPCuff(f); }, 0, T, {"CFCAL#"}},
      // Airways 6 and 7: levels 0, 50 and 100 as characters 1 to 3, other values as '0' + value.
      {"Airway 7 value 50", [](I& m, short* f) { return m.ChangeAirwayComplex(7, 50, f); }, 0, T, {"AIR2,2#"}},
      {"Airway 6 value 0", [](I& m, short* f) { return m.ChangeAirwayComplex(6, 0, f); }, 0, T, {"AIR1,1#"}},
      {"Airway 6 value 100", [](I& m, short* f) { return m.ChangeAirwayComplex(6, 100, f); }, 0, T, {"AIR1,3#"}},
      {"Airway 6 value 1", [](I& m, short* f) { return m.ChangeAirwayComplex(6, 1, f); }, 0, T, {"AIR1,1#"}},
      {"Airway 7 value 9", [](I& m, short* f) { return m.ChangeAirwayComplex(7, 9, f); }, 0, T, {"AIR2,9#"}},
      // A one-byte cell outside printable ASCII, or "#", is refused by cuif_sendToCU: nothing is sent.
      {"Airway 6 value 207", [](I& m, short* f) { return m.ChangeAirwayComplex(6, 207, f); }, 1, F, {}},
      {"Airway 6 value -47", [](I& m, short* f) { return m.ChangeAirwayComplex(6, -47, f); }, 1, F, {}},
      {"Airway 6 value -13", [](I& m, short* f) { return m.ChangeAirwayComplex(6, -13, f); }, 1, F, {}},
      {"Airway 6 value 78", [](I& m, short* f) { return m.ChangeAirwayComplex(6, 78, f); }, 0, T, {"AIR1,~#"}},
      {"Airway 6 value 208", [](I& m, short* f) { return m.ChangeAirwayComplex(6, 208, f); }, 1, F, {}},
      {"Airway 6 value -48", [](I& m, short* f) { return m.ChangeAirwayComplex(6, -48, f); }, 1, F, {}},
      {"Airway 7 value -49", [](I& m, short* f) { return m.ChangeAirwayComplex(7, -49, f); }, 1, F, {}},
      {"Airway 6 INT_MAX", [](I& m, short* f) { return m.ChangeAirwayComplex(6, INT_MAX, f); }, 1, F, {}},
      {"Airway 7 INT_MIN", [](I& m, short* f) { return m.ChangeAirwayComplex(7, INT_MIN, f); }, 1, F, {}},
      // Chest, movement, mute.
      {"Airway 13 value 40", [](I& m, short* f) { return m.ChangeAirwayComplex(13, 40, f); }, 0, T, {"CHST,1#"}},
      {"Airway 14 value 0", [](I& m, short* f) { return m.ChangeAirwayComplex(14, 0, f); }, 0, T, {"CHST,0#"}},
      {"Move 16 value 0", [](I& m, short* f) { return m.ChangeAirwayComplex(16, 0, f); }, 0, T, {"MOVE,2#"}},
      {"Move 16 value 20", [](I& m, short* f) { return m.ChangeAirwayComplex(16, 20, f); }, 0, T, {"MOVE,1#"}},
      {"Move 17 value 50", [](I& m, short* f) { return m.ChangeAirwayComplex(17, 50, f); }, 0, T, {"MOVE,3#"}},
      {"Move 17 value 100", [](I& m, short* f) { return m.ChangeAirwayComplex(17, 100, f); }, 0, T, {"MOVE,4#"}},
      {"Move 16 value 10", [](I& m, short* f) { return m.ChangeAirwayComplex(16, 10, f); }, 1, F, {}},
      {"Move 17 value -1", [](I& m, short* f) { return m.ChangeAirwayComplex(17, -1, f); }, 1, F, {}},
      {"Move 16 INT_MIN", [](I& m, short* f) { return m.ChangeAirwayComplex(16, INT_MIN, f); }, 1, F, {}},
      {"Mute 23 value 100", [](I& m, short* f) { return m.ChangeAirwayComplex(23, 100, f); }, 0, T, {"M,2#"}},
      {"Mute 23 value 1", [](I& m, short* f) { return m.ChangeAirwayComplex(23, 1, f); }, 0, T, {"M,3#"}},
      // Features without an action leave the flag alone.
      {"Airway 5", [](I& m, short* f) { return m.ChangeAirwayComplex(5, 1, f); }, 1, U, {}},
      {"Airway 24", [](I& m, short* f) { return m.ChangeAirwayComplex(24, 1, f); }, 1, U, {}},
      {"Airway 8", [](I& m, short* f) { return m.ChangeAirwayComplex(8, 1, f); }, 1, U, {}},
      {"Airway 12", [](I& m, short* f) { return m.ChangeAirwayComplex(12, 1, f); }, 1, U, {}},
      {"Airway 15", [](I& m, short* f) { return m.ChangeAirwayComplex(15, 1, f); }, 1, U, {}},
      {"Airway 18", [](I& m, short* f) { return m.ChangeAirwayComplex(18, 1, f); }, 1, U, {}},
      {"Airway 21", [](I& m, short* f) { return m.ChangeAirwayComplex(21, 1, f); }, 1, U, {}},
      // Pneumothorax (slot 112) and pulses.
      {"Pneumothorax on", [](I& m, short* f) { return m.ChestDrainInstalled(-1, f); }, 0, T, {"PNX,1#"}},
      {"Pneumothorax off", [](I& m, short* f) { return m.ChestDrainInstalled(0, f); }, 0, T, {"PNX,0#"}},
      {"Pulse 2 strength 2", [](I& m, short* f) { return m.SetPulseStrength(2, 2, f); }, 0, T, {"PUL,1#"}},
      {"Pulse 2 strength 5", [](I& m, short* f) { return m.SetPulseStrength(2, 5, f); }, 0, T, {"PUL,0#"}},
      {"Pulse selector 1", [](I& m, short* f) { return m.SetPulseStrength(1, 2, f); }, 1, F, {}},
      // Cyanosis from the initial state (threshold 80, display enabled).
      {"SPO2 85", [](I& m, short* f) { return m.Monitor_SPO2Level(85, f); }, 0, T, {"BRT,5#", "EL,1#"}},
      {"SPO2 60", [](I& m, short* f) { return m.Monitor_SPO2Level(60, f); }, 0, T, {"BRT,9#", "EL,1#"}},
      {"SPO2 90", [](I& m, short* f) { return m.Monitor_SPO2Level(90, f); }, 0, T, {"BRT,0#", "EL,1#"}},
      {"SPO2 91", [](I& m, short* f) { return m.Monitor_SPO2Level(91, f); }, 0, T, {"EL,0#"}},
      {"SPO2 0", [](I& m, short* f) { return m.Monitor_SPO2Level(0, f); }, 0, T, {"BRT,9#", "EL,1#"}},
      {"SPO2 101", [](I& m, short* f) { return m.Monitor_SPO2Level(101, f); }, 1, F, {}},
      {"SPO2 -1", [](I& m, short* f) { return m.Monitor_SPO2Level(-1, f); }, 1, F, {}},
      {"Airway 22 re-applies 98", [](I& m, short* f) { return m.ChangeAirwayComplex(22, 100, f); }, 0, T, {"EL,0#"}},
      {"SetCyanosisThreshold", [](I& m, short* f) { return m.SetCyanosisThreshold(50, f); }, 1, F, {}},
      // Methods this model leaves to the base.
      {"SetPacingCaptureLevel", [](I& m, short* f) { return m.SetPacingCaptureLevel(50, 0, f); }, 1, U, {}},
      {"setExternalECGData", [](I& m, short* f) { return m.setExternalECGData(1, 0, 0, f); }, 1, U, {}},
      {"Apnea", [](I& m, short* f) { return m.Apnea(1, f); }, 1, U, {}},
  };
  // The static table is built on the first call and lives until the program ends, so the reference
  // and the name pointers in its rows stay valid for SCOPED_TRACE.
  return cases;
}

// Each impersonator is a local of a test body, so it is destroyed before the base TearDown drops
// the link it was given. Keep it that way: an impersonator stored as a fixture member would
// outlive the link.
class PelidorTest : public ModelFixture {
 protected:
  // The order matters. The base clears the registry first, since it accepts only one definition
  // file until reset; the file is loaded next; the link comes last because it formats from the
  // loaded definitions.
  void SetUp() override {
    ModelFixture::SetUp();
    load(example("pelidor.ini"));
    startLink();
  }
  // GoogleTest builds a new fixture object for each test, so the recorded pressure starts at
  // 100/80 every time. As a member it also outlives the impersonators that hold its address.
  CRecordingDecoder decoder;
};

// Runs the whole table over one link. The checks are EXPECT rather than ASSERT, so a failing row
// does not hide the ones after it.
TEST_F(PelidorTest, EachCallQueuesItsCommandTextsOrNothing) {
  for (const CCallCase& c : pelidorCases()) {
    // Adds the row's name to any failure message; without it every failure would point at the same
    // three checks.
    SCOPED_TRACE(c.what);
    // Made anew for each row because the model keeps state: a level stored by one SPO2 row would
    // otherwise change what the "re-applies 98" row sends.
    CPelidorImpersonator pelidor(&decoder, link());
    // Starts from a value that is neither VARIANT_TRUE nor VARIANT_FALSE, so rows expecting U can
    // tell "not written" from "written as false".
    short flag = UNTOUCHED;
    EXPECT_EQ(c.call(pelidor, &flag), c.result);
    EXPECT_EQ(flag, c.flag);
    // sent() also empties the shared queue. It has to run for each row, even one that expects no
    // text, or leftovers would show up in the next row's list.
    EXPECT_EQ(sent(), c.texts);
  }
}

// One impersonator is used throughout, and each step builds on the level, threshold and switch
// left by the steps before it, so the steps cannot be reordered or removed singly.
TEST_F(PelidorTest, CyanosisFollowsLevelThresholdAndSwitch) {
  CPelidorImpersonator p(&decoder, link());
  short f = UNTOUCHED;
  using V = std::vector<std::string>;
  // The brightness is threshold - level + 10, here 80 - 85 + 10 = 5. Results above 9 are lowered
  // to 9, and below 0 the display is switched off without a BRT text.
  EXPECT_EQ(p.Monitor_SPO2Level(85, &f), 0);
  EXPECT_EQ(sent(), (V{"BRT,5#", "EL,1#"}));
  // Switched off: only the display, off, whatever the level.
  EXPECT_EQ(p.ChangeAirwayComplex(22, 50, &f), 0);
  // The switch is checked directly as well, because a level above 90 would also send EL,0 at this
  // threshold.
  EXPECT_FALSE(p.cyanosisEnabled);
  EXPECT_EQ(sent(), V{"EL,0#"});
  // The level is still stored while the display is off, although the text sent does not show it.
  // The next step depends on this.
  EXPECT_EQ(p.Monitor_SPO2Level(10, &f), 0);
  EXPECT_EQ(sent(), V{"EL,0#"});
  // Switched on again: the stored level is applied.
  EXPECT_EQ(p.ChangeAirwayComplex(22, 100, &f), 0);
  // Shows that 10 was stored and not the earlier 85: 80 - 10 + 10 = 80, lowered to 9, whereas 85
  // would have given BRT,5.
  EXPECT_EQ(sent(), (V{"BRT,9#", "EL,1#"}));
  // A refused level keeps the stored one.
  EXPECT_EQ(p.Monitor_SPO2Level(101, &f), 1);
  // Had 101 been stored or clamped to 100, the level would no longer be 10.
  EXPECT_EQ(p.spo2Level, 10);
  // The threshold is clamped to 0..100, always reported as 1 and VARIANT_FALSE, and sends nothing.
  f = UNTOUCHED;
  // The call reports 1 and VARIANT_FALSE, yet the clamped threshold is stored, so a caller cannot
  // read that result as "nothing changed".
  EXPECT_EQ(p.SetCyanosisThreshold(150, &f), 1);
  EXPECT_EQ(f, VARIANT_FALSE);
  EXPECT_EQ(p.cyanosisThreshold, 100);
  // A new threshold does not redraw the display; it takes effect with the next level or the next
  // use of feature 22.
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(p.Monitor_SPO2Level(100, &f), 0);  // 100 - 100 + 10 = 10, lowered to 9
  EXPECT_EQ(sent(), (V{"BRT,9#", "EL,1#"}));
  EXPECT_EQ(p.SetCyanosisThreshold(-5, &f), 1);
  EXPECT_EQ(p.cyanosisThreshold, 0);
  // The extreme value checks that clamping works by comparison, with no arithmetic on the argument
  // that could overflow.
  EXPECT_EQ(p.SetCyanosisThreshold(INT_MIN, &f), 1);
  EXPECT_EQ(p.cyanosisThreshold, 0);
  // With threshold 0 the formula gives 0 - 5 + 10 = 5.
  EXPECT_EQ(p.Monitor_SPO2Level(5, &f), 0);
  EXPECT_EQ(sent(), (V{"BRT,5#", "EL,1#"}));
  // One step past the edge: 0 - 11 + 10 = -1, so only the off text is sent. Level 10 would still
  // give brightness 0 with the display on.
  EXPECT_EQ(p.Monitor_SPO2Level(11, &f), 0);
  EXPECT_EQ(sent(), V{"EL,0#"});
  EXPECT_EQ(p.SetCyanosisThreshold(INT_MAX, &f), 1);
  EXPECT_EQ(p.cyanosisThreshold, 100);
  // Feature 22 with any value but 100 switches the display off.
  EXPECT_EQ(p.ChangeAirwayComplex(22, 99, &f), 0);
  // At threshold 100 and stored level 11 an enabled display would get BRT,9 and EL,1, so EL,0
  // alone proves that the switch went off.
  EXPECT_EQ(sent(), V{"EL,0#"});
}

// The cyanosis rows of the table rely on these starting values. 80 - 98 + 10 is -8, so a new model
// shows no cyanosis until a lower level arrives.
TEST_F(PelidorTest, InitialCyanosisState) {
  CPelidorImpersonator p(&decoder, link());
  EXPECT_EQ(p.spo2Level, 98);
  EXPECT_EQ(p.cyanosisThreshold, 80);
  EXPECT_TRUE(p.cyanosisEnabled);
  EXPECT_EQ(p.commandNames.size(), 18u);
}

// Calls by slot number instead of by name, so a method that is declared in the wrong place or
// fails to override the interface is caught even where the named calls pass.
TEST_F(PelidorTest, OverriddenSlotsReachTheModel) {
  CPelidorImpersonator pelidor(&decoder, link());
  // The conversion to the interface pointer matters: callSlot reads the virtual table from the
  // start of the object this pointer addresses.
  CManikinComImpersonator* m = &pelidor;
  short f = UNTOUCHED;
  using slots::callSlot;
  using V = std::vector<std::string>;
  unsigned short* type = nullptr;
  EXPECT_EQ(callSlot(m, 13, &type), 0);
  std::string name;
  // Copies up to the terminating zero, one 16-bit unit per character; narrowing is harmless for
  // the plain ASCII name expected here.
  for (unsigned short* p = type; *p; ++p) name.push_back(static_cast<char>(*p));
  EXPECT_EQ(name, "PELIDOR");
  // The string belongs to the caller once getType returns, and it may be freed only after the copy
  // above.
  SysFreeString(type);
  callSlot(m, 18, 2, 3, &f);
  EXPECT_EQ(sent(), V{"HS,2#"});
  callSlot(m, 20, 6, &f);
  EXPECT_EQ(sent(), V{"V,6,0#"});
  // The cast fixes the argument type. callSlot builds the function type from what it is given, so
  // a plain 9 would call the slot as if it took an int.
  callSlot(m, 31, static_cast<unsigned char>(9), 5, 6, &f);
  EXPECT_EQ(sent(), (V{"RR,9,5,0#", "PRB,6#"}));
  callSlot(m, 60, 110, 70, &f);
  EXPECT_EQ(sent(), V{"BP,110,70#"});
  // SetBP has a second effect besides the queued text: it passes the pressure on to the decoder,
  // whose starting value was 100.
  EXPECT_EQ(decoder.systolic, 110);
  callSlot(m, 62, 14, &f);
  EXPECT_EQ(sent(), V{"BR,14#"});
  callSlot(m, 65, 17, 20, &f);
  EXPECT_EQ(sent(), V{"MOVE,1#"});
  callSlot(m, 66, short{0}, &f);
  EXPECT_EQ(sent(), V{"AUGAP,0#"});
  // 80 - 70 + 10 = 20, lowered to 9.
  callSlot(m, 67, 70, &f);
  EXPECT_EQ(sent(), (V{"BRT,9#", "EL,1#"}));
  // Volume 3 comes first in the call and sound 1 second, while the text has them the other way
  // round.
  callSlot(m, 104, 3, 1, &f);
  EXPECT_EQ(sent(), V{"V,1,3#"});
  callSlot(m, 112, short{1}, &f);
  EXPECT_EQ(sent(), V{"PNX,1#"});
  callSlot(m, 124, 2, 2, &f);
  EXPECT_EQ(sent(), V{"PUL,1#"});
  callSlot(m, 135, &f);
  EXPECT_EQ(sent(), V{"CFCAL#"});
  // Reset because the calls above have already written the flag; otherwise the check for
  // VARIANT_FALSE could not show that slot 148 wrote it.
  f = UNTOUCHED;
  EXPECT_EQ(callSlot(m, 148, 30, &f), 1);
  EXPECT_EQ(f, VARIANT_FALSE);
  EXPECT_EQ(pelidor.cyanosisThreshold, 30);
}

}  // namespace
