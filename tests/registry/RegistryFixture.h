// Test doubles and the fixture shared by the registry's unit tests.
//
// The registry is driven exactly as the event loop drives it: AdmitConnection
// for an accept, ReadEvent with bytes scripted on a fake socket, CloseEvent,
// WritableEvent, LivenessSweep with a clock the test moves by hand, and
// PasswordJobDone as password jobs finish. What the registry sends is read
// back from each fake socket's "wire".
//
// Password jobs finish after every Deliver, oldest first, as if each took
// no time; a test of what happens while a job runs holds them
// (HoldPasswordJobs) and finishes each itself (Passwords()).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accounts/AccountStore.h"
#include "passwords/PasswordHash.h"
#include "registry/ConsoleView.h"
#include "registry/Registry.h"
#include "registry/RegistryEdition.h"
#include "registry/SocketLayer.h"
#include "registry/TickClock.h"
#include "testsupport/AccountRows.h"
#include "testsupport/FakePasswordWork.h"
#include "testsupport/FakeSocketLayer.h"
#include "testsupport/WireBytes.h"

namespace halvenport::test {

using namespace std::string_literals;

// The fixed frames of the catalogue, spelled out byte by byte.
inline const std::string kRegistryFull = Bytes({0x00, 0x02, 0x00, 0x04});
inline const std::string kNameTaken = Bytes({0x00, 0x01, 0x01});
inline const std::string kAlreadyOnline = Bytes({0x00, 0x01, 0x02});
inline const std::string kRefused = Bytes({0x00, 0x01, 0x03});
inline const std::string kOperatorAccepted = Bytes({0x00, 0x01, 0x05});
inline const std::string kListEnd = Bytes({0x00, 0x02, 0xFF, 0x04});
inline const std::string kPing = Bytes({0x00, 0x02, 0xFF, 0xFF});
inline const std::string kKeepAlive = Bytes({0x00, 0x01, 0xFF});
inline std::string ListMore(int next) { return Bytes({0x00, 0x03, 0xFF, 0x03, next}); }
inline std::string LoginAccepted(std::string_view name, std::string_view description) {
  return F(0, Nul({name, description}));
}
inline std::string ServerGone(std::string_view user) { return F(6, user); }
inline std::string ServerMessage(std::string_view text) { return F(4, text); }

// What a ServerEntry of a game server looks like in the given edition.
struct EntryFields {
  std::string user;
  std::string address;
  int players = 0;
  std::string name;
  bool official = false;
  std::string description;
  std::string updateUrl;
  std::uint8_t aux = 0;
};

inline std::string ExpectedEntry(RegistryEdition edition, const EntryFields& e) {
  std::string out(1, '\x04');
  out += e.user + '\0' + e.address + '\0' + "[" + std::to_string(e.players) + "] " + e.name + '\0' +
         (e.official ? "Official Server: " : "Unofficial Server: ") + e.description + '\0' +
         e.updateUrl;
  if (edition == RegistryEdition::Halvenport1) {
    out.push_back('\0');
    out.push_back(static_cast<char>(e.aux));
  }
  return out;
}

inline std::string Framed(std::string_view message) {
  std::string out;
  out.push_back(static_cast<char>((message.size() >> 8) & 0xFF));
  out.push_back(static_cast<char>(message.size() & 0xFF));
  out.append(message);
  return out;
}

// Printable form of bytes for failure messages.
inline std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

class RecordingConsole final : public ConsoleView {
 public:
  void SetCaption(const std::string& caption) override { captions.push_back(caption); }
  void SetStatus(const std::string& text) override { statuses.push_back(text); }
  void AppendServer(const std::string& user) override { servers.push_back(user); }
  void RemoveServer(const std::string& user) override {
    removals.push_back(user);
    auto it = std::find(servers.begin(), servers.end(), user);
    if (it != servers.end()) servers.erase(it);
  }
  bool AllowNewAccounts() const override { return allow; }
  void SetAllowNewAccounts(bool value) override { allow = value; }

  std::string Caption() const { return captions.empty() ? std::string() : captions.back(); }
  std::string Status() const { return statuses.empty() ? std::string() : statuses.back(); }

