/*
 * Opens the IPv4 listening socket, sets options on TCP descriptors and turns host names into text.
 * The socket functions report failure through their result and leave the reason in errno; the name
 * functions return a fixed fallback text instead.
 */
#include "net/PosixSockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace halvenport {

UniqueFd ListenOn(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);

  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) return fd;
  // A connection closed after its last reply ends with this side's FIN, and
  // leaves a TIME_WAIT entry on the port for a minute: a restart must not
  // fail on it. A second program listening on the port still does.
  const int on = 1;
  ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.Get(), kListenBacklog) != 0) {
    // Reset may change errno, so the error of bind or listen is put back for the caller.
    const int saved = errno;
    fd.Reset();
    errno = saved;
  }
  return fd;
}

bool SetLingerReset(int fd) {
  // On with a zero timeout: close discards unsent data and sends a reset instead of a FIN, so no
  // TIME_WAIT entry remains on this side.
  const linger option{1, 0};
  return ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &option, sizeof option) == 0;
}

bool SetNoDelay(int fd) {
  // Turns off Nagle's algorithm, so a small write need not wait for earlier data to be
  // acknowledged.
  const int on = 1;
  return ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

// Linux doubles the figure for its own overhead, so 65536 reads back as 131072, and silently caps
// a request above the system limit.
bool SetReceiveBuffer(int fd, int bytes) {
  return ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
}

bool SetSendBuffer(int fd, int bytes) {
  return ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0;
}

namespace {

std::string IpToText(in_addr address) {
  char text[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &address, text, sizeof text) == nullptr) return "255.255.255.255";
  return text;
}

}  // namespace

std::string LocalHostName() {
  // One byte less is offered to gethostname, so the zeroed last byte ends even a truncated name.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "Unknown";
  return name;
}

std::string ResolveToText(const std::string& text) {
  in_addr dotted{};
  if (::inet_pton(AF_INET, text.c_str(), &dotted) == 1) return IpToText(dotted);

  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(text.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
    return "255.255.255.255";
  }
  // The AF_INET hint makes this cast valid. Only the first address found is used.
  const auto* first = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  std::string result = IpToText(first->sin_addr);
  ::freeaddrinfo(found);
  return result;
}

}  // namespace halvenport
