// Thin RAII wrappers over the POSIX socket calls the registry makes. No
// Qt here: the readiness of these descriptors is watched elsewhere.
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
UniqueFd ListenOn(std::uint16_t port);

// The four options of the listening socket, which every accepted socket
// inherits: close resets at once (linger on, 0 s), no coalescing of small
// sends, and small buffers. Each returns false when its call failed.
bool SetLingerReset(int fd);
bool SetNoDelay(int fd);
bool SetReceiveBuffer(int fd, int bytes);
bool SetSendBuffer(int fd, int bytes);

// One accept; the new socket is non-blocking. -1 when the accept failed.
int AcceptConnection(int listenFd);

// The dotted IPv4 address of the connected peer, or empty text.
std::string PeerAddressText(int fd);

// The name of this machine, or "Unknown".
std::string LocalHostName();

// The first IPv4 address a dotted address or host name resolves to, as
// dotted text; "255.255.255.255" when it does not resolve.
std::string ResolveToText(const std::string& text);

// What a readable socket has to say: bytes waiting, the peer gone (closed
// or reset), or nothing after all.
enum class Readiness { Data, Closed, Nothing };
Readiness ProbeReadable(int fd);

// One receive; the count of bytes, 0 when none (closed, error, nothing).
std::size_t ReceiveBytes(int fd, char* buffer, std::size_t capacity);

// One send that never blocks and never raises SIGPIPE: the count taken, 0
// when the socket's buffer is full, -1 on an error.
long SendBytes(int fd, const char* bytes, std::size_t size);

}  // namespace halvenport
