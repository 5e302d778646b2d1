// Liveness supervision: every 10 ms, drop connections that never logged in
// and fell silent, ping logged-in peers that fell silent, and drop those
// that stay silent after the ping.
#include "protocol/Messages.h"
#include "registry/Registry.h"

namespace halvenport {

void Registry::LivenessSweep() {
  static constexpr char kPing[] = {static_cast<char>(reply::Ping), static_cast<char>(0xFF)};
  for (int slot = 1; slot <= kSlotCount; ++slot) {
    ConnectionSlot& s = connections_[slot];
    if (!s.InUse) continue;

    Tick silence = TicksBetween(s.LastActivity, clock_.Now());
    if (silence >= kPingAfter && silence <= kPingWindowEnd) {
      if (s.Mode == SlotMode::New) {
        DropConnection(slot, DropReason::Timeout);
      } else {
        SendFrame(slot, std::string_view(kPing, sizeof kPing));
        // Set back past the window, so no second ping follows; silence now
        // reaches the drop threshold 25 s later unless the peer shows life.
        s.LastActivity = static_cast<Tick>(clock_.Now() - kPingWindowEnd);
      }
    }

    // Also catches a slot whose silence passed the whole window between
    // two ticks, in every mode.
    silence = TicksBetween(s.LastActivity, clock_.Now());
    if (silence >= kDropAfter) DropConnection(slot, DropReason::Timeout);
  }
  TidyDefences();
  if (sweepListener_) sweepListener_();
}

}  // namespace halvenport
