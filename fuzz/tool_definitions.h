// The tool's definitions read from a text held in the target, once for the whole run.
#pragma once

#include "cuifctl/defs.h"

namespace fuzz {

inline cuifctl::CDefinitions toolDefinitions(const char* text) {
  cuifctl::CDefinitions d;
  d.ini.parse(text);
  d.build();
  return d;
}

}  // namespace fuzz
