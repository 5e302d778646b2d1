// The system's millisecond tick count, 32 bits wide. Every difference of
// two tick counts is taken modulo 2^32, so the registry stays right when the
// count passes 2^31 or wraps past 2^32 (about every 49.7 days).
#pragma once

#include <cstdint>

namespace halvenport {

using Tick = std::uint32_t;

class TickClock {
 public:
  virtual ~TickClock() = default;
  virtual Tick Now() = 0;
};

// Milliseconds of the monotonic clock, cut to 32 bits.
class MonotonicTickClock final : public TickClock {
 public:
  Tick Now() override;
};

// Elapsed milliseconds from `earlier` to `later`, modulo 2^32.
constexpr Tick TicksBetween(Tick earlier, Tick later) { return static_cast<Tick>(later - earlier); }

}  // namespace halvenport
