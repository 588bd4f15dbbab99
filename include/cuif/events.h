/* Every event code cuif_getEvent can deliver, and a table of their names and descriptions.
 * Usable from C and C++; the table and its lookups are static inline, so they add no library symbol. */
#ifndef CUIF_EVENTS_H
#define CUIF_EVENTS_H

#include <stddef.h>
#include <stdint.h>

/* Link events. */
#define EV_LINK_LOST 1058     /* the link to the CU was lost (value 0) */
#define EV_LINK_UP 1145       /* the link came up (value 0); also the Korvan "INFO" event (value non-zero) */
#define EV_NO_EVENT 1146      /* returned when no event is pending; never queued */
#define EV_ERROR_LOGGED 1147  /* a line was added to the link's error log (value 0) */
#define EV_FORMAT_FAILED 1150 /* a command argument could not be formatted (value 0) */

/* Events decoded from the CU's messages (both models unless marked). */
#define EV_O_TOTAL 1027          /* "O" kind 1: twice the side amount (450); kind 2: 0 */
#define EV_BATTERY 1032          /* "BAT": 1 when its field is "1", else 0 */
#define EV_NECK 1033             /* Korvan "NEK": 1 when its field is "1", else 0 */
#define EV_CONTACT 1036          /* sign of life ("O", "CMP", "*", "*;"), value 0; or one "VER" character */
#define EV_VERSION_END 1037      /* last event of "VER", "*" and "*;" (value 0) */
#define EV_O_SIDE_2 1043         /* "O" side "2" or "3": kind 1 the side amount (225), kind 2 0 */
#define EV_O_SIDE_1 1044         /* "O" side "1" or "3": kind 1 the side amount (225), kind 2 0 */
#define EV_CMP_FLAG 1053         /* "CMP" whose field is "1" (value 33) */
#define EV_O_KIND1_A 1055        /* "O" kind 1 (value 32) */
#define EV_O_KIND1_B 1056        /* "O" kind 1 (value 32) */
#define EV_PULSE_SITE_1 1059     /* Korvan "PUL" site "1": its state, 1 or 0 */
#define EV_PULSE_SITE_0 1060     /* Korvan "PUL" site "0": its state, 1 or 0 */
#define EV_HEARTBEAT 1091        /* "VER", "*" and "*;", just before EV_VERSION_END (value 0) */
#define EV_JAW 1098              /* Korvan "JAW": 1 when its field is "1", else 0 */
#define EV_PRESSURE_READING 1100 /* "C": the pressure reading */
#define EV_PULSE_SITE_2 1101     /* Korvan "PUL" site "2": its state, 1 or 0 */
#define EV_PULSE_SITE_3 1103     /* Korvan "PUL" site "3": its state, 1 or 0 */
#define EV_PULSE 1104            /* Pelidor "PUL": 1 when its field is "1", else 0 */
#define EV_D_ECG 1113            /* Korvan "D": (external ECG value - 80) * 10 */
#define EV_PRESSURE_CYCLE 1116   /* "C": a reading fell below the diastolic limit (or 20) after one rose above
                                    the systolic limit (value 1) */
#define EV_PAL_ECG 1117          /* Korvan "PAL": (external ECG value - 80) * 10 */
#define EV_CU_ERROR 1133         /* "E" raised an error (value 1); "ERR" with "2" cleared it (value 0) */
#define EV_Q_RECEIVED 1143       /* "Q" (value 0) */
#define EV_O_KIND3 1144          /* "O" kind 3: 1 for side "1", 0 for side "0" */
/* Korvan "INFO" of kind 1 shares its code with EV_LINK_UP: its value packs the bytes 1, x, y, z (most
 * significant first), so bit 24 is always set and the value is never 0, which tells the two apart. */
#define EV_INFO EV_LINK_UP

struct cuif_event_info {
  int32_t code;
  const char* name;
  const char* description;
};

/* The table of every event that can be delivered, by ascending code. EV_LINK_UP/EV_INFO has two rows:
 * first the link's (value 0), then "INFO" (value non-zero). EV_NO_EVENT is listed although it is never
 * queued, since cuif_getEvent returns it. */
