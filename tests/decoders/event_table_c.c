/* Compiled as C: the public event header and its table work without C++ and without the library. */
#include "cuif/events.h"

int cuifEventsFromC(int32_t code, int32_t value, const char** name) {
  const struct cuif_event_info* info = cuif_event_lookup(code, value);
  if (info == NULL) {
    return -1;
  }
  *name = info->name;
  return info->code;
}
