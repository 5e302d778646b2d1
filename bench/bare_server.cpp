// halvenport-bare PORT EDITION: the yardstick of the load benchmark. A
// minimal single-thread epoll server that does the registry's socket work
// and no more: the same listening options, 255 slots with RegistryFull
// past them, Login checked against an Argon2id hash of production cost,
// SetServerInfo and SetPlayerCount kept in the entry, ListServers answered
// with the same pages (kept finished until an entry changes), KeepAlive.
// No window, no store, no timer, no liveness. Whatever the registry spends
// beyond this is the registry's own cost.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/PosixSockets.h"
#include "passwords/PasswordHash.h"
#include "protocol/Frame.h"

namespace {

using namespace halvenport;

// With 255 as the last number, a slot fits the single byte that ListServers and the end of a page
// carry.
constexpr int kSlots = 255;

// One connection. An fd of -1 marks the slot free, server turns true at Login, and input holds the
// start of a frame whose rest has not arrived.
struct Slot {
  int fd = -1;
  bool server = false;
  std::string input;
  std::string user, address, name, description;
  unsigned char players = 0, official = 0;
};

// Slots count from 1: number 0 stands for the listener in the epoll data, and for no further page
// in Page.
std::array<Slot, kSlots + 1> slots;
std::array<std::string, kSlots + 1> pages;
std::array<unsigned long, kSlots + 1> pageVersion{};
// Starts above the zeros of pageVersion, so that the first request for a page builds it.
unsigned long version = 1;
int edition = 1;
std::string hash;
std::string localAddress;

void Invalidate() { ++version; }

void AppendEntry(std::string& out, const Slot& s) {
  std::string entry(1, '\x04');
  entry += s.user + '\0' + s.address + '\0' + "[" + std::to_string(s.players) + "] " + s.name +
           '\0' + (s.official ? "Official Server: " : "Unofficial Server: ") + s.description + '\0';
  if (edition == 1) entry += std::string("\0\0", 2);
  out += Frame(entry);
}

// The same pages as the registry's, built rarely: the cost that counts is
// the sending of finished pages.
const std::string& Page(int start) {
  std::string& page = pages[start];
  if (pageVersion[start] == version) return page;
  std::string officials, others;
  std::size_t gathered = 0;
  int leftOut = 0;
  for (int i = start; i <= kSlots; ++i) {
    if (!slots[i].server) continue;
    // Tested before an entry is added, so the entries run past 1024 bytes by less than one entry:
    // at 104 bytes each, the tenth brings them to 1040 and the eleventh server's slot becomes
    // leftOut. Slots without a server were skipped above, so leftOut has an entry to start the
    // next page.
    if (gathered >= 1024) {
      leftOut = i;
      break;
    }
    std::string entry;
    AppendEntry(entry, slots[i]);
    gathered += entry.size();
    if (edition == 1 && slots[i].official) {
      officials = entry + officials;
    } else {
      others += entry;
    }
  }
  page = gathered == 0 ? std::string() : officials + others;
  if (!page.empty()) {
    // The last frame is 00 02 FF 04 when the list is complete, or 00 03 FF 03 and the slot to ask
    // for next, such as 0B for slot 11.
    page += leftOut == 0 ? std::string("\x00\x02\xFF\x04", 4) : std::string("\x00\x03\xFF\x03", 4);
    if (leftOut != 0) page.push_back(static_cast<char>(leftOut));
  }
  pageVersion[start] = version;
  return page;
}

void Send(int fd, std::string_view bytes) { ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

void Drop(int epoll, int slot) {
  Slot& s = slots[slot];
  if (s.server) Invalidate();
  ::epoll_ctl(epoll, EPOLL_CTL_DEL, s.fd, nullptr);
  ::close(s.fd);
  // Sets fd to -1, which frees the slot, and empties input so that the next connection does not
  // inherit old bytes.
  s = Slot{};
}

// False when the slot was dropped.
bool Handle(int epoll, int slot, unsigned char code, std::string_view payload) {
  Slot& s = slots[slot];
  if (!s.server && code == 1) {
    const std::size_t nul = payload.find('\0');
    if (nul == std::string_view::npos) return Drop(epoll, slot), false;
    std::string password(payload.substr(nul + 1));
    // Runs on the only thread, so a login at production cost holds up the other connections until
    // it is done.
    if (!PasswordMatches(hash, password)) {
      Send(s.fd, std::string_view("\x00\x01\x03", 3));
      return Drop(epoll, slot), false;
    }
    s.user.assign(payload.substr(0, nul));
    s.name = "<untitled>";
    s.server = true;
    Invalidate();
    Send(s.fd, Frame(std::string(1, '\0') + s.name + '\0'));
    return true;
  }
  if (!s.server && code == 3) {
    if (payload.size() != 1) return Drop(epoll, slot), false;
    // The byte is the slot to start from; each value from 0 to 255 is a valid index, as pages has
    // 256 elements.
    const std::string& page = Page(static_cast<unsigned char>(payload[0]));
    if (page.empty()) return Drop(epoll, slot), false;
    Send(s.fd, page);
    return true;
  }
  if (s.server && code == 5) {
    const std::size_t nul = payload.find('\0');
    if (nul == std::string_view::npos) return Drop(epoll, slot), false;
    s.name.assign(payload.substr(0, nul));
    s.description.assign(payload.substr(nul + 1));
    Invalidate();
    return true;
  }
  if (s.server && code == 7 && payload.size() == 1) {
    s.players = static_cast<unsigned char>(payload[0]);
    Invalidate();
    return true;
  }
  if (code == 255) return true;
  // Also reached by a known code in the wrong state or of the wrong size, such as ListServers
  // after Login.
  Drop(epoll, slot);
  return false;
}

void Read(int epoll, int slot) {
  Slot& s = slots[slot];
  char buffer[2048];
  const ssize_t n = ::recv(s.fd, buffer, sizeof buffer, MSG_DONTWAIT);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return Drop(epoll, slot);
  if (n < 0) return;
  // Frames are cut straight from the receive buffer; only a pending tail
  // is copied.
  std::string pending = std::move(s.input);
  s.input.clear();
  std::string_view data(buffer, static_cast<std::size_t>(n));
  if (!pending.empty()) {
    pending.append(data);
    data = pending;
  }
  const SplitOutcome outcome =
      SplitFrames(data, kMaxInboundLength, [&](std::uint8_t code, std::string_view payload) {
        return Handle(epoll, slot, code, payload);
      });
  // Handle has dropped the slot, which is free again; storing a tail here would hand it to the
  // next connection.
  if (outcome.stopped) return;
  if (outcome.oversize) return Drop(epoll, slot);
  // Of 00 02 07 05 00 the first four bytes are a frame and the last 00 is kept for the next read.
  // It must be copied, because data points into locals.
  slots[slot].input.assign(data.substr(outcome.consumed));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: halvenport-bare PORT EDITION\n");
    return 2;
  }
  const auto port = static_cast<std::uint16_t>(std::atoi(argv[1]));
  edition = std::atoi(argv[2]);
  hash = HashPassword("PASSWORD", PasswordCost::Production());
  localAddress = ResolveToText(LocalHostName());

  UniqueFd listener = ListenOn(port);
  // On Linux accepted sockets inherit these options from the listener, so none is set per
  // connection.
  if (!listener.Valid() || !SetLingerReset(listener.Get()) || !SetNoDelay(listener.Get()) ||
      !SetReceiveBuffer(listener.Get(), 4096) || !SetSendBuffer(listener.Get(), 8192)) {
    std::perror("halvenport-bare: listen");
    return 1;
  }
  const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u32 = 0;
  ::epoll_ctl(epoll, EPOLL_CTL_ADD, listener.Get(), &event);

  epoll_event batch[256];
  for (;;) {
    // An interrupted wait gives -1; the loop below then does nothing and the wait starts again.
    const int count = ::epoll_wait(epoll, batch, 256, -1);
    for (int i = 0; i < count; ++i) {
      const auto slot = static_cast<int>(batch[i].data.u32);
      if (slot != 0) {
        if (slots[slot].fd >= 0) Read(epoll, slot);
        continue;
      }
      sockaddr_in peer{};
      socklen_t length = sizeof peer;
      // Takes one connection per event; others still waiting raise the listener's event again, as
      // it is level-triggered.
      const int fd = ::accept4(listener.Get(), reinterpret_cast<sockaddr*>(&peer), &length,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) continue;
      int free = 0;
      for (int s = 1; s <= kSlots && free == 0; ++s) {
        if (slots[s].fd < 0) free = s;
      }
      if (free == 0) {
        Send(fd, std::string_view("\x00\x02\x00\x04", 4));
        ::close(fd);
        continue;
      }
      char text[INET_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
      slots[free].fd = fd;
      slots[free].address = text;
      if (slots[free].address == "127.0.0.1") slots[free].address = localAddress;
      event.events = EPOLLIN;
      event.data.u32 = static_cast<std::uint32_t>(free);
      ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event);
    }
  }
}
