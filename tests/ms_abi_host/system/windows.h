/* The few names of the Windows headers that cuif's headers and the Microsoft-ABI test host use, declared
 * as the system's own headers declare them: the host is built with no SDK and no C runtime. */
#ifndef CUIF_TEST_SYSTEM_WINDOWS_H
#define CUIF_TEST_SYSTEM_WINDOWS_H

typedef long LONG;
typedef unsigned long DWORD;
typedef int BOOL;
typedef void* HANDLE;
typedef wchar_t WCHAR;

#define WINAPI __stdcall
#define STD_OUTPUT_HANDLE ((DWORD)-11)

extern "C" {
__declspec(dllimport) HANDLE WINAPI GetStdHandle(DWORD which);
__declspec(dllimport) BOOL WINAPI WriteFile(HANDLE file, const void* data, DWORD size, DWORD* written, void* overlapped);
__declspec(dllimport) void WINAPI Sleep(DWORD ms);
__declspec(dllimport) __declspec(noreturn) void WINAPI ExitProcess(unsigned int code);
}

#include <oleauto.h>

#endif /* CUIF_TEST_SYSTEM_WINDOWS_H */
