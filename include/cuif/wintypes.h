/* Windows and OLE Automation type names used by the cuif interfaces, with fixed widths.
 * On Windows they come from the system headers; elsewhere they are defined here, once, so that
 * a `LONG` is 32 bits on every platform (a Linux `long` is 64). */
#ifndef CUIF_WINTYPES_H
#define CUIF_WINTYPES_H

#include <stdint.h>

#if defined(_WIN32)
#include <windows.h>
#include <oleauto.h>
#else

typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint32_t DWORD;
typedef int32_t HRESULT;
typedef int16_t VARIANT_BOOL;
typedef uint16_t OLECHAR;
typedef OLECHAR* BSTR;

#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)

/* Only passed through the interface; no method of this library looks inside. */
typedef struct tagSAFEARRAY SAFEARRAY;

/* An Automation variant passed by value: a 16-bit type tag, three reserved words and 8 value bytes
 * (plus room for the two-pointer record form), as the Automation layout has it. */
typedef struct tagVARIANT {
  uint16_t vt;
  uint16_t wReserved1;
  uint16_t wReserved2;
  uint16_t wReserved3;
  union {
    int64_t llVal;
    int32_t lVal;
    double dblVal;
    BSTR bstrVal;
    void* byref;
    struct {
      void* pvRecord;
      void* pRecInfo;
    } record;
  } value;
} VARIANT;

#endif /* _WIN32 */

#endif /* CUIF_WINTYPES_H */
