#include "registry/PeerDefence.h"

#include <algorithm>

namespace halvenport {

int ChooseEviction(const ConnectionTable& table, const SlotHistories& history,
                   std::string_view address, Tick now, Tick grace) {
  // Per address: how many connections that never logged in it holds, and
  // the one of them connected longest that may be evicted. The table is
  // small and this runs only when it is full: a plain count is enough.
  struct Holder {
    int held = 0;
    int oldest = 0;
    Tick oldestAge = 0;
  };
  std::unordered_map<std::string_view, Holder> holders;
  for (int slot = 1; slot <= kSlotCount; ++slot) {
    const ConnectionSlot& s = table[slot];
    if (!s.InUse || s.Mode != SlotMode::New) continue;
    Holder& h = holders[s.Address];
    ++h.held;
    if (history[slot].loginRequested) continue;
    const Tick age = TicksBetween(history[slot].admittedAt, now);
    if (h.oldest == 0 || age > h.oldestAge) {
      h.oldest = slot;
      h.oldestAge = age;
    }
  }

  const auto own = holders.find(address);
  const int ownHeld = own == holders.end() ? 0 : own->second.held;
  const Holder* chosen = nullptr;
  for (const auto& [holderAddress, h] : holders) {
    if (h.oldest == 0 || holderAddress == address) continue;
    // The most held wins; between equals, the longer-connected victim.
    if (chosen == nullptr || h.held > chosen->held ||
        (h.held == chosen->held && h.oldestAge > chosen->oldestAge)) {
      chosen = &h;
    }
  }
  if (chosen == nullptr || chosen->held < ownHeld + 2 || chosen->oldestAge < grace) return 0;
  return chosen->oldest;
}

// --- FailureThrottle ---

void FailureThrottle::Forget(Record& r, Tick now) const {
  const Tick elapsed = TicksBetween(r.forgottenAt, now);
  const Tick steps = elapsed / policy_.forgetEvery;
  if (steps == 0) return;
  r.failures = steps >= static_cast<Tick>(r.failures) ? 0 : r.failures - static_cast<int>(steps);
  r.forgottenAt = static_cast<Tick>(r.forgottenAt + steps * policy_.forgetEvery);
}

bool FailureThrottle::Blocked(const std::string& key, Tick now) const {
  const auto it = records_.find(key);
  if (it == records_.end() || it->second.delay == 0) return false;
  return TicksBetween(it->second.lastFailure, now) < it->second.delay;
}

int FailureThrottle::Failures(const std::string& key) const {
  const auto it = records_.find(key);
  return it == records_.end() ? 0 : it->second.failures;
}

void FailureThrottle::Failed(const std::string& key, Tick now) {
  auto it = records_.find(key);
  if (it == records_.end()) {
    if (records_.size() >= kMaxKeys) {
      Tidy(now);
      if (records_.size() >= kMaxKeys) MakeRoom();
    }
    it = records_.emplace(key, Record{0, now, now, 0}).first;
  }
  Record& r = it->second;
  Forget(r, now);
  if (r.failures == 0) r.forgottenAt = now;  // the count starts afresh
  // Past the free failures the delay has reached its longest after a few
  // dozen doublings; counting further would only take longer to forget.
  r.failures = std::min(r.failures + 1, policy_.freeFailures + 40);
  r.lastFailure = now;
  if (r.failures < policy_.freeFailures) return;
  Tick delay = policy_.firstDelay;
  for (int extra = r.failures - policy_.freeFailures; extra > 0 && delay < policy_.longestDelay;
       --extra) {
    delay = delay > policy_.longestDelay / 2 ? policy_.longestDelay : delay * 2;
  }
  r.delay = std::min(delay, policy_.longestDelay);
}

void FailureThrottle::Tidy(Tick now) {
  for (auto it = records_.begin(); it != records_.end();) {
    Record& r = it->second;
    Forget(r, now);
    if (r.delay != 0 && TicksBetween(r.lastFailure, now) >= r.delay) r.delay = 0;
    if (r.failures == 0 && r.delay == 0) {
      it = records_.erase(it);
    } else {
      ++it;
    }
  }
}

void FailureThrottle::MakeRoom() {
  // Rare (only with thousands of failing sources at once), so a scan will
  // do. A source that failed long ago is the one least likely to matter.
  auto oldest = records_.begin();
  for (auto it = records_.begin(); it != records_.end(); ++it) {
    if (static_cast<std::int32_t>(it->second.lastFailure - oldest->second.lastFailure) < 0) {
      oldest = it;
    }
  }
  if (oldest != records_.end()) records_.erase(oldest);
}

// --- ReportLimiter ---

const std::string& ReportLimiter::OverflowKey() {
  static const std::string key = "*";
  return key;
}

int ReportLimiter::Count(const std::string& key, Tick now) {
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    const bool room = entries_.size() < kMaxKeys;
    it = entries_.find(room ? key : OverflowKey());
    if (it == entries_.end()) {
      entries_.emplace(room ? key : OverflowKey(), Entry{now, 0});
      return 1;
    }
  }
  Entry& e = it->second;
  if (TicksBetween(e.toldAt, now) >= period_) {
    const int count = e.untold + 1;
    e = Entry{now, 0};
    return count;
  }
  ++e.untold;
  return 0;
}

std::vector<std::pair<std::string, int>> ReportLimiter::Due(Tick now) {
  std::vector<std::pair<std::string, int>> due;
  for (auto it = entries_.begin(); it != entries_.end();) {
    Entry& e = it->second;
    if (TicksBetween(e.toldAt, now) < period_) {
      ++it;
    } else if (e.untold > 0) {
      due.emplace_back(it->first, e.untold);
      e = Entry{now, 0};
      ++it;
    } else {
      it = entries_.erase(it);
    }
  }
  return due;
}

}  // namespace halvenport