  std::vector<std::string> captions;
  std::vector<std::string> statuses;
  std::vector<std::string> servers;   // lstServers, in order
  std::vector<std::string> removals;  // every RemoveServer call
  bool allow = false;
};

// ---------------------------------------------------------------------------
// The harness: a registry with fakes, and helpers that speak for its peers.

constexpr Tick kDefaultStart = 1000000;
inline const std::string kOperatorUser = "ADMIN";
inline const std::string kOperatorPassword = "SECRET";
constexpr std::int32_t kToday = 45000;  // a day number for the ban tests

inline std::string CaptionFor(int count) {
  return std::string(kRegistryTitle) + " [" + std::to_string(count) + "]";
}

inline const std::string& OperatorHash() {
  static const std::string hash = HashPassword(kOperatorPassword, PasswordCost::Minimal());
  return hash;
}

class RegistryHarness {
 public:
  explicit RegistryHarness(RegistryEdition edition, Tick start = kDefaultStart)
      : edition_(edition) {
    Rebuild(start, AccountStore::OpenInMemory(PasswordCost::Minimal()));
  }
  virtual ~RegistryHarness() = default;

  // A fresh registry, started at `start`, on `store` (a fresh in-memory one
  // when null). Fakes and counters start again too.
  void Rebuild(Tick start, std::unique_ptr<AccountStore> store = nullptr,
               std::optional<OperatorCredentials> credentials = std::nullopt) {
    registry_.reset();
    store_ = store ? std::move(store) : AccountStore::OpenInMemory(PasswordCost::Minimal());
    sockets_ = std::make_unique<FakeSocketLayer>();
    clock_ = std::make_unique<FakeClock>(start);
    console_ = std::make_unique<RecordingConsole>();
    passwords_ = std::make_unique<FakePasswordWork>();
    holdPasswordJobs_ = false;
    socketOfSlot_.clear();
    registry_ = std::make_unique<Registry>(
        edition_, *sockets_, *clock_, *store_, *passwords_,
        credentials ? *credentials : OperatorCredentials(kOperatorUser, OperatorHash()),
        clock_->Now());
    registry_->AttachConsole(console_.get());
    registry_->SetCalendar([this] { return today_; });
  }

  RegistryEdition Edition() const { return edition_; }
  bool First() const { return edition_ == RegistryEdition::Halvenport1; }
  Registry& R() { return *registry_; }
  FakeSocketLayer& Net() { return *sockets_; }
  FakeClock& Clock() { return *clock_; }
  RecordingConsole& Console() { return *console_; }
  AccountStore& Store() { return *store_; }
  FakePasswordWork& Passwords() { return *passwords_; }
  void SetToday(std::int32_t day) { today_ = day; }
  // From now on password jobs wait until the test finishes them (or, with
  // false, finish after every Deliver again).
  void HoldPasswordJobs(bool hold = true) { holdPasswordJobs_ = hold; }
  // Finishes the waiting password job at `index` (oldest first).
  void FinishPasswordJob(std::size_t index = 0) { Passwords().Finish(R(), index); }
  void FinishPasswordJobs() { Passwords().FinishAll(R()); }

  // --- Peers ---

  // A peer connects from `address`; the slot it was admitted into, or 0.
  int Connect(const std::string& address = "192.0.2.10") {
    Net().QueueAccept(address);
    R().AdmitConnection();
    const SocketHandle handle = Net().LastAccepted();
    for (int slot = 1; slot <= kSlotCount; ++slot) {
      const ConnectionSlot& s = R().Slot(slot);
      if (s.InUse && s.Socket == handle && handle != kInvalidSocket) {
        socketOfSlot_[slot] = handle;
        return slot;
      }
    }
    return 0;
  }

  // The socket of the connection last admitted into `slot`, even after it
  // was dropped.
  SocketHandle SocketOf(int slot) const {
    auto it = socketOfSlot_.find(slot);
    return it == socketOfSlot_.end() ? kInvalidSocket : it->second;
  }
  FakeSocketLayer::Socket& SocketState(int slot) { return Net().At(SocketOf(slot)); }

