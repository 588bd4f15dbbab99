// The exported interface: every slot holds the method of its name (seen through a probe that overrides
// them all), the base results of all 158 methods, getType's strings, and get().
// The public header first, to show that it compiles on its own.
#include "cuif/impersonator.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <type_traits>

#include "api/running_system.h"
#include "commands/registry.h"
#include "cuif/cuif.h"
#include "impersonators/korvan_impersonator.h"
#include "slot_table.h"
#include "support/support.h"

namespace {

using slots::INTERFACE_SLOTS;
using slots::Sentinels;

// Compile-time checks fix the shape of the interface class, then the tests drive its table by slot
// number. CProbe notes the name of the method that ran, while CBare inherits the base methods
// unchanged, so together they show where a call lands and what it does by default. INTERFACE_SLOTS
// gives the loops a number, name and argument kind, and Sentinels holds the out arguments and
// tells whether they were written. The last tests follow get() through the shared runtime, so they
// reset the registry first.
static_assert(sizeof(CManikinComImpersonator) == sizeof(void*), "the interface has no data, only its table");
// Without a virtual destructor the interface adds no destructor entries to its table, which leaves
// slots 0 to 157 to the methods. A derived object must therefore not be deleted through an
// interface pointer.
static_assert(!std::has_virtual_destructor_v<CManikinComImpersonator>);
static_assert(std::is_destructible_v<CManikinComImpersonator>, "the destructor is public");
static_assert(!std::is_default_constructible_v<CManikinComImpersonator>, "only derived classes construct it");
static_assert(!std::is_copy_constructible_v<CManikinComImpersonator> &&
              !std::is_copy_assignable_v<CManikinComImpersonator>);
// The destructor turns virtual only below the interface, so a model may be deleted through a
// CModelImpersonator pointer.
static_assert(std::has_virtual_destructor_v<CModelImpersonator>);

// Overrides every method by name and records which one ran.
class CProbe : public CManikinComImpersonator {
 public:
  const char* hit = nullptr;
// The override keyword makes the build fail if a listed name or signature kind does not match the
// interface. The 0 returned here differs from the 1 that most base methods give.
#define CUIF_PROBE_METHOD(slot, name, kind) \
  LONG name CUIF_SIG_##kind override {      \
    hit = #name;                            \
    return 0;                               \
  }
  CUIF_INTERFACE_SLOTS(CUIF_PROBE_METHOD)
#undef CUIF_PROBE_METHOD
};

// The base behaviour, reachable only through a derived class.
class CBare : public CManikinComImpersonator {};

// Keeps the low byte of each unit, which is enough for the plain ASCII names compared here. A null
// pointer gives an empty string.
std::string narrow(const unsigned short* s) {
  std::string out;
  for (; s && *s; ++s) out.push_back(static_cast<char>(*s));
  return out;
}

TEST(InterfaceSlots, TableCoversSlotsZeroTo157Once) {
  ASSERT_EQ(std::size(INTERFACE_SLOTS), 158u);
  std::set<std::string> names;
  for (size_t i = 0; i < std::size(INTERFACE_SLOTS); ++i) {
    // Another test indexes the table by slot number, so entry i must describe slot i.
    EXPECT_EQ(INTERFACE_SLOTS[i].slot, static_cast<int>(i));
    names.insert(INTERFACE_SLOTS[i].name);
  }
  EXPECT_EQ(names.size(), 158u);
}

TEST(InterfaceSlots, EverySlotRunsTheMethodOfItsName) {
  CProbe probe;
  for (const auto& e : INTERFACE_SLOTS) {
    SCOPED_TRACE(e.name);
    Sentinels s;
    // Cleared each round so that a failure shows null or the method wrongly reached, not the name
    // left by the round before.
    probe.hit = nullptr;
    EXPECT_EQ(slots::callWithSentinels(&probe, e.slot, e.kind, s), 0);
    EXPECT_STREQ(probe.hit, e.name) << "slot " << e.slot;
  }
}

TEST(InterfaceSlots, FixedSlotsHoldTheirMethods) {
  // The slots a host relies on by number, beside the full table above.
  const std::pair<int, const char*> fixed[] = {
      {13, "getType"},           {18, "SoundOn"},         {20, "SoundOff"},
      {31, "ECGRunning"},        {60, "SetBP"},           {62, "SetBreathRate"},
      {65, "ChangeAirwayComplex"}, {66, "PulseAuscultationGap"}, {67, "Monitor_SPO2Level"},
      {103, "Monitor_SetTime"},  {104, "SoundVolume"},    {106, "SetPacingCaptureLevel"},
      {108, "setExternalECGData"}, {124, "SetPulseStrength"}, {135, "CalibrateBPCuff"},
      {148, "SetCyanosisThreshold"}, {149, "getNumberOfManikins"}, {154, "getProgress"},
      {156, "initAllKeepOpen"},  {112, "ChestDrainInstalled"}};
  CProbe probe;
  for (auto [slot, name] : fixed) {
    Sentinels s;
    probe.hit = nullptr;
    slots::callWithSentinels(&probe, slot, INTERFACE_SLOTS[slot].kind, s);
    EXPECT_STREQ(probe.hit, name) << "slot " << slot;
  }
}

