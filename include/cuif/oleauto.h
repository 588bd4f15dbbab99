/* OLE Automation strings for hosts of the cuif library. On Windows they are the system's own
 * (oleaut32); elsewhere the library exports these three with the same layout: a 32-bit byte length
 * stored before the UTF-16 characters, a terminating zero after them, the BSTR pointing at the first
 * character. A host frees the strings the impersonator hands out (getType) with SysFreeString. */
#ifndef CUIF_OLEAUTO_H
#define CUIF_OLEAUTO_H

#include "cuif/export.h"
#include "cuif/wintypes.h"

#if !defined(_WIN32)
#ifdef __cplusplus
extern "C" {
#endif

/// A new string holding a copy of the zero-terminated text; NULL for a NULL text or when out of memory.
CUIF_API BSTR SysAllocString(const OLECHAR* text);
/// Frees a string from SysAllocString; NULL is ignored.
CUIF_API void SysFreeString(BSTR text);
/// The number of UTF-16 characters, without the terminating zero; 0 for NULL.
CUIF_API uint32_t SysStringLen(BSTR text);

#ifdef __cplusplus
}
#endif
#endif /* !_WIN32 */

#endif /* CUIF_OLEAUTO_H */
