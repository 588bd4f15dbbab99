// What the two built-in models' impersonators send: each command name of a model, the method that sends
// it and the cells that method passes, so a definition file can be checked against them.
#pragma once

#include <string>
#include <vector>

namespace cuifctl {

/// The argument cells an impersonator method hands to cuif_sendToCU.
enum class Cell {
  Int,      // 32-bit integer of any value: read correctly only as int
  IntFlag,  // 32-bit integer that is only ever 0 or 1: int, or bool
  Flag,     // one byte, 0 or 1: bool only
  Text,     // 32-bit integer holding one character and zero bytes: char_string only
};

struct CModelCommand {
  const char* name;
  const char* sentBy;       // the method(s) that send it, for messages; empty for a name never sent
  std::vector<Cell> cells;  // what the sending method passes, in order
};

/// The model's name table in its index order, or nullptr when the target name selects no model
/// (the comparison is exact, as the library's).
const std::vector<CModelCommand>* modelCommands(const std::string& targetName);

/// True when a definition-file type code reads the cell correctly.
bool typeReadsCell(int typeCode, Cell cell);
/// What the cell is and which types read it, for messages.
const char* cellDescription(Cell cell);

}  // namespace cuifctl
