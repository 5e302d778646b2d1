// The registry's side of its defences against hostile peers: the limits
// read at start, the login throttle, and the rate-limited telling of what
// the defences did. The state itself is in PeerDefence.
#include "protocol/Messages.h"
#include "registry/Registry.h"
#include "text/Text1252.h"

namespace halvenport {
namespace {

// A game server's failures count against its address and, apart, against
// the account it names from that address: one server with an outdated
// password is held back on its own account without locking out the other
// servers of its hosting provider.
std::string AccountKey(std::string_view address, std::string_view user) {
  std::string key(address);
  key.push_back('\0');
  key += UpperCase1252(user);
  return key;
}

constexpr Tick kTidyEvery = 1000;

}  // namespace

void Registry::SetPeerLimits(const PeerLimits& limits) {
  limits_ = limits;
  const FailureThrottle::Policy perAccount{limits.freeFailures, limits.firstDelay,
                                           limits.longestDelay, limits.forgetOneFailureEvery};
  FailureThrottle::Policy perAddress = perAccount;
  perAddress.freeFailures = limits.freeFailuresPerAddress;
  operatorLogins_ = FailureThrottle(perAccount);
  loginAccounts_ = FailureThrottle(perAccount);
  loginAddresses_ = FailureThrottle(perAddress);
  for (ReportLimiter& limiter : reports_) limiter.SetPeriod(limits.reportPeriod);
}

bool Registry::LoginThrottled(int slot, LoginKind kind, std::string_view user) {
  const std::string& address = connections_[slot].Address;
  if (limits_.loginThrottle) {
    const Tick now = clock_.Now();
    const bool blocked = kind == LoginKind::OperatorLogin
                             ? operatorLogins_.Blocked(address, now)
                             : loginAddresses_.Blocked(address, now) ||
                                   loginAccounts_.Blocked(AccountKey(address, user), now);
    if (blocked) {
      TellDefence(
          kind == LoginKind::Login ? Defence::LoginThrottled : Defence::OperatorLoginThrottled,
          address);
      // Answered exactly as a wrong password is: what the peer receives
      // does not tell it whether its password was checked.
      if (kind == LoginKind::Login) {
        RefuseLogin(slot, fixed::Refused);
      } else {
        DropConnection(slot, DropReason::Refused);
      }
      return true;
    }
  }
  // From here on the slot waits for its answer and is not evicted.
  history_[slot].loginRequested = true;
  return false;
}

bool Registry::WaitsForEarlierChecks(int slot, LoginKind kind, std::string_view user) const {
  if (!limits_.loginThrottle) return false;
  const std::string& address = connections_[slot].Address;
  const std::string account = UpperCase1252(user);
  int fromAddress = 0;
  int forAccount = 0;
  for (const auto& [token, wait] : passwordWaits_) {
    if (wait.slot == 0 || wait.slot == slot || connections_[wait.slot].Address != address) continue;
    if (kind == LoginKind::OperatorLogin) {
      if (wait.request == PasswordWait::Request::OperatorLogin) ++fromAddress;
      continue;
    }
    if (wait.request != PasswordWait::Request::Login) continue;
    ++fromAddress;
    if (UpperCase1252(connections_[wait.slot].User) == account) ++forAccount;
  }
  if (fromAddress == 0) return false;
  if (kind == LoginKind::OperatorLogin) {
    return operatorLogins_.Failures(address) + fromAddress >= limits_.freeFailures;
  }
  return loginAddresses_.Failures(address) + fromAddress >= limits_.freeFailuresPerAddress ||
         loginAccounts_.Failures(AccountKey(address, user)) + forAccount >= limits_.freeFailures;
}

void Registry::TellLogin(int slot, std::string_view user, LoginOutcome outcome) {
  const std::string& address = connections_[slot].Address;
  NoteLoginOutcome(LoginKind::Login, address, user, outcome);
  activity_->Login(slot, address, user, outcome);
}

void Registry::TellOperatorLogin(int slot, LoginOutcome outcome) {
  const std::string& address = connections_[slot].Address;
  NoteLoginOutcome(LoginKind::OperatorLogin, address, {}, outcome);
  activity_->OperatorLogin(slot, address, outcome);
}

void Registry::NoteLoginOutcome(LoginKind kind, std::string_view address, std::string_view user,
                                LoginOutcome outcome) {
  if (!limits_.loginThrottle) return;
  const Tick now = clock_.Now();
  const std::string source(address);
  if (kind == LoginKind::OperatorLogin) {
    if (outcome == LoginOutcome::WrongUser || outcome == LoginOutcome::WrongPassword) {
      operatorLogins_.Failed(source, now);
    }
    return;
  }
  // An unknown account is a guess as much as a wrong password is, and is
  // answered the same; neither may be tried faster than the other.
  if (outcome == LoginOutcome::NoAccount || outcome == LoginOutcome::WrongPassword) {
    loginAddresses_.Failed(source, now);
    loginAccounts_.Failed(AccountKey(address, user), now);
  }
}

void Registry::TellDefence(Defence defence, const std::string& address, int count) {
  if (count == 0) count = reports_[static_cast<std::size_t>(defence)].Count(address, clock_.Now());
  if (count == 0) return;
  switch (defence) {
    case Defence::RefusedWhileFull:
      return activity_->RefusedWhileFull(address, count);
    case Defence::Evicted:
      return activity_->ConnectionsEvicted(address, count);
    case Defence::LoginThrottled:
      return activity_->LoginsThrottled(address, LoginKind::Login, count);
    case Defence::OperatorLoginThrottled:
      return activity_->LoginsThrottled(address, LoginKind::OperatorLogin, count);
  }
}

void Registry::TidyDefences() {
  const Tick now = clock_.Now();
  if (TicksBetween(lastTidy_, now) < kTidyEvery) return;
  lastTidy_ = now;
  for (std::size_t i = 0; i < reports_.size(); ++i) {
    for (const auto& [address, count] : reports_[i].Due(now)) {
      TellDefence(static_cast<Defence>(i), address, count);
    }
  }
  operatorLogins_.Tidy(now);
  loginAddresses_.Tidy(now);
  loginAccounts_.Tidy(now);
}

}  // namespace halvenport
