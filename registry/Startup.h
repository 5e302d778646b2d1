// The parts of start-up and shutdown that need no window: the listening
// socket with its options, and the order in which a run is taken down.
// The program (app/) shows the window between the two.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "net/UniqueFd.h"

namespace halvenport {

class AccountStore;
class Registry;

inline constexpr const char* kListenFailed = "Unable to create listening socket!1";
inline constexpr const char* kOptionFailed = "Unable to create listening socket!";
inline constexpr int kReceiveBufferSize = 4096;
inline constexpr int kSendBufferSize = 8192;

// Creates, binds and arms the listening socket on `port`, then sets its
// four options, which every accepted connection inherits: a close resets
// at once (linger on, 0 s), no coalescing of small sends, a 4096-byte
// receive buffer and an 8192-byte send buffer. On failure gives an empty
// descriptor and sets `failure` to the text the operator is shown: one for
// the socket itself, another for its options.
UniqueFd OpenListeningSocket(std::uint16_t port, const char** failure);

// Shutdown, in this order: every connection in use is dropped in slot
// order (so operators hear of each game server before them), the account
// store is closed, then `closeListener` closes the listening socket.
void StopRegistry(Registry& registry, std::unique_ptr<AccountStore>& store,
                  const std::function<void()>& closeListener);

}  // namespace halvenport
