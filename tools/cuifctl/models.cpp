// The Korvan and Pelidor name tables and the cells each command's method passes.
#include "models.h"

#include "defs.h"

namespace cuifctl {

namespace {

using enum Cell;

// Empty cells alone do not mark a name as never sent: CFCAL passes no arguments but has a sender,
// while AIR has an empty sentBy. Keep the rows in place, as their position is the model's index.
const std::vector<CModelCommand> KORVAN = {
    {"AIR", "", {}},
    {"AIRA", "ChangeAirwayComplex", {Int}},
    {"AIRB", "ChangeAirwayComplex", {Int}},
    {"CHST", "ChangeAirwayComplex", {IntFlag}},
    {"MUTE", "ChangeAirwayComplex", {Int}},
    {"VOLUME", "SoundVolume (and SoundOff)", {Int, Int}},
    {"SOUND", "SoundOn", {Int, Int, IntFlag}},
    {"BPSET", "SetBP", {Int, Int}},
    {"BRSET", "SetBreathRate", {Int}},
    {"RURQSET", "ECGRunning", {Int, Int, Flag}},
    {"PROBA", "ECGRunning", {Int}},
    {"PULRED", "SetPulseStrength", {Int, Int}},
    {"CFCAL", "CalibrateBPCuff", {}},
    {"AUGAP", "PulseAuscultationGap", {Flag}},
    {"PACNG", "SetPacingCaptureLevel", {Int}},
};

// Names shared with KORVAN can carry other cells: VOLUME passes two Text cells here and two Int
// cells there, so a file must be checked against its own model's table.
const std::vector<CModelCommand> PELIDOR = {
    {"AIR", "ChangeAirwayComplex", {Text, Text}},
    {"CHST", "ChangeAirwayComplex", {IntFlag}},
    {"MOVE", "ChangeAirwayComplex", {Int}},
    {"ELECTROLUMINESCENCE", "Monitor_SPO2Level", {IntFlag}},
    {"BRIGHTNESS", "Monitor_SPO2Level", {Int}},
    {"MUTE", "ChangeAirwayComplex", {Int}},
    {"VOLUME", "SoundVolume (and SoundOff)", {Text, Text}},
    {"BSOUN", "SoundOn", {IntFlag, Int}},
    {"HSOUN", "SoundOn", {Int}},
    {"VSOUN", "SoundOn", {Int, IntFlag}},
    {"BPSET", "SetBP", {Int, Int}},
    {"BRSET", "SetBreathRate", {Int}},
    {"PNEUMOTHORAX", "the pneumothorax switch", {Flag}},
    {"RURQSET", "ECGRunning", {Int, Int, Flag}},
    {"PROBA", "ECGRunning", {Int}},
    {"PULSE", "SetPulseStrength", {Flag}},
    {"CFCAL", "CalibrateBPCuff", {}},
    {"AUGAP", "PulseAuscultationGap", {Flag}},
};

}  // namespace

// The result points at a constant table that the caller does not own. A different spelling such as
// "korvan" gives nullptr, which commandMonitor takes as a model without a decoder.
const std::vector<CModelCommand>* modelCommands(const std::string& targetName) {
  if (targetName == "Korvan") return &KORVAN;
  if (targetName == "Pelidor") return &PELIDOR;
  return nullptr;
}

// Only IntFlag accepts two types. Declaring bool therefore passes for the cell of CHST but fails
// for that of MUTE, which is a full Int.
bool typeReadsCell(int code, Cell cell) {
  switch (cell) {
    case Int: return code == TYPE_INT;
    case IntFlag: return code == TYPE_INT || code == TYPE_BOOL;
    case Flag: return code == TYPE_BOOL;
    case Text: return code == TYPE_CHAR_STRING;
  }
  return false;
}

// The types named in these texts have to agree with what typeReadsCell accepts, so change both
// together.
const char* cellDescription(Cell cell) {
  switch (cell) {
    case Int: return "a 32-bit integer (declare int)";
    case IntFlag: return "a 32-bit integer that is 0 or 1 (declare int or bool)";
    case Flag: return "a one-byte flag (declare bool)";
    case Text: return "a one-character text (declare char_string)";
  }
  return "?";
}

}  // namespace cuifctl
