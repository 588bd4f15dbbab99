/* Every event code cuif_getEvent can deliver, and a table of their names and descriptions. */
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

#endif /* CUIF_EVENTS_H */
