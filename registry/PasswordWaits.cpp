// Requests that wait for a password job: submitting the job, taking its
// result back, and holding and then resuming the waiting connection's input.
#include <utility>

#include "protocol/Frame.h"
#include "registry/Registry.h"

namespace halvenport {

void Registry::SubmitPassword(PasswordJob::Kind kind, std::string password, std::string storedForm,
                              PasswordWait wait) {
  const PasswordToken token = nextPasswordToken_++;
  wait.submittedAt = std::chrono::steady_clock::now();
  if (wait.slot != 0) connections_[wait.slot].WaitingFor = token;
  passwordWaits_.emplace(token, std::move(wait));
  passwords_.Submit(PasswordJob{token, kind, std::move(password), std::move(storedForm)});
}

void Registry::ForgetPasswordWait(ConnectionSlot& s) {
  const PasswordToken token = std::exchange(s.WaitingFor, 0);
  if (token == 0 || token == kParkedLogin) return;
  const auto it = passwordWaits_.find(token);
  if (it == passwordWaits_.end()) return;
  if (it->second.request == PasswordWait::Request::SetPassword) {
    it->second.slot = 0;
  } else {
    passwordWaits_.erase(it);
  }
}

bool Registry::PasswordWritePending(Bookmark bookmark) const {
  for (const auto& [token, wait] : passwordWaits_) {
    if (wait.request == PasswordWait::Request::SetPassword && wait.bookmark == bookmark) {
      return true;
    }
  }
  return false;
}

void Registry::PasswordJobDone(const PasswordJobResult& result) {
  const auto it = passwordWaits_.find(result.token);
  if (it == passwordWaits_.end()) {
    // Its connection went; logins that waited behind it may go on now.
    return WakeParkedLogins();
  }
  PasswordWait wait = std::move(it->second);
  passwordWaits_.erase(it);
  const int slot = wait.slot;
  if (slot != 0) connections_[slot].WaitingFor = 0;  // a drop would have forgotten the wait

  try {
    if (result.failed) {
      // The password library failed (out of memory): as a store failure in
      // the middle of the request.
      throw StoreError(kErrorPasswordHash, result.failure);
    }
    switch (wait.request) {
      case PasswordWait::Request::CreateAccount:
        FinishCreateAccount(wait, result);
        break;
      case PasswordWait::Request::Login:
        FinishLogin(wait, result);
        break;
      case PasswordWait::Request::OperatorLogin:
        FinishOperatorLogin(wait, result);
        break;
      case PasswordWait::Request::SetPassword:
        FinishSetPassword(wait, result);
        break;
    }
  } catch (const StoreError&) {
    store_.CancelUpdate();
    if (slot != 0) DropConnection(slot, DropReason::StoreFailure);
  }

  // The request is done with: the frames held behind it are handled now,
  // in order, until one of them waits in its turn. Logins that waited for
  // this check may go on too.
  if (slot != 0 && connections_[slot].InUse && connections_[slot].WaitingFor == 0) {
    ResumeInput(slot);
  }
  WakeParkedLogins();
}

void Registry::ResumeInput(int slot) {
  ConnectionSlot& s = connections_[slot];
  const std::string held = std::move(s.InputBuffer);
  s.InputBuffer.clear();
  HandleFrames(slot, held);
}

void Registry::ParkLogin(int slot, std::uint8_t code, std::string_view payload) {
  ConnectionSlot& s = connections_[slot];
  s.WaitingFor = kParkedLogin;
  // It has asked to log in, and its answer is on its way: not to be evicted.
  history_[slot].loginRequested = true;
  // Nothing is held while a frame is handled; the rest of the input goes
  // behind this one (HandleFrames).
  s.InputBuffer = Frame(code, payload);
}

void Registry::WakeParkedLogins() {
  for (int slot = 1; slot <= kSlotCount; ++slot) {
    ConnectionSlot& s = connections_[slot];
    if (!s.InUse || s.WaitingFor != kParkedLogin) continue;
    s.WaitingFor = 0;
    ResumeInput(slot);
  }
}

}  // namespace halvenport
