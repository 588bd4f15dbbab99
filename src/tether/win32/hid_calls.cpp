// The HID calls table the device list, the transport and the host tool's doctor are written against: each
// call goes to the HID entries of the Win32 system-call table (platform/syscalls_win32.h), where the fault
// table stands in front of the counted ones and a test's script replaces the system's calls.
#include <windows.h>

#include "platform/syscalls_win32.h"
#include "tether/usb_hid_win32.h"

namespace {

platform::CHidSyscalls& hid() { return platform::sys().hid; }

bool listInterfaces(std::vector<std::string>& paths, DWORD& error) { return hid().listInterfaces(paths, error); }
HANDLE WINAPI createFile(LPCSTR p, DWORD a, DWORD s, LPSECURITY_ATTRIBUTES sa, DWORD c, DWORD f, HANDLE t) {
  return hid().createFile(p, a, s, sa, c, f, t);
}
bool attributes(HANDLE h, USHORT& vid, USHORT& pid) { return hid().attributes(h, vid, pid); }
bool serialNumber(HANDLE h, std::string& serial) { return hid().serialNumber(h, serial); }
bool productString(HANDLE h, std::string& product) { return hid().productString(h, product); }
bool reportLengths(HANDLE h, CHidReportLengths& lengths) { return hid().reportLengths(h, lengths); }
bool setInputBuffers(HANDLE h, ULONG count) { return hid().setInputBuffers(h, count); }
BOOL WINAPI readFileEx(HANDLE h, LPVOID b, DWORD n, LPOVERLAPPED ov, LPOVERLAPPED_COMPLETION_ROUTINE r) {
  return hid().readFileEx(h, b, n, ov, r);
}
BOOL WINAPI writeFileEx(HANDLE h, LPCVOID b, DWORD n, LPOVERLAPPED ov, LPOVERLAPPED_COMPLETION_ROUTINE r) {
  return hid().writeFileEx(h, b, n, ov, r);
}
BOOL WINAPI cancelIoEx(HANDLE h, LPOVERLAPPED ov) { return hid().cancelIoEx(h, ov); }
BOOL WINAPI closeHandle(HANDLE h) { return hid().closeHandle(h); }

}  // namespace

void setHidCallsForTesting(const CHidCalls* calls) {
  platform::CHidSyscalls& t = hid();
  t.listInterfaces.swap(calls ? calls->listInterfaces : nullptr);
  t.createFile.swap(calls ? calls->createFile : nullptr);
  t.openDevice.swap(calls ? calls->createFile : nullptr);
  t.attributes.swap(calls ? calls->attributes : nullptr);
  t.serialNumber.swap(calls ? calls->serialNumber : nullptr);
  t.productString.swap(calls ? calls->productString : nullptr);
  t.reportLengths.swap(calls ? calls->reportLengths : nullptr);
  t.setInputBuffers.swap(calls ? calls->setInputBuffers : nullptr);
  t.readFileEx.swap(calls ? calls->readFileEx : nullptr);
  t.writeFileEx.swap(calls ? calls->writeFileEx : nullptr);
  t.cancelIoEx.swap(calls ? calls->cancelIoEx : nullptr);
  t.closeHandle.swap(calls ? calls->closeHandle : nullptr);
}

const CHidCalls& currentHidCalls() {
  static const CHidCalls calls{listInterfaces, createFile,  attributes,  serialNumber, productString, reportLengths,
                               setInputBuffers, readFileEx, writeFileEx, cancelIoEx,   closeHandle};
  return calls;
}
