// Receiving, splitting into frames, dispatch, and sending with a per-slot
// output queue.
#include "protocol/Frame.h"
#include "protocol/Messages.h"
#include "registry/Registry.h"

namespace halvenport {

// Hands one frame to the handler the slot's mode, read afresh for every
// frame, and the code select. False when the slot was dropped, or when the
// request now waits for a password job. Inlined into the splitter's loop:
// it runs once per frame, up to 680 times per read.
[[gnu::always_inline]] inline bool Registry::HandleFrame(int slot, std::uint8_t code,
                                                         std::string_view payload) {
  ConnectionSlot& s = connections_[slot];
  const Handler handler = dispatch_[static_cast<std::size_t>(s.Mode)][code];
  if (handler == nullptr) {
    DropConnection(slot, DropReason::BadFrame);
    return false;
  }
  try {
    (this->*handler)(slot, payload);
  } catch (const StoreError&) {
    // A store failure in the middle of a request: no pending row may stay
    // behind, and the connection that asked is dropped.
    store_.CancelUpdate();
    DropConnection(slot, DropReason::StoreFailure);
  }
  return s.InUse && s.WaitingFor == 0;
}

void Registry::ProcessInput(int slot) {
  ConnectionSlot& s = connections_[slot];

  // A read event queued before its slot was dropped finds the socket
  // closed: nothing is received and no frame is handled.
  char received[kReceiveSize];
  std::size_t count = 0;
  if (s.Socket != kInvalidSocket) count = sockets_.Receive(s.Socket, received, sizeof received);

  // Every read event is a sign of life, even one that brings no bytes.
  s.LastActivity = clock_.Now();

  // While a request waits for its password job, everything after it waits
  // with it, so that the connection's frames are still handled one at a
  // time, in order. Reading goes on meanwhile: it notices a peer that
  // leaves, and the bytes are taken out of the socket's way.
  if (s.WaitingFor != 0) {
    s.InputBuffer.append(received, count);
    if (s.InputBuffer.size() > kHeldInputLimit) DropConnection(slot, DropReason::InputOverflow);
    return;
  }

  // The pending bytes leave the slot while frames are handled: a handler
  // that drops the slot must not pull the buffer from under the splitter.
  // When nothing was pending the frames are cut straight from the receive
  // buffer, and only an incomplete tail is kept.
  std::string pending = std::move(s.InputBuffer);
  s.InputBuffer.clear();
  std::string_view buffer(received, count);
  if (!pending.empty()) {
    pending.append(received, count);
    buffer = pending;
  }
  HandleFrames(slot, buffer);
}

void Registry::HandleFrames(int slot, std::string_view buffer) {
  ConnectionSlot& s = connections_[slot];
  const SplitOutcome outcome = SplitFrames(
      buffer, kMaxInboundLength, [this, slot](std::uint8_t code, std::string_view payload) {
        return HandleFrame(slot, code, payload);
      });
  if (!s.InUse) return;  // the slot was dropped; the rest is discarded
  // An oversize length drops the connection when it is reached; behind a
  // request that now waits, it is held with the rest until then.
  if (!outcome.stopped && outcome.oversize) {
    DropConnection(slot, DropReason::BadFrame);
    return;
  }
  // Behind a login request that put itself back to wait (ParkLogin);
  // otherwise the buffer is empty here.
  s.InputBuffer.append(buffer.substr(outcome.consumed));
}

void Registry::KeepAlive(int slot, std::string_view payload) {
  // The read event has already refreshed LastActivity.
  if (!payload.empty()) DropConnection(slot, DropReason::BadFrame);
}

void Registry::SendRaw(int slot, std::string_view frames) {
  ConnectionSlot& s = connections_[slot];
  if (!s.InUse || frames.empty()) return;

  if (s.Output.empty()) {
    const long sent = sockets_.Send(s.Socket, frames.data(), frames.size());
    // An error means the connection is gone; its close event follows.
    if (sent < 0 || static_cast<std::size_t>(sent) == frames.size()) return;
    s.Output.assign(frames.substr(static_cast<std::size_t>(sent)));
    sockets_.WatchWritable(s.Socket, true);
  } else {
    s.Output.append(frames);  // behind what is already waiting, in order
  }
  // The peer does not read.
  if (s.Output.size() > kOutputLimit) DropConnection(slot, DropReason::OutputOverflow);
}

void Registry::SendFrame(int slot, std::string_view message) {
  if (!connections_[slot].InUse) return;
  std::string frame = EncodeLength(static_cast<unsigned>(message.size()));
  frame.append(message);
  SendRaw(slot, frame);
}

void Registry::SendToOperators(std::string_view message) {
  const std::string frame = Frame(message);
  for (int slot = 1; slot <= kSlotCount; ++slot) {
    if (connections_[slot].Mode == SlotMode::Operator) SendRaw(slot, frame);
  }
}

void Registry::SendToServers(std::string_view message) {
  const std::string frame = Frame(message);
  for (int slot = 1; slot <= kSlotCount; ++slot) {
    if (connections_[slot].Mode == SlotMode::Server) SendRaw(slot, frame);
  }
}

void Registry::ReplyBeforeDrop(int slot, std::string_view frames) {
  SendRaw(slot, frames);
  ConnectionSlot& s = connections_[slot];
  if (s.InUse) s.ReplyBeforeDrop = true;
}

void Registry::WritableEvent(int slot) { FlushOutput(slot); }

void Registry::FlushOutput(int slot) {
  ConnectionSlot& s = connections_[slot];
  if (!s.InUse) return;
  if (!s.Output.empty()) {
    const long sent = sockets_.Send(s.Socket, s.Output.data(), s.Output.size());
    if (sent < 0) {
      s.Output.clear();
    } else {
      s.Output.erase(0, static_cast<std::size_t>(sent));
    }
  }
  if (s.Output.empty()) sockets_.WatchWritable(s.Socket, false);
}

}  // namespace halvenport
