// Counts of what the registry's activity events tell, for the metrics of
// the HTTP side: a second activity sink beside the log. It lives on the
// registry's thread; the figures leave it only as copies (ActivityCounts)
// inside a published status snapshot.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>

#include "registry/Activity.h"

namespace halvenport {

inline constexpr std::size_t kDropReasonCount = 12;
inline constexpr std::size_t kRefusalReasonCount = 3;
inline constexpr std::size_t kLoginOutcomeCount = 9;
inline constexpr std::size_t kPasswordCheckCount = 2;
inline constexpr std::size_t kLoginKindCount = 2;

// Upper bounds of the password-check histogram, in microseconds. The
// production hash takes some 30 to 60 ms; the ends catch a test cost and a
// machine under heavy load.
inline constexpr std::array<std::int64_t, 10> kPasswordCheckBounds = {
    1000, 2500, 5000, 10000, 25000, 50000, 100000, 250000, 500000, 1000000};

struct PasswordCheckHistogram {
  // buckets[i] counts checks of at most kPasswordCheckBounds[i]; those
  // above the last bound are in `count` only.
  std::array<std::uint64_t, kPasswordCheckBounds.size()> buckets{};
  std::uint64_t count = 0;
  std::int64_t sumMicroseconds = 0;
  bool operator==(const PasswordCheckHistogram&) const = default;
};

// The start-up maintenance of the account store, as it went.
struct StoreFigures {
  bool known = false;  // StoreOpened was told
  std::int64_t openMicroseconds = 0;
  bool recoveredLoneTemp = false;
  bool damaged = false;
  long rowsRecovered = 0;
  bool operator==(const StoreFigures&) const = default;
};

struct ActivityCounts {
  std::uint64_t accesses = 0;  // connections admitted
  std::uint64_t lists = 0;     // ListServers answered with a page
  std::array<std::uint64_t, kRefusalReasonCount> refusals{};
  std::array<std::uint64_t, kDropReasonCount> drops{};
  std::array<std::uint64_t, kLoginOutcomeCount> logins{};            // Login
  std::array<std::uint64_t, kLoginOutcomeCount> accountCreations{};  // CreateAccount
  std::array<std::uint64_t, kLoginOutcomeCount> operatorLogins{};
  // Logins refused unchecked by the throttle, by LoginKind. These are told
  // in batches (at most one telling per address and report period), so
  // the figure may trail the refusals by up to one period.
  std::array<std::uint64_t, kLoginKindCount> throttledLogins{};
  std::array<PasswordCheckHistogram, kPasswordCheckCount> passwordChecks{};
  StoreFigures store;
  bool operator==(const ActivityCounts&) const = default;
};

class ActivityCounters final : public ActivitySink {
 public:
  const ActivityCounts& Counts() const { return counts_; }

  void ConnectionRefused(std::string_view address, RefusalReason reason) override;
  void ConnectionAdmitted(int slot, std::string_view address) override;
  void AccountCreation(int slot, std::string_view address, std::string_view user,
                       LoginOutcome outcome) override;
  void Login(int slot, std::string_view address, std::string_view user,
             LoginOutcome outcome) override;
  void OperatorLogin(int slot, std::string_view address, LoginOutcome outcome) override;
  void ListServed(int slot) override;
  void Dropped(int slot, std::string_view address, std::string_view user,
               DropReason reason) override;
  void LoginsThrottled(std::string_view address, LoginKind kind, int count) override;
  void PasswordChecked(PasswordCheck check, std::chrono::microseconds took) override;
  void StoreOpened(const MaintenanceReport& report, std::chrono::microseconds took) override;

 private:
  ActivityCounts counts_;
};

}  // namespace halvenport
