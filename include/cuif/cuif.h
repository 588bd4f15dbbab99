/* The cuif C interface: load a command-definition file, send commands to the manikin's control unit,
 * and pull the events its messages and the link produce. Usable from C and from C++. */
#ifndef CUIF_CUIF_H
#define CUIF_CUIF_H

#include <stdint.h>

#include "cuif/events.h"
#include "cuif/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/// Reads the definition file (once per process; NULL means "generic.ini"), creates the link and the
/// model's decoder and impersonator, and starts the worker thread. 1 only from the call that created,
/// opened and started everything; 0 otherwise (also for a repeated call while running).
CUIF_API int32_t cuif_init(const char* iniPath);

/// Stops the worker (waiting up to 10 s) and destroys the link and the model objects. The command
/// definitions stay loaded for the life of the process.
CUIF_API void cuif_exit(void);

/// Forgets the remembered settings and queues "SMD,7#" at the front. Nothing without a link.
CUIF_API void cuif_flush(void);

#ifdef __cplusplus
/// Pops the oldest event: returns its code and stores its value. EV_NO_EVENT (1146) with value unchanged
/// when none is pending; 0 with value unchanged when there is no link.
CUIF_API int32_t cuif_getEvent(int32_t& value);
#else
/// Pops the oldest event: returns its code and stores its value. EV_NO_EVENT (1146) with *value unchanged
/// when none is pending; 0 with *value unchanged when there is no link.
CUIF_API int32_t cuif_getEvent(int32_t* value);
#endif

/// Formats command cmdId with its arguments (pointers read as the definition file's types say:
/// int32_t, double, NUL-terminated text, one-byte bool) and queues it. 1 when queued, 0 otherwise.
CUIF_API int32_t cuif_sendToCU(int32_t cmdId, const void* arg1, const void* arg2, const void* arg3,
                               const void* arg4);

/// The id of the command with exactly this name (case-sensitive), or -1 when none has it (also for NULL).
CUIF_API int32_t cuif_getCmdIdFromString(const char* name);

/* ---- Extension: reading the error log ----
 * The link logs each failure of the device and of the link as a line, announced by event 1147
 * (EV_ERROR_LOGGED). Setting CUIF_LOG before cuif_init to "stderr", or to a file path, also copies every
 * line, with a UTC time stamp, as it is logged. */

/// Moves the oldest whole lines of the error log into buffer, each followed by '\n', NUL-terminated and at
/// most size - 1 characters. Returns the number of characters (the NUL not counted); 0 when there is no
/// link, nothing is logged, or buffer is NULL or too small for the next line, which then stays in the log.
/// Lines moved out are gone from the log; unread lines are lost once the log grows past 4096 characters,
/// which leaves the line "Err cleared (growth management)" in their place.
CUIF_API int32_t cuif_getErrorLog(char* buffer, int32_t size);

#ifdef __cplusplus
}
#endif

#endif /* CUIF_CUIF_H */
