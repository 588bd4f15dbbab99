/* The OLE Automation names of the system's headers that the impersonator's declaration and the
 * Microsoft-ABI test host use, with the system's layouts (see windows.h beside this file). */
#ifndef CUIF_TEST_SYSTEM_OLEAUTO_H
#define CUIF_TEST_SYSTEM_OLEAUTO_H

typedef WCHAR OLECHAR;
typedef OLECHAR* BSTR;
typedef short VARIANT_BOOL;
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)

typedef struct tagSAFEARRAY SAFEARRAY;
typedef struct tagVARIANT {
  unsigned short vt;
  unsigned short wReserved1;
  unsigned short wReserved2;
  unsigned short wReserved3;
  union {
    long long llVal;
    void* byref;
    struct {
      void* pvRecord;
      void* pRecInfo;
    } record;
  } value;
} VARIANT;

extern "C" {
__declspec(dllimport) void WINAPI SysFreeString(BSTR text);
__declspec(dllimport) unsigned int WINAPI SysStringLen(BSTR text);
}

#endif /* CUIF_TEST_SYSTEM_OLEAUTO_H */
