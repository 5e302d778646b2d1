// The registry's defences against hostile peers, each a small piece of
// state the registry consults: which connection a newcomer may take the
// slot of when every slot is in use, how long failed logins from one
// source hold back the next attempts, and how often the activity sink is
// told what the defences did. Time is the registry's tick clock, passed in.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "registry/ConnectionTable.h"
#include "registry/TickClock.h"

namespace halvenport {

// What the registry keeps of each connection beyond its slot fields.
struct SlotHistory {
  Tick admittedAt = 0;          // tick count of the admission
  bool loginRequested = false;  // a Login or OperatorLogin arrived and passed the throttle
};
using SlotHistories = std::array<SlotHistory, kSlotCount + 1>;

// The slot a newcomer from `address` may take when every slot is in use,
// or 0. Only a connection that never logged in qualifies, and only one
// that has not asked to log in (its answer may still be on its way). It
// comes from the address holding the most such connections, provided that
// address holds at least two more of them than the newcomer's (so the two
// cannot take turns evicting each other); of that address's connections,
// the one connected longest, once it has been connected for `grace`.
int ChooseEviction(const ConnectionTable& table, const SlotHistories& history,
                   std::string_view address, Tick now, Tick grace);

// Failed attempts per key (a source address, or an address and an
// account). `freeFailures` attempts may fail back to back; from the last
// of them on, each failure blocks the key for a delay that starts at
// `firstDelay` and doubles with each further failure up to `longestDelay`. One failure is forgotten
// for every `forgetEvery` that passes, so a key that stops failing comes
// back to no delay, and one that fails now and then (a game server with an
// outdated password) settles at about one check per `forgetEvery`.
class FailureThrottle {
 public:
  struct Policy {
    int freeFailures = 5;
    Tick firstDelay = 1000;
    Tick longestDelay = 300000;
    Tick forgetEvery = 60000;
  };

  // Keys kept at most; past this the key that failed longest ago goes.
  static constexpr std::size_t kMaxKeys = 16384;

  FailureThrottle() = default;
  explicit FailureThrottle(Policy policy) : policy_(policy) {}

  // True while the key's last failure is less than its delay ago.
  bool Blocked(const std::string& key, Tick now) const;
  void Failed(const std::string& key, Tick now);
  // Lets time pass: forgets failures, ends lapsed delays, and drops keys
  // with nothing left. Call it often (the registry does every second), so
  // that no stored tick count grows old enough to wrap.
  void Tidy(Tick now);

  std::size_t KeyCount() const { return records_.size(); }
  int Failures(const std::string& key) const;

 private:
  struct Record {
    int failures = 0;
    Tick forgottenAt = 0;  // failures were last counted down at this tick
    Tick lastFailure = 0;
    Tick delay = 0;  // 0: not blocked
  };
  void Forget(Record& r, Tick now) const;
  void MakeRoom();

  Policy policy_;
  std::unordered_map<std::string, Record> records_;
};

// Telling at most once per key and period: the first event of a key is
// told at once; the events that follow within the period are counted and
// told, as one count, when the period is over.
class ReportLimiter {
 public:
  // Keys kept at most; events of further keys are counted under the
  // overflow key.
  static constexpr std::size_t kMaxKeys = 4096;

  ReportLimiter() = default;
  explicit ReportLimiter(Tick period) : period_(period) {}
  void SetPeriod(Tick period) { period_ = period; }

  // One event of `key`: the count to tell now, or 0 when it waits.
  int Count(const std::string& key, Tick now);
  // The keys whose period is over with events not yet told, each with
  // its count; keys quiet for a whole period are forgotten.
  std::vector<std::pair<std::string, int>> Due(Tick now);

  std::size_t KeyCount() const { return entries_.size(); }
  static const std::string& OverflowKey();

 private:
  struct Entry {
    Tick toldAt = 0;
    int untold = 0;
  };
  Tick period_ = 60000;
  std::map<std::string, Entry> entries_;
};

}  // namespace halvenport
