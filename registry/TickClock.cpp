/*
 * Reads milliseconds from the steady clock, which changes to the system's time do not move.
 */
#include "registry/TickClock.h"

#include <chrono>

namespace halvenport {

Tick MonotonicTickClock::Now() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<Tick>(ms.count());
}

}  // namespace halvenport
