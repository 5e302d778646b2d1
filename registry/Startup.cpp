/*
 * Opens the listening socket with its options set and takes a running registry down again.
 */
#include "registry/Startup.h"

#include "accounts/AccountStore.h"
#include "net/PosixSockets.h"
#include "registry/Registry.h"

namespace halvenport {

UniqueFd OpenListeningSocket(std::uint16_t port, const char** failure) {
  UniqueFd listener = ListenOn(port);
  if (!listener.Valid()) {
    *failure = kListenFailed;
    return listener;
  }
  const int fd = listener.Get();
  // The chain stops at the first option refused; the later ones are then not tried.
  if (!SetLingerReset(fd) || !SetNoDelay(fd) || !SetReceiveBuffer(fd, kReceiveBufferSize) ||
      !SetSendBuffer(fd, kSendBufferSize)) {
    *failure = kOptionFailed;
    // Gives the socket up, so the caller never holds one with only some options set.
    listener.Reset();
  }
  return listener;
}

void StopRegistry(Registry& registry, std::unique_ptr<AccountStore>& store,
                  const std::function<void()>& closeListener) {
  registry.DropAllConnections();
  store.reset();
  closeListener();
}

}  // namespace halvenport