  // One read event on `slot` that brings `bytes`; then, unless they are
  // held, every password job finishes.
  void Deliver(int slot, std::string bytes) {
    Net().Script(SocketOf(slot), std::move(bytes));
    R().ReadEvent(slot);
    if (!holdPasswordJobs_) FinishPasswordJobs();
  }
  // One read event that brings nothing.
  void ReadNothing(int slot) {
    R().ReadEvent(slot);
    if (!holdPasswordJobs_) FinishPasswordJobs();
  }

  // What the registry sent to the connection of `slot` since the last call.
  std::string Wire(int slot) {
    FakeSocketLayer::Socket& s = SocketState(slot);
    return std::exchange(s.wire, std::string());
  }
  bool Closed(int slot) { return SocketState(slot).closed; }
  bool Open(int slot) { return R().Slot(slot).InUse && !Closed(slot); }

  // --- Accounts ---

  // A row written straight into the store, as the account editor would.
  void AddAccount(const std::string& user, const std::string& password,
                  const std::string& name = "<untitled>", const std::string& description = "",
                  std::uint8_t official = 0, const std::string& updateUrl = "") {
    ASSERT_TRUE(AddAccountRow(Store(), user, password, name, description, official, updateUrl))
        << user;
  }

  bool HasAccount(const std::string& user) { return HasAccountRow(Store(), user); }
  std::string RowText(const std::string& user, TextColumn column) {
    Store().SeekUser(user);
    if (Store().NoMatch()) return "<no row>";
    return Store().GetField(column);
  }
  int RowOfficial(const std::string& user) {
    Store().SeekUser(user);
    if (Store().NoMatch()) return -1;
    return Store().GetField(ByteColumn::Official);
  }
  bool PasswordIs(const std::string& user, const std::string& candidate) {
    Store().SeekUser(user);
    return !Store().NoMatch() && Store().CheckPassword(candidate);
  }

  // The payload of CreateAccount or Login: user, NUL, password, and in the
  // first edition an optional NUL and AuxByte field.
  static std::string Credentials(const std::string& user, const std::string& password) {
    return Nul({user, password});
  }

  // A game server creates its account (registration opened for it) and is
  // logged in; the slot, with its wire cleared.
  int LoginServer(const std::string& user, const std::string& password = "secret",
                  const std::string& address = "192.0.2.10") {
    const bool wasAllowed = Console().allow;
    Console().allow = true;
    const int slot = Connect(address);
    EXPECT_NE(slot, 0);
    if (slot == 0) return 0;
    Deliver(slot, F(0, Credentials(user, password)));
    Console().allow = wasAllowed;
    EXPECT_EQ(Hex(Wire(slot)), Hex(LoginAccepted("<untitled>", ""))) << "CreateAccount " << user;
    EXPECT_EQ(R().Slot(slot).Mode, SlotMode::Server);
    return slot;
  }

  // A game server logs in to an existing account; the slot, wire cleared.
  int LoginExisting(const std::string& user, const std::string& password = "secret",
                    const std::string& address = "192.0.2.10") {
    const int slot = Connect(address);
    EXPECT_NE(slot, 0);
    if (slot == 0) return 0;
    Deliver(slot, F(1, Credentials(user, password)));
    EXPECT_EQ(R().Slot(slot).Mode, SlotMode::Server) << "Login " << user;
    Wire(slot);
    return slot;
  }

  // A remote operator logs in; the slot, wire cleared.
  int LoginOperator(const std::string& address = "192.0.2.200") {
    const int slot = Connect(address);
    EXPECT_NE(slot, 0);
    if (slot == 0) return 0;
    Deliver(slot, F(2, Nul({kOperatorUser, kOperatorPassword})));
    EXPECT_EQ(Hex(Wire(slot)), Hex(kOperatorAccepted));
    EXPECT_EQ(R().Slot(slot).Mode, SlotMode::Operator);
    return slot;
  }

  // Fills every free slot with a new connection.
  void FillTable() {
    while (R().FindFreeSlot() != 0) ASSERT_NE(Connect(), 0);
  }

  // --- Time ---

