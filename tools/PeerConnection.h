// A blocking TCP connection to a registry, as the command-line peers use
// it: connect with a timeout, send whole frames, and read the frames the
// registry sends one at a time, each wait bounded by a timeout. The frame
// layout is the registry's own (protocol/Frame.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/UniqueFd.h"
#include "protocol/Messages.h"

namespace halvenport::tools {

// Exit statuses shared by the tools.
constexpr int kExitOk = 0;
constexpr int kExitEmpty = 1;       // halvenport-list: the registry lists no server
constexpr int kExitUsage = 1;       // halvenport-admin: a command line or command it cannot run
constexpr int kExitNoRegistry = 2;  // cannot connect, or the connection failed
constexpr int kExitRefused = 3;     // halvenport-admin: the operator login was refused

struct Message {
  std::uint8_t code = 0;
  std::string payload;
};

enum class ReadResult {
  Message,  // one message arrived
  Closed,   // the registry closed or reset the connection
  Timeout,  // nothing complete arrived in time
  Failed,   // a socket error other than a reset
};

class PeerConnection {
 public:
  PeerConnection() = default;
  ~PeerConnection() = default;
  PeerConnection(PeerConnection&& other) noexcept = default;
  PeerConnection& operator=(PeerConnection&& other) noexcept = default;
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;

  // Resolves `host` (an IPv4 address or a name) and connects to `port`.
  // On failure the result is not open and `error` says why.
  static PeerConnection Connect(const std::string& host, std::uint16_t port,
                                std::chrono::milliseconds timeout, std::string* error);

  bool IsOpen() const { return fd_.Valid(); }
  int Descriptor() const { return fd_.Get(); }

  // Sends the message (code and payload) as one frame; false when the
  // connection failed. The payload must keep the frame within 65535 bytes.
  bool Send(std::uint8_t code, std::string_view payload, std::string* error = nullptr);
  // Sends bytes that are already framed.
  bool SendRaw(std::string_view bytes, std::string* error = nullptr);

  // Waits up to `timeout` for the next message. Frames of length 0 carry
  // none and are skipped.
  ReadResult Read(Message* message, std::chrono::milliseconds timeout,
                  std::string* error = nullptr);
  // True when a complete message is already buffered, so Read will not
  // wait.
  bool HasBufferedMessage() const;

  // Announces that nothing more will be sent; the registry then closes the
  // connection once it has handled everything before.
  void FinishSending();
  void Close();

 private:
  explicit PeerConnection(int fd) : fd_(fd) {}
  bool TakeBufferedMessage(Message* message);

  UniqueFd fd_;
  std::string input_;
  bool closedByPeer_ = false;
};

// The Ping a logged-in peer must answer, and its answer.
bool IsPing(const Message& message);

// A --timeout argument: seconds, more than 0 and less than a day. False for
// anything else.
bool ParseTimeout(const char* text, std::chrono::milliseconds* timeout);
std::string KeepAliveFrame();

}  // namespace halvenport::tools
