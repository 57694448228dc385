/*
 * Turns off inheritance of a handle through the system's own flag for it.
 */
#include "companion/base/private_handle.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#endif

namespace nuvra {

#ifdef _WIN32
void KeepFromChildren(NativeHandle handle) {
  SetHandleInformation(reinterpret_cast<HANDLE>(handle), HANDLE_FLAG_INHERIT, 0);
}
#else
void KeepFromChildren(NativeHandle handle) {
  const int flags = fcntl(handle, F_GETFD);
  // F_SETFD replaces the whole set, so the flags just read are passed along.
  if (flags >= 0) fcntl(handle, F_SETFD, flags | FD_CLOEXEC);
}
#endif

}  // namespace nuvra