static inline const struct cuif_event_info* cuif_event_table(size_t* count) {
  static const struct cuif_event_info table[] = {
      {EV_O_TOTAL, "o_total", "\"O\" kind 1: twice the side amount; kind 2: 0"},
      {EV_BATTERY, "battery", "\"BAT\" flag: 1 when set, else 0"},
      {EV_NECK, "neck", "Korvan \"NEK\" flag: 1 when set, else 0"},
      {EV_CONTACT, "contact", "the CU gave a sign of life (value 0), or one version character"},
      {EV_VERSION_END, "version_end", "end of a version reply or heartbeat"},
      {EV_O_SIDE_2, "o_side_2", "\"O\" side 2: kind 1 the side amount, kind 2 0"},
      {EV_O_SIDE_1, "o_side_1", "\"O\" side 1: kind 1 the side amount, kind 2 0"},
      {EV_CMP_FLAG, "cmp_flag", "\"CMP\" with its flag set (value 33)"},
      {EV_O_KIND1_A, "o_kind1_a", "\"O\" kind 1 (value 32)"},
      {EV_O_KIND1_B, "o_kind1_b", "\"O\" kind 1 (value 32)"},
      {EV_LINK_LOST, "link_lost", "the link to the CU was lost"},
      {EV_PULSE_SITE_1, "pulse_site_1", "Korvan pulse site 1: its state, 1 or 0"},
      {EV_PULSE_SITE_0, "pulse_site_0", "Korvan pulse site 0: its state, 1 or 0"},
      {EV_HEARTBEAT, "heartbeat", "a heartbeat or version reply, before version_end"},
      {EV_JAW, "jaw", "Korvan \"JAW\" flag: 1 when set, else 0"},
      {EV_PRESSURE_READING, "pressure", "a pressure reading (\"C\")"},
      {EV_PULSE_SITE_2, "pulse_site_2", "Korvan pulse site 2: its state, 1 or 0"},
      {EV_PULSE_SITE_3, "pulse_site_3", "Korvan pulse site 3: its state, 1 or 0"},
      {EV_PULSE, "pulse", "Pelidor pulse state: 1 or 0"},
      {EV_D_ECG, "d_ecg", "Korvan \"D\": (external ECG value - 80) * 10"},
      {EV_PRESSURE_CYCLE, "pressure_cycle", "the pressure fell below diastolic after rising above systolic"},
      {EV_PAL_ECG, "pal_ecg", "Korvan \"PAL\": (external ECG value - 80) * 10"},
      {EV_CU_ERROR, "cu_error", "the CU raised (1) or cleared (0) its error state"},
      {EV_Q_RECEIVED, "q", "the CU sent \"Q\""},
      {EV_O_KIND3, "o_kind3", "\"O\" kind 3: state 1 or 0"},
      {EV_LINK_UP, "link_up", "the link came up (value 0)"},
      {EV_INFO, "info", "Korvan \"INFO\": bytes 1, x, y, z packed (value non-zero)"},
      {EV_NO_EVENT, "no_event", "no event pending (returned, never queued)"},
      {EV_ERROR_LOGGED, "error_logged", "a line was added to the link's error log"},
      {EV_FORMAT_FAILED, "format_failed", "a command argument could not be formatted"},
  };
  if (count) {
    *count = sizeof table / sizeof table[0];
  }
  return table;
}

/* The row that describes an event as cuif_getEvent delivered it (code and value; the value picks between
 * the link's EV_LINK_UP and the Korvan "INFO"), or NULL for a code the library never delivers. */
static inline const struct cuif_event_info* cuif_event_lookup(int32_t code, int32_t value) {
  size_t count = 0;
  const struct cuif_event_info* table = cuif_event_table(&count);
  size_t i;
  for (i = 0; i < count; ++i) {
    if (table[i].code != code) {
      continue;
    }
    if (code == EV_LINK_UP && value != 0) {
      return &table[i + 1]; /* the "INFO" row follows the link's */
    }
    return &table[i];
  }
  return NULL;
}

#endif /* CUIF_EVENTS_H */
