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

/* ---- Extension: raw text to the CU ---- */

/// Queues text exactly as it is, through the same queue as every command, for the next report; it is not
/// remembered for resending when the link comes up again. The text must end in '#', hold only printable
/// ASCII (32 to 126) and fit one report's payload (60 bytes); several commands may share it
/// ("BP,120,80#VER?#"). 1 when queued; 0, with nothing queued, when there is no link, text is NULL or
/// empty, lacks the closing '#', holds any other byte, or is longer than 60 bytes.
CUIF_API int32_t cuif_sendText(const char* text);

/* ---- Extension: the trace of the link ----
 * Everything that crosses the link, as JSON Lines (docs/trace-format.md): a header line, then every report
 * written ("out") and read ("in"), every event queued, every error-log line, every text queued, and the
 * device's opening and closing. Setting CUIF_TRACE before the cuif_init that creates the link, to "stderr"
 * or to a file path (appended to), writes the trace there; cuif_enableTrace keeps a copy in the process for
 * cuif_getTrace. Either, or both at once, may be on: both get the same lines. Neither ever holds up the
 * worker or a host call: a line that finds no room is dropped and counted, and a "dropped" line with the
 * count takes the place of the lines it stands for. A CUIF_TRACE that cannot be opened is one error-log
 * line (event 1147) and the link runs on without the file. */

/// Keeps the trace in the process, in a buffer of capacity bytes, for cuif_getTrace; 0 turns that off and
/// frees the buffer (lines not read are lost). Process-wide: may be called before cuif_init, so that the
/// header is kept too, and stays on across cuif_exit and later cuif_init calls. Called while a link runs,
/// the buffer starts with that link's header. A new capacity keeps the unread lines that fit it. 1 on
/// success; 0 for a capacity below 8192 (other than 0) or above 67108864, or when there is no memory for it.
CUIF_API int32_t cuif_enableTrace(int32_t capacity);

/// Moves the oldest whole trace lines into buffer, each ending in '\n', NUL-terminated and at most
/// size - 1 characters, exactly as cuif_getErrorLog does. Returns the number of characters (the NUL not
/// counted); 0 when the copy is off, holds no line, or buffer is NULL or too small for the next line, which
/// then stays. Lines keep coming while the copy is on, with or without a link; once the buffer is full, new
/// lines are dropped and counted, and a "dropped" line with the count comes before the next one kept.
CUIF_API int32_t cuif_getTrace(char* buffer, int32_t size);

/* ---- Extension: the command definitions, read-only ----
 * What a definition file gives, as the library reads it: its target and every command kept, with the
 * command's name, id, template and argument types. defs NULL means the definitions the process holds: those
 * the first cuif_init read (they stay for the life of the process; none before it). cuif_readDefinitions
 * makes a reading of its own of any file, as cuif_init would read it, for a host that wants to know
 * before or after cuif_init what a file gives or why its load fails: it starts no link and leaves the
 * process's definitions as they are. Values are at most 63 characters, as the library reads them. Call
 * these with defs NULL only after the first cuif_init has returned; a reading may be asked from any
 * thread, but freed by one only. */

/// One command as the library holds it.
typedef struct cuif_CommandInfo {
  int32_t id;
  int32_t argCount;    /* 0 to 4 */
  int32_t argTypes[4]; /* 1 int, 2 double, 3 char_string, 4 bool; 0 a type name the library does not know,
                          and 0 beyond argCount */
  char name[64];       /* NUL-terminated */
  char fmt[64];        /* the template, NUL-terminated */
} cuif_CommandInfo;

/// The TARGET section as the library holds it ("__failed__" for a key that is absent).
typedef struct cuif_TargetInfo {
  char name[64];
  char vid[64];
  char pid[64];
  int32_t commandCount; /* cmd_cnt as the loader converts it (0 when absent) */
  int32_t fastPacing;   /* 1 with [LINK] pacing=fast, else 0 */
} cuif_TargetInfo;

/// One command index a reading's load read, kept or not.
typedef struct cuif_RecordInfo {
  int32_t index;  /* its NNN in the keys (cmd_NNN_name) */
  int32_t kept;   /* 1 stored; 0 dropped, as an earlier record holds its id */
  cuif_CommandInfo command;
} cuif_RecordInfo;

/// A reading of a definition file of its own.
typedef struct cuif_Definitions cuif_Definitions;

/// Reads the file at path (NULL means "generic.ini", found as cuif_init finds it) into a reading of its
/// own, changing nothing else. NULL only when there is no memory for it; free it with cuif_freeDefinitions.
CUIF_API cuif_Definitions* cuif_readDefinitions(const char* path);

/// Frees a reading (NULL: nothing).
CUIF_API void cuif_freeDefinitions(cuif_Definitions* defs);

/// What the reading's load gave, as cuif_init's load would: 1 when every expected key is present and every
/// type known, 0 when not (the reasons are in cuif_getDefinitionProblems), -1 when the file cannot be read
/// at all (missing, not a regular file, no permission), which loads as every key absent; -1 for NULL.
CUIF_API int32_t cuif_getDefinitionsResult(const cuif_Definitions* defs);

/// The reasons a reading's load gives 0, one line each ("KEY: why"), each followed by '\n', as many whole
/// lines as fit in size - 1 characters, NUL-terminated; the lines are not used up. Returns the number of
/// characters (the NUL not counted); 0 when there is none, for defs NULL, or buffer NULL or too small.
CUIF_API int32_t cuif_getDefinitionProblems(const cuif_Definitions* defs, char* buffer, int32_t size);

/// The target into *info: 1, or 0 (info untouched) with info NULL, or defs NULL before the first load.
CUIF_API int32_t cuif_getTarget(const cuif_Definitions* defs, cuif_TargetInfo* info);

/// The number of commands kept (one per id).
CUIF_API int32_t cuif_getCommandCount(const cuif_Definitions* defs);

/// The command kept for id into *info: 1, or 0 (info untouched) when none has it or info is NULL. With the
/// id cuif_getCmdIdFromString gives, this is the record cuif_sendToCU formats.
CUIF_API int32_t cuif_getCommand(const cuif_Definitions* defs, int32_t id, cuif_CommandInfo* info);

/// How many command indices a reading's load read: every index some key names, and the first index
/// without a key (an index without a key reads as every such index does). 0 for defs NULL.
CUIF_API int32_t cuif_getRecordCount(const cuif_Definitions* defs);

/// The record read at position (0 .. cuif_getRecordCount - 1, ascending indices) into *info: 1, or 0 when
/// there is none, for defs NULL, or with info NULL.
CUIF_API int32_t cuif_getRecord(const cuif_Definitions* defs, int32_t position, cuif_RecordInfo* info);

/// The command with the smallest id above afterId (with first non-zero, the smallest id of all) into
/// *info: 1, or 0 when there is none. Walks every command in ascending ids.
CUIF_API int32_t cuif_getNextCommand(const cuif_Definitions* defs, int32_t afterId, int32_t first,
                                     cuif_CommandInfo* info);

#ifdef __cplusplus
}
#endif

#endif /* CUIF_CUIF_H */
