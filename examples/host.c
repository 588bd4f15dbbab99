/* A small C host of the cuif library: initialise with a definition file, wait for the link, send the
 * blood-pressure command by name, print the events that come back, and exit.
 *
 *   cc host.c $(pkg-config --cflags --libs cuif) -o host && ./host examples/demo.ini
 *
 * Exit status 0 when the CU answered with a pressure reading, 1 otherwise. */
#include <stdint.h>
#include <stdio.h>

#include "cuif/cuif.h"

#if defined(_WIN32)
#include <windows.h>
static void sleepMs(unsigned ms) { Sleep(ms); }
#else
#include <time.h>
static void sleepMs(unsigned ms) {
  struct timespec t = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
  nanosleep(&t, NULL);
}
#endif

/* Takes events for up to ms milliseconds, printing each; returns as soon as one with code `until`
 * arrives (its value in *value), 0 when none came. */
static int pump(int32_t until, unsigned ms, int32_t* value) {
  unsigned waited = 0;
  for (;;) {
    int32_t v = 0;
    int32_t code = cuif_getEvent(&v);
    if (code != EV_NO_EVENT && code != 0) {
      const struct cuif_event_info* info = cuif_event_lookup(code, v);
      printf("event %d %s %d\n", (int)code, info ? info->name : "unknown", (int)v);
      if (code == until) {
        *value = v;
        return 1;
      }
      continue;
    }
    if (waited >= ms) return 0;
    sleepMs(5);
    waited += 5;
  }
}

int main(int argc, char** argv) {
  const char* ini = argc > 1 ? argv[1] : "generic.ini";
  int32_t value = 0;
  int ok = 0;
  if (cuif_init(ini) != 1) {
    fprintf(stderr, "host: cuif_init failed for %s\n", ini);
    return 1;
  }
  if (!pump(EV_LINK_UP, 5000, &value)) {
    fprintf(stderr, "host: no link within 5 s\n");
  } else {
    int32_t id = cuif_getCmdIdFromString("BPSET");
    int32_t systolic = 120;
    int32_t diastolic = 80;
    if (id < 0 || !cuif_sendToCU(id, &systolic, &diastolic, NULL, NULL)) {
      fprintf(stderr, "host: BPSET is not defined in %s or was refused\n", ini);
    } else if (pump(EV_PRESSURE_READING, 5000, &value)) {
      printf("host: pressure reading %d\n", (int)value);
      ok = 1;
    } else {
      fprintf(stderr, "host: no pressure reading within 5 s\n");
    }
  }
  cuif_exit();
  return ok ? 0 : 1;
}
