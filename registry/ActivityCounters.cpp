/*
 * Turns activity events into running totals, all kept in one struct, counts_. Events that carry an
 * outcome or a reason go through Count, which takes the enumerator's value as an array index;
 * admissions and served lists are plain counters, and password checks fill a histogram. Nothing
 * here takes a lock, so the events and the reading of the totals belong on one thread.
 */
#include "registry/ActivityCounters.h"

namespace halvenport {
namespace {

// Each check names the last enumerator of its enum: InputOverflow is 11, so 12 counters. A new
// last enumerator has to be named here too, with its count raised.
static_assert(static_cast<std::size_t>(DropReason::InputOverflow) + 1 == kDropReasonCount);
static_assert(static_cast<std::size_t>(RefusalReason::NotWatched) + 1 == kRefusalReasonCount);
static_assert(static_cast<std::size_t>(LoginOutcome::NotConfigured) + 1 == kLoginOutcomeCount);
static_assert(static_cast<std::size_t>(PasswordCheck::Operator) + 1 == kPasswordCheckCount);
static_assert(static_cast<std::size_t>(LoginKind::OperatorLogin) + 1 == kLoginKindCount);

template <typename Enum, std::size_t N>
void Count(std::array<std::uint64_t, N>& counts, Enum value) {
  const auto index = static_cast<std::size_t>(value);
  if (index < N) ++counts[index];
}

}  // namespace

void ActivityCounters::ConnectionRefused(std::string_view, RefusalReason reason) {
  Count(counts_.refusals, reason);
}

void ActivityCounters::ConnectionAdmitted(int, std::string_view) { ++counts_.accesses; }

void ActivityCounters::AccountCreation(int, std::string_view, std::string_view,
                                       LoginOutcome outcome) {
  Count(counts_.accountCreations, outcome);
}

void ActivityCounters::Login(int, std::string_view, std::string_view, LoginOutcome outcome) {
  Count(counts_.logins, outcome);
}

void ActivityCounters::OperatorLogin(int, std::string_view, LoginOutcome outcome) {
  Count(counts_.operatorLogins, outcome);
}

void ActivityCounters::ListServed(int) { ++counts_.lists; }

void ActivityCounters::Dropped(int, std::string_view, std::string_view, DropReason reason) {
  Count(counts_.drops, reason);
}

void ActivityCounters::LoginsThrottled(std::string_view, LoginKind kind, int count) {
  const auto index = static_cast<std::size_t>(kind);
  // The count is a batch, and a negative one would wrap to a huge figure in the unsigned cast.
  if (index < kLoginKindCount && count > 0)
    counts_.throttledLogins[index] += static_cast<std::uint64_t>(count);
}

void ActivityCounters::PasswordChecked(PasswordCheck check, std::chrono::microseconds took) {
  const auto index = static_cast<std::size_t>(check);
  if (index >= kPasswordCheckCount) return;
  PasswordCheckHistogram& histogram = counts_.passwordChecks[index];
  const std::int64_t micros = took.count();
  // The buckets are cumulative: a check of 30000 microseconds raises the five for 50000 up to
  // 1000000, while one of 2000000 raises none and shows only in count and the sum.
  for (std::size_t i = 0; i < kPasswordCheckBounds.size(); ++i) {
    if (micros <= kPasswordCheckBounds[i]) ++histogram.buckets[i];
  }
  ++histogram.count;
  histogram.sumMicroseconds += micros;
}

void ActivityCounters::StoreOpened(const MaintenanceReport& report,
                                   std::chrono::microseconds took) {
  counts_.store.known = true;
  counts_.store.openMicroseconds = took.count();
  counts_.store.recoveredLoneTemp = report.recoveredLoneTemp;
  counts_.store.damaged = report.damaged;
  counts_.store.rowsRecovered = report.rowsRecovered;
}

}  // namespace halvenport
