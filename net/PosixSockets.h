// Thin RAII wrappers over the POSIX socket calls the registry makes. No
// Qt here: accepting, receiving and sending, with the readiness of the
// descriptors, are the readiness loop's (ReadinessLoop.h).
#pragma once

#include <cstdint>
#include <string>

#include "net/UniqueFd.h"

namespace halvenport {

// Up to this many connections wait in the kernel for admission. A burst of
// reconnecting game servers must not be dropped before the registry sees
// it while slots are free; the kernel caps it at net.core.somaxconn.
constexpr int kListenBacklog = 4096;

// Creates a non-blocking IPv4 stream socket bound to 0.0.0.0:`port` and
// listening; invalid on any failure (the failing call's errno is kept).
// Closing connections (TIME_WAIT) do not stand in the way of the bind;
// another listener on the port does.
UniqueFd ListenOn(std::uint16_t port);

// The four options of the listening socket, which every accepted socket
// inherits: close resets at once (linger on, 0 s), no coalescing of small
// sends, and small buffers. Each returns false when its call failed.
bool SetLingerReset(int fd);
bool SetNoDelay(int fd);
bool SetReceiveBuffer(int fd, int bytes);
bool SetSendBuffer(int fd, int bytes);

// The name of this machine, or "Unknown".
std::string LocalHostName();

// The first IPv4 address a dotted address or host name resolves to, as
// dotted text; "255.255.255.255" when it does not resolve.
std::string ResolveToText(const std::string& text);

}  // namespace halvenport
