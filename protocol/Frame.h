// The frame, the same in both directions: a 16-bit big-endian length, then
// that many bytes: a message code and its payload. A length of 0 carries no
// message. This is the one implementation of the frame layout in the tree;
// the registry and the command-line peers both use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace halvenport {

// The largest frame length a peer may send to the registry; 512 or more
// drops the connection.
constexpr unsigned kMaxInboundLength = 511;
constexpr unsigned kMaxFrameLength = 65535;

// The byte n div 256, then the byte n mod 256.
inline std::string EncodeLength(unsigned n) {
  return std::string{static_cast<char>((n >> 8) & 0xFF), static_cast<char>(n & 0xFF)};
}

// First byte times 256 plus the second; `bytes` holds at least two.
inline unsigned DecodeLength(std::string_view bytes) {
  return static_cast<unsigned>(static_cast<unsigned char>(bytes[0])) * 256u +
         static_cast<unsigned char>(bytes[1]);
}

// A message (code byte and payload) as one frame.
inline std::string Frame(std::string_view message) {
  std::string frame = EncodeLength(static_cast<unsigned>(message.size()));
  frame.append(message);
  return frame;
}

// A message built from its code and payload, as one frame.
inline std::string Frame(std::uint8_t code, std::string_view payload) {
  std::string frame = EncodeLength(static_cast<unsigned>(payload.size() + 1));
  frame.push_back(static_cast<char>(code));
  frame.append(payload);
  return frame;
}

struct SplitOutcome {
  std::size_t consumed = 0;  // bytes taken from the front of the buffer
  bool oversize = false;     // a length above the limit was met
  bool stopped = false;      // the frame callback asked to stop
};

// Cuts complete frames from the front of `buffer`, in order, and calls
// `onFrame(code, payload)` for each frame that carries a message; a false
// result stops the walk. Frames are looked at only while 3 bytes or more
// remain, so two bytes alone stay pending even when they announce an empty
// frame. Stops at an incomplete frame, or at a length above `maxLength`.
// No frame is copied: the payload views `buffer`.
template <typename OnFrame>
SplitOutcome SplitFrames(std::string_view buffer, unsigned maxLength, OnFrame&& onFrame) {
  SplitOutcome outcome;
  std::size_t at = 0;
  while (buffer.size() - at >= 3) {
    const unsigned length = DecodeLength(buffer.substr(at, 2));
    if (length > maxLength) {
      outcome.oversize = true;
      break;
    }
    if (buffer.size() - at - 2 < length) break;
    const std::string_view frame = buffer.substr(at + 2, length);
    at += 2 + length;
    if (length == 0) continue;
    if (!onFrame(static_cast<std::uint8_t>(frame[0]), frame.substr(1))) {
      outcome.stopped = true;
      break;
    }
  }
  outcome.consumed = at;
  return outcome;
}

}  // namespace halvenport
