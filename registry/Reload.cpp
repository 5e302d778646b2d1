// Taking up changed settings and bans while the registry runs.
#include <chrono>
#include <cstdio>

#include "registry/Registry.h"

namespace halvenport {
namespace {

// A day number (days from 30 December 1899) as an ISO date.
std::string DateOfDay(std::int32_t day) {
  using namespace std::chrono;
  const year_month_day date{sys_days{year{1899} / December / 30} + days{day}};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

std::string BanText(const BanEntry& ban) {
  return ban.Pattern + " until " + DateOfDay(ban.UnbanDay);
}

}  // namespace

void Registry::ReloadSettings(const Settings& settings) {
  credentials_ = settings.operatorCredentials;
  // New limits start the failure counts and report periods afresh; the
  // same limits keep them, so a reload is no way around a throttle.
  if (settings.peerLimits != limits_) SetPeerLimits(settings.peerLimits);
}

std::vector<std::string> Registry::ReloadBans() {
  // Read first: a failure leaves the list in force untouched.
  const std::vector<AccountStore::BanRow> rows = store_.LoadBans();
  BanList fresh;
  for (const AccountStore::BanRow& row : rows) {
    if (row.number < 1 || row.number > kBanCount) continue;
    fresh[row.number].Pattern = row.ipMask;
    fresh[row.number].UnbanDay = row.unbanDate;
  }

  std::vector<std::string> changes;
  for (int number = 1; number <= kBanCount; ++number) {
    const BanEntry& before = bans_[number];
    const BanEntry& after = fresh[number];
    if (before.Pattern == after.Pattern &&
        (before.Pattern.empty() || before.UnbanDay == after.UnbanDay)) {
      continue;
    }
    const std::string entry = "ban " + std::to_string(number);
    if (before.Pattern.empty()) {
      changes.push_back(entry + " added: " + BanText(after));
    } else if (after.Pattern.empty()) {
      changes.push_back(entry + " removed: " + BanText(before));
    } else {
      changes.push_back(entry + " changed: " + BanText(after) + ", was " + BanText(before));
    }
  }
  bans_ = fresh;
  return changes;
}

int Registry::ServerCount() const {
  int servers = 0;
  for (int slot = 1; slot <= kSlotCount; ++slot) {
    if (connections_[slot].InUse && connections_[slot].Mode == SlotMode::Server) ++servers;
  }
  return servers;
}

}  // namespace halvenport
