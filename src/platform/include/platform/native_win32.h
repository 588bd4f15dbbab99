// The Windows form of a platform handle, for the Win32 files of the platform layer and of the device
// library's transports only: a msgsock endpoint or listener, or any other kernel object, wrapped so that
// closeHandle knows what to release.
#pragma once

#if defined(_WIN32)
#include <windows.h>

#include <cstdint>

#include "platform/handle.h"
#include "platform/syscalls_win32.h"

namespace platform {

/// What a Handle points at on Windows. Closing the Handle deletes the object.
class CNativeObject {
 public:
  explicit CNativeObject(HANDLE h) : native(h) {}
  virtual ~CNativeObject() {
    if (native != nullptr && native != INVALID_HANDLE_VALUE) sys().closeHandle(native);
  }
  CNativeObject(const CNativeObject&) = delete;
  CNativeObject& operator=(const CNativeObject&) = delete;
  /// What a wait for the events (WATCH_READ, WATCH_WRITE) waits on: a handle that is signalled when the
  /// object is ready, or nullptr with readyNow set when it is ready already. A plain kernel object waits on
  /// itself; an endpoint of a message pipe starts its read-ahead and waits for that.
  virtual HANDLE waitHandleFor(uint32_t events, bool& readyNow) {
    (void)events;
    readyNow = false;
    return native;
  }
  /// The kernel handle; the object keeps owning it.
  HANDLE native;
};

inline CNativeObject* objectOf(Handle h) {
  return h == NO_HANDLE ? nullptr : reinterpret_cast<CNativeObject*>(static_cast<intptr_t>(h));
}
inline Handle handleOf(CNativeObject* o) { return o ? static_cast<Handle>(reinterpret_cast<intptr_t>(o)) : NO_HANDLE; }
/// The kernel handle inside, or INVALID_HANDLE_VALUE for NO_HANDLE.
inline HANDLE nativeOf(Handle h) {
  CNativeObject* o = objectOf(h);
  return o ? o->native : INVALID_HANDLE_VALUE;
}
/// Wraps a kernel handle (taking ownership); NO_HANDLE for an invalid one, which is then not closed.
Handle wrapNative(HANDLE h);

}  // namespace platform
#endif