  // Lets `ms` pass in steps of the 10 ms timer, sweeping after each step.
  void RunFor(Tick ms, Tick step = 10) {
    for (Tick done = 0; done < ms;) {
      const Tick d = std::min(step, ms - done);
      Clock().Advance(d);
      done += d;
      R().LivenessSweep();
    }
  }

  // --- Invariants, checked at the end of every test ---
  void ExpectInvariants() {
    int inUse = 0;
    for (int slot = 1; slot <= kSlotCount; ++slot) {
      const ConnectionSlot& s = R().Slot(slot);
      SCOPED_TRACE("slot " + std::to_string(slot));
      if (s.InUse) {
        ++inUse;
        EXPECT_NE(s.Socket, kInvalidSocket);
        if (Net().Has(s.Socket)) {
          EXPECT_FALSE(Net().At(s.Socket).closed);
        }
      } else {
        EXPECT_EQ(s.Mode, SlotMode::New);
        EXPECT_TRUE(s.User.empty());
        EXPECT_TRUE(s.Name.empty());
        EXPECT_TRUE(s.InputBuffer.empty());
        EXPECT_TRUE(s.Output.empty());
        EXPECT_EQ(s.Socket, kInvalidSocket);
      }
      if (s.Mode == SlotMode::Server) {
        EXPECT_FALSE(s.User.empty());
      }
      if (s.Mode == SlotMode::Operator) {
        EXPECT_TRUE(s.User.empty());
      }
      if (s.WaitingFor == 0) {
        EXPECT_LE(s.InputBuffer.size(), 512u);
      } else {
        EXPECT_TRUE(s.InUse) << "a free slot waits for a password job";
        EXPECT_LE(s.InputBuffer.size(), kHeldInputLimit);
      }
    }
    EXPECT_EQ(R().ConnectedCount(), inUse);
    if (!Console().captions.empty()) {
      EXPECT_EQ(Console().Caption(), CaptionFor(inUse));
    }
    EXPECT_FALSE(Store().HasPending()) << "a pending row was left behind";
    EXPECT_EQ(Net().doubleCloses, 0) << "a socket was closed twice";
    EXPECT_EQ(Net().sendsOnClosed, 0) << "a send on a closed socket";
    EXPECT_EQ(Net().receivesOnClosed, 0) << "a receive on a closed socket";
    EXPECT_EQ(Net().callsOnUnknown, 0) << "a call with a socket never accepted";
  }

 private:
  RegistryEdition edition_;
  std::unique_ptr<AccountStore> store_;
  std::unique_ptr<FakeSocketLayer> sockets_;
  std::unique_ptr<FakeClock> clock_;
  std::unique_ptr<RecordingConsole> console_;
  std::unique_ptr<FakePasswordWork> passwords_;
  bool holdPasswordJobs_ = false;
  std::unique_ptr<Registry> registry_;
  std::map<int, SocketHandle> socketOfSlot_;
  std::int32_t today_ = kToday;
};

// Cases whose behaviour both editions share run once for each.
class EditionTest : public ::testing::TestWithParam<RegistryEdition>, public RegistryHarness {
 protected:
  EditionTest() : RegistryHarness(GetParam()) {}
  void TearDown() override { ExpectInvariants(); }
};

// Cases of one edition only.
class FirstEditionTest : public ::testing::Test, public RegistryHarness {
 protected:
  FirstEditionTest() : RegistryHarness(RegistryEdition::Halvenport1) {}
  void TearDown() override { ExpectInvariants(); }
};

class SecondEditionTest : public ::testing::Test, public RegistryHarness {
 protected:
  SecondEditionTest() : RegistryHarness(RegistryEdition::Halvenport) {}
  void TearDown() override { ExpectInvariants(); }
};

inline std::string EditionParamName(const ::testing::TestParamInfo<RegistryEdition>& info) {
  return EditionName(info.param);
}

#define HALVENPORT_BOTH_EDITIONS(Suite)                                                  \
  INSTANTIATE_TEST_SUITE_P(Editions, Suite,                                              \
                           ::testing::Values(::halvenport::RegistryEdition::Halvenport1, \
                                             ::halvenport::RegistryEdition::Halvenport), \
                           ::halvenport::test::EditionParamName)

}  // namespace halvenport::test
