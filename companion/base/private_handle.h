// Keeps a socket or file of this process away from the programs it starts.
// A descriptor that a child inherits stays open for as long as the child
// runs: OBS started by the companion would otherwise hold the companion's
// listening port after the companion quits, and nobody would answer on it.
//
//   tcp::acceptor acceptor(io);
//   acceptor.open(tcp::v6());
//   KeepFromChildren(acceptor.native_handle());
//
// Starting a program also closes whatever it should not get (see
// obsconfig/command.h); marking our own sockets as well covers every other
// way a child could come to be, such as a library's.
#pragma once

#include <cstdint>

namespace nuvra {

#ifdef _WIN32
// A SOCKET or a HANDLE, which are both pointer-sized.
using NativeHandle = std::uintptr_t;
#else
using NativeHandle = int;
#endif

// Marks the handle close-on-exec (POSIX) or not inheritable (Windows). A
// failure leaves it as it was, which the spawn's own closing still covers.
void KeepFromChildren(NativeHandle handle);

}  // namespace nuvra
