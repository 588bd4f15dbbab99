// The methods of the older interface that a cuifctl script can call on the impersonator: those with
// plain integer parameters (int, long, short, unsigned char), a completion flag and integer results.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CManikinComImpersonator;

namespace cuifctl {

/// A parameter a script gives, or a value a method hands back.
enum class Param { Int, Long, Short, UChar };

struct CMethodCall {
  int32_t result = 0;
  bool hasFlag = false;
  bool flagWritten = false;
  int16_t flag = 0;
  std::vector<std::pair<const char*, int64_t>> outputs;  // values handed back, by name
  std::string text;                                      // a string handed back (getType, GetStandard)
};

struct CMethod {
  const char* name;
  std::vector<Param> params;  // what the script passes, in order
  bool hasFlag;               // a trailing completion flag
  /// Calls the method through the object's virtual table with the parsed arguments.
  void (*call)(CManikinComImpersonator* obj, const int32_t* args, CMethodCall& out, void (*freeString)(uint16_t*));
};

/// The method of that name (exact spelling), or nullptr.
const CMethod* findMethod(const std::string& name);
/// Every supported method, in the interface's order of parameter lists.
const std::vector<CMethod>& allMethods();
/// The range a script value must lie in for the parameter.
void paramRange(Param p, int64_t& lo, int64_t& hi);
const char* paramName(Param p);

}  // namespace cuifctl
