// Feeds arbitrary event streams into the registry, with sockets in memory
// and a clock the input moves, and checks the connection table's
// invariants after every event.
//
// Input: the first byte picks the edition; then a sequence of operations,
// each an operation byte and its arguments (see RunOperation).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "accounts/AccountStore.h"
#include "passwords/PasswordHash.h"
#include "registry/Registry.h"
#include "testsupport/FakePasswordWork.h"
#include "testsupport/FakeSocketLayer.h"

namespace halvenport {
namespace {

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool Empty() const { return at_ >= size_; }
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::string Bytes(std::size_t n) {
    n = std::min(n, size_ - at_);
    std::string out(reinterpret_cast<const char*>(data_ + at_), n);
    at_ += n;
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

[[noreturn]] void Fail(const char* what, int slot) {
  std::fprintf(stderr, "invariant broken at slot %d: %s\n", slot, what);
  std::abort();
}

void CheckInvariants(const Registry& registry) {
  int inUse = 0;
  for (int slot = 1; slot <= kSlotCount; ++slot) {
    const ConnectionSlot& s = registry.Slot(slot);
    if (s.InUse) ++inUse;
    if (!s.InUse) {
      if (s.Mode != SlotMode::New) Fail("a free slot is not in mode New", slot);
      if (!s.User.empty() || !s.Name.empty() || !s.InputBuffer.empty())
        Fail("a free slot keeps User, Name or InputBuffer", slot);
      if (!s.Output.empty()) Fail("a free slot keeps queued output", slot);
      if (s.Socket != kInvalidSocket) Fail("a free slot holds a socket", slot);
    }
    if (s.Mode == SlotMode::Server && (!s.InUse || s.User.empty()))
      Fail("a server slot without a user name", slot);
    if (s.Mode == SlotMode::Operator && (!s.InUse || !s.User.empty()))
      Fail("an operator slot with a user name", slot);
    if (s.WaitingFor == 0 && s.InputBuffer.size() > 512)
      Fail("InputBuffer holds more than one incomplete frame", slot);
    if (s.InputBuffer.size() > kHeldInputLimit) Fail("held input beyond the limit", slot);
    if (s.WaitingFor != 0 && !s.InUse) Fail("a free slot waits for a password job", slot);
    if (s.Output.size() > kOutputLimit) Fail("queued output beyond the limit", slot);
  }
  if (inUse != registry.ConnectedCount()) Fail("ConnectedCount differs from the slots in use", 0);
}

// The registry never closes a socket twice, and never sends to or reads
// from one it has closed.
void CheckSocketUse(const test::FakeSocketLayer& sockets) {
  if (sockets.doubleCloses != 0) Fail("a socket was closed twice", 0);
  if (sockets.sendsOnClosed != 0) Fail("a send on a closed socket", 0);
  if (sockets.receivesOnClosed != 0) Fail("a receive on a closed socket", 0);
}

const char* const kAddresses[] = {"198.51.100.7", "127.0.0.1", "203.0.113.9", "10.0.0.1"};

const OperatorCredentials& Credentials() {
  static const OperatorCredentials credentials("OP", HashPassword("PW", PasswordCost::Minimal()));
  return credentials;
}

// Slots are picked from the first few most of the time, so that streams
// meet the same connections again.
int PickSlot(Input& in) {
  const std::uint8_t b = in.Byte();
  return b < 224 ? (b % 8) + 1 : (b % kSlotCount) + 1;
}

// Password jobs finish after every operation unless the input holds them;
// while held, one finishes (in any order) when the input says.
struct PasswordJobs {
  test::FakePasswordWork work;
  bool held = false;
};

void RunOperation(Input& in, Registry& registry, test::FakeSocketLayer& sockets,
                  test::FakeClock& clock, PasswordJobs& jobs) {
  switch (in.Byte() % 11) {
    case 0:  // a connection arrives
      sockets.QueueAccept(kAddresses[in.Byte() % 4]);
      registry.AdmitConnection();
      break;
    case 1: {  // bytes arrive on a slot
      const int slot = PickSlot(in);
      const std::string bytes = in.Bytes(in.Byte());
      if (registry.Slot(slot).InUse) sockets.Script(registry.Slot(slot).Socket, bytes);
      registry.ReadEvent(slot);
      break;
    }
    case 2:  // the peer closes
      registry.CloseEvent(PickSlot(in));
      break;
    case 3: {  // time passes, then a timer tick
      const Tick step = static_cast<Tick>((in.Byte() << 8) | in.Byte()) * 4u;
      clock.Advance(step);
      registry.LivenessSweep();
      break;
    }
    case 4:  // the socket becomes writable
      registry.WritableEvent(PickSlot(in));
      break;
    case 5: {  // the sockets' buffers fill or drain
      static const std::optional<std::size_t> kLimits[] = {std::nullopt, 0, 1, 7, 600};
      sockets.LimitEverySend(kLimits[in.Byte() % 5]);
      break;
    }
    case 6:  // the operator toggles Allow New Accounts
      registry.Console().SetAllowNewAccounts(!registry.Console().AllowNewAccounts());
      break;
    case 7:  // a slot is dropped from elsewhere (console, liveness)
      registry.DropConnection(PickSlot(in), DropReason::Console);
      break;
    case 8:  // a burst of connections, to reach a full table
      for (int i = in.Byte(); i >= 0; --i) {
        sockets.QueueAccept(kAddresses[0]);
        registry.AdmitConnection();
      }
      break;
    case 9:  // password jobs start or stop finishing at once
      jobs.held = !jobs.held;
      break;
    case 10: {  // one password job finishes, or fails
      const std::uint8_t pick = in.Byte();
      if (jobs.work.WaitingCount() == 0) break;
      const std::size_t index = pick % jobs.work.WaitingCount();
      if (pick >= 240) {
        jobs.work.Fail(registry, index);
      } else {
        jobs.work.Finish(registry, index);
      }
      break;
    }
  }
  if (!jobs.held) jobs.work.FinishAll(registry);
}

}  // namespace
}  // namespace halvenport

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace halvenport;
  Input in(data, size);
  const RegistryEdition edition =
      (in.Byte() & 1) != 0 ? RegistryEdition::Halvenport : RegistryEdition::Halvenport1;
  test::FakeSocketLayer sockets;
  test::FakeClock clock(static_cast<Tick>(0xFFFFFFFFu - 40000u));  // wraps during the run
  // One store for the whole run, emptied before each input: opening a
  // store costs far more than running most inputs.
  static const std::unique_ptr<AccountStore> store =
      AccountStore::OpenInMemory(PasswordCost::Minimal());
  store->CancelUpdate();
  for (store->MoveFirst(); !store->IsEOF(); store->MoveNext()) store->Delete();
  PasswordJobs jobs;
  Registry registry(edition, sockets, clock, *store, jobs.work, Credentials(), clock.Now());
  int operations = 0;
  while (!in.Empty() && operations++ < 2000) {
    RunOperation(in, registry, sockets, clock, jobs);
    CheckInvariants(registry);
    CheckSocketUse(sockets);
  }
  registry.DropAllConnections();
  CheckInvariants(registry);
  if (registry.ConnectedCount() != 0) std::abort();
  // Results that come after shutdown began change nothing.
  jobs.work.FinishAll(registry);
  if (registry.PasswordJobsWaiting() != 0 || store->HasPending()) std::abort();
  return 0;
}