TEST(InterfaceBase, EveryMethodHasItsFixedResultAndTouchesNothingElse) {
  CBare bare;
  for (const auto& e : INTERFACE_SLOTS) {
    SCOPED_TRACE(e.name);
    Sentinels s;
    LONG result = slots::callWithSentinels(&bare, e.slot, e.kind, s);
    const std::string name = e.name;
    if (name == "getType") {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(narrow(s.bstr), "NONE");
      SysFreeString(s.bstr);
      // The freed pointer is replaced by the marker address so that the untouched() check at the
      // end of the round still holds.
      s.bstr = reinterpret_cast<unsigned short*>(&s.markers[0]);
    } else if (name == "getNumberOfManikins") {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(s.ints[0], 1);
      s.ints[0] = Sentinels().ints[0];
    } else if (name == "getProgress") {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(s.longs[0], -1);
      s.longs[0] = Sentinels().longs[0];  // the second is checked untouched below
    } else if (name == "initAllKeepOpen") {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(s.flag, VARIANT_TRUE);
      s.flag = Sentinels::FLAG;
    } else {
      EXPECT_EQ(result, 1);
    }
    EXPECT_TRUE(s.untouched());
  }
}

// initAllKeepOpen gives 0 when it can write its flag but 1 here, so a null pointer changes the
// result as well as preventing the write. SetBP gives 1 either way.
TEST(InterfaceBase, NullOutArgumentsGiveOneWithoutACrash) {
  CBare bare;
  EXPECT_EQ(bare.getType(nullptr), 1);
  EXPECT_EQ(bare.getNumberOfManikins(nullptr), 1);
  EXPECT_EQ(bare.getProgress(nullptr, nullptr), 1);
  EXPECT_EQ(bare.initAllKeepOpen(3, nullptr), 1);
  EXPECT_EQ(bare.SetBP(120, 80, nullptr), 1);
}

TEST(InterfaceGetType, EachCallGivesItsOwnStringValidUntilFreed) {
  CBare bare;
  unsigned short *a = nullptr, *b = nullptr;
  ASSERT_EQ(bare.getType(&a), 0);
  ASSERT_EQ(bare.getType(&b), 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(a, b);
  SysFreeString(a);  // b stays valid
  EXPECT_EQ(narrow(b), "NONE");
  EXPECT_EQ(SysStringLen(b), 4u);
  uint32_t byteLength;
  // An OLE string keeps its length in bytes, without the terminator, in the four bytes before the
  // first character: four units of two bytes make 8.
  std::memcpy(&byteLength, reinterpret_cast<const char*>(b) - 4, 4);
  EXPECT_EQ(byteLength, 8u);
  EXPECT_EQ(b[4], 0);
  SysFreeString(b);
}

TEST(OleStrings, AllocFreeAndLengthFollowTheOleLayout) {
  const OLECHAR empty[] = {0};
  BSTR e = SysAllocString(empty);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(SysStringLen(e), 0u);
  EXPECT_EQ(e[0], 0);
  SysFreeString(e);

  const OLECHAR text[] = {0x41, 0x20AC, 0xD83D, 0xDE00, 0};  // "A", euro sign, a surrogate pair
  BSTR t = SysAllocString(text);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(t, text);
  // SysStringLen counts 16-bit units, so the surrogate pair counts as two: 1 + 1 + 2 = 4.
  EXPECT_EQ(SysStringLen(t), 4u);
  EXPECT_EQ(std::memcmp(t, text, sizeof text), 0);
  SysFreeString(t);

  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(BSTR{}), 0u);
  SysFreeString(BSTR{});
}

TEST(InterfaceGet, HandsOutTheRunningSystemsImpersonator) {
  CCommandRegistry& registry = CCommandRegistry::getInstance();
  registry.resetForTesting();
  EXPECT_EQ(CManikinComImpersonator::get(), nullptr);
  auto* korvan = new CKorvanImpersonator(nullptr, nullptr, nullptr);
  CRunningSystem& system = CRuntime::getInstance().system;
  // From here the running system holds the object and the empty reset() below releases it, so the
  // test does not delete it.
  system.impersonator.reset(korvan);
  EXPECT_EQ(CManikinComImpersonator::get(), static_cast<CManikinComImpersonator*>(korvan));
  EXPECT_EQ(CManikinComImpersonator::get(), CManikinComImpersonator::get());
  system.impersonator.reset();
  EXPECT_EQ(CManikinComImpersonator::get(), nullptr);
}

TEST(InterfaceGet, FollowsCuifInitAndExit) {
  CCommandRegistry& registry = CCommandRegistry::getInstance();
  const std::string dir = testsupport::tempDir();
  for (const char* target : {"Korvan", "Pelidor", "korvan", "Other"}) {
    SCOPED_TRACE(target);
    registry.resetForTesting();
    const std::string ini = testsupport::writeFile(
        dir, std::string(target) + ".ini", std::string("[TARGET]\nname=") + target + "\nvid=none\npid=none\ncmd_cnt=0\n");
    ASSERT_EQ(cuif_init(ini.c_str()), 1);
    CManikinComImpersonator* first = CManikinComImpersonator::get();
    // The target name is matched in exact letter case: korvan and Other start the system without
    // an impersonator. With cmd_cnt=0 in the text, a model is created even though no command is
    // defined.
    const bool model = std::string(target) == "Korvan" || std::string(target) == "Pelidor";
    EXPECT_EQ(first != nullptr, model);
    EXPECT_EQ(cuif_init(ini.c_str()), 0);  // already running: the same object
    EXPECT_EQ(CManikinComImpersonator::get(), first);
    cuif_exit();
    EXPECT_EQ(CManikinComImpersonator::get(), nullptr);
  }
  registry.resetForTesting();
}

}  // namespace
