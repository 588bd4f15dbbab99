// CModelImpersonator: what the two model impersonators share. It binds the model's command names to
// the ids of the loaded definitions, sends with cuif_sendToCU's send step and the interface's result
// convention, defines the argument cells, and turns SoundOff into the model's SoundVolume.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "cuif/impersonator.h"

class CManikinLink;
class CReportDecoder;
class CSharedCell;

/// Argument cells. Each lives in the sending method's frame; the link formats the text before
/// cuif_sendToCU returns. A definition reads an int cell as "int", a flag cell as "bool" and a text
/// cell as "char_string".
using CIntCell = int32_t;
using CFlagCell = uint8_t;  // one byte, 0 or 1

/// A character code held in 32 bits, least significant byte first: one character and three zero
/// bytes, so it reads as a one-character text. Only codes 1 to 255 make such a text; callers check.
struct CTextCell {
  explicit CTextCell(uint8_t code) : bytes{static_cast<char>(code), 0, 0, 0} {}
  char bytes[4];
};

class CModelImpersonator : public CManikinComImpersonator {
 public:
  /// link: the running link the commands go to, as cuif_sendToCU sends them (nullptr: every send is
  /// refused, as cuif_sendToCU refuses without a link). Neither is owned.
  CModelImpersonator(CReportDecoder* decoder, CManikinLink* link);

  // Two virtual operations follow the interface's 158 slots. On the Itanium C++ ABI (GCC, Clang) a
  // virtual destructor takes two slots, 158 (complete object) and 159 (deleting), so bindCommands is
  // slot 160; with a one-slot destructor (MSVC) it is 159. Keep bindCommands right after the destructor.

  /// Releases both tables; the decoder is not owned.
  virtual ~CModelImpersonator();
  /// Binds the names still unbound to the loaded definitions, walking them in ascending id, so a name
  /// that several definitions carry gets the lowest id. Returns `bound`.
  virtual bool bindCommands();

  /// The shared override: the model's SoundVolume with volume 0, so each model's own rules apply.
  LONG SoundOff(int sound, short* done) override;

  /// The id bound to a local index, 0 when the index is unbound.
  int32_t commandId(int32_t index) const;

  std::map<int32_t, int32_t> idByIndex;
  /// The model's names not bound yet; filled by the model's constructor.
  std::map<std::string, int32_t> commandNames;
  CReportDecoder* decoder;
  CManikinLink* const link;
  bool bound = false;
  /// Unbound indexes whose missing name has been logged.
  std::set<int32_t> unboundTold;

 protected:
  /// Binds on first use. False (flag VARIANT_FALSE) while no name of the model could be bound.
  bool entryCheck(short* done);
  /// True when cuif_sendToCU's send step queued the command of the local index with these cells; an
  /// index whose name the definitions lack is never sent.
  bool sendCells(int32_t index, const void* a1 = nullptr, const void* a2 = nullptr, const void* a3 = nullptr,
                 const void* a4 = nullptr);
  /// Logs, once per index, that its name is missing from the definitions; false.
  bool reportUnbound(int32_t index);
  /// The send step: sends and reports the outcome (VARIANT_TRUE and 0, or VARIANT_FALSE and 1).
  LONG send(int32_t index, short* done, const void* a1 = nullptr, const void* a2 = nullptr,
            const void* a3 = nullptr, const void* a4 = nullptr);
  /// A refused call: VARIANT_FALSE and 1, nothing sent.
  static LONG refuse(short* done);
  /// Writes the completion flag; a null flag pointer is left alone.
  static void setFlag(short* done, VARIANT_BOOL value);
  /// getType's rule: a new BSTR with the model's name for the caller to free, and 0; 1 when none is made.
  static LONG storeTypeName(unsigned short** type, const char* name);

  // Methods that both models implement alike, each given the model's local indexes.
  LONG setBloodPressureAndSend(int32_t bpIndex, int systolic, int diastolic, short* done);
  LONG sendBreathRate(int32_t brIndex, int rate, short* done);
  LONG sendEcgRunning(int32_t rhythmIndex, int32_t probeIndex, unsigned char rhythm, int arg2, int arg3,
                      short* done);
  LONG sendSwitch(int32_t index, short on, short* done);
  LONG sendNoArgument(int32_t index, short* done);
};
