// The registry service: the connection table and the registry's counters,
// admission, framing and dispatch, the request handlers of the three slot
// modes, and liveness supervision.
//
// Everything runs on one thread, driven by calls: the event loop calls
// AdmitConnection, ReadEvent, CloseEvent and WritableEvent as sockets
// become ready, LivenessSweep every 10 ms, and PasswordJobDone as password
// jobs finish. Each call runs to its end before the next. The registry
// reaches the network, the clock, the account store, the password work and
// the operator window only through the interfaces it is given, so tests
// drive it with fakes and a clock they control.
//
// Password hashes run elsewhere (PasswordWork). A request that needs one
// reads what it needs from the store, submits the job and leaves its
// connection waiting: the frames that follow it are held, unhandled, until
// the result has been dealt with, so each connection's requests still take
// effect one at a time, in order. Every other connection is served
// meanwhile. A result is checked against the store as it is when the result
// comes back, before anything is written or a login accepted.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/AccountStore.h"
#include "registry/Activity.h"
#include "registry/BanList.h"
#include "registry/ConnectionTable.h"
#include "registry/ConsoleCommands.h"
#include "registry/ConsoleView.h"
#include "registry/PasswordWork.h"
#include "registry/PeerDefence.h"
#include "registry/RegistryEdition.h"
#include "registry/SocketLayer.h"
#include "registry/TickClock.h"
#include "settings/OperatorCredentials.h"
#include "settings/Settings.h"

namespace halvenport {

constexpr const char* kRegistryTitle = "The Mirevale Server Registry";
constexpr std::size_t kReceiveSize = 2048;       // bytes read per read event
constexpr std::size_t kOutputLimit = 64 * 1024;  // a peer that stops reading is dropped past this
constexpr std::size_t kListReplyLimit = 1024;
// Input held for a connection that waits for a password result; a peer
// that sends more meanwhile is dropped.
constexpr std::size_t kHeldInputLimit = 64 * 1024;
constexpr int kAccessHistorySize = 100;

// Liveness thresholds, milliseconds of silence.
constexpr Tick kPingAfter = 30000;
constexpr Tick kPingWindowEnd = 35000;
constexpr Tick kDropAfter = 60000;

class Registry final : public RegistryEvents, public ConsoleCommands {
 public:
  // `startTick` fills the access history; read it once at the very start.
  Registry(RegistryEdition edition, SocketLayer& sockets, TickClock& clock, AccountStore& store,
           PasswordWork& passwords, OperatorCredentials credentials, Tick startTick);

  // The window that shows the registry; until one is attached (and after
  // AttachConsole(nullptr)) a NullConsoleView stands in.
  void AttachConsole(ConsoleView* console);
  // Where the registry tells what happens (the activity log); nullptr
  // tells nobody.
  void AttachActivity(ActivitySink* activity);
  // Fills the ban list from the Bans table. Called once at start.
  void LoadBans();
  // Today's day number counted from 30 December 1899; the local date by
  // default. Tests replace it.
  void SetCalendar(std::function<std::int32_t()> today) { today_ = std::move(today); }
  // The defences against peers that hold slots without logging in and
  // against password guessing; PeerLimits' defaults until this is called.
  void SetPeerLimits(const PeerLimits& limits);
  const PeerLimits& Limits() const { return limits_; }

  RegistryEdition Edition() const { return edition_; }

  // --- Reload, while every connection stays ---
  // Takes the settings of a halvenport.ini read again: the operator
  // credentials apply to the next OperatorLogin, operators logged in stay;
  // changed limits apply from the next event on.
  void ReloadSettings(const Settings& settings);
  // Reads the Bans table again and puts it in place of the ban list; the
  // bans apply to the next connection admitted, and no connection is
  // dropped. Gives one text for each entry that changed (added, removed or
  // altered), in entry order. A store failure throws StoreError and leaves
  // the list as it was.
  std::vector<std::string> ReloadBans();
  // Called at the end of every liveness sweep (the registry's 10 ms tick);
  // the service manager's watchdog hangs on it.
  void SetSweepListener(std::function<void()> listener) { sweepListener_ = std::move(listener); }
  // The number of slots in mode Server.
  int ServerCount() const;

  // --- Events ---
  void AdmitConnection() override;
  void ReadEvent(int slot) override { ProcessInput(slot); }
  void CloseEvent(int slot) override { DropConnection(slot, DropReason::PeerClosed); }
  void WritableEvent(int slot) override;
  // One sweep of liveness supervision; the Timer event of ClientTimer.
  void LivenessSweep() override;
  // A password job has finished. A result nobody waits for any more (its
  // connection was dropped, or shutdown abandoned it) is discarded.
  void PasswordJobDone(const PasswordJobResult& result);
  // The password jobs still waited for (submitted, result not yet dealt with).
  std::size_t PasswordJobsWaiting() const { return passwordWaits_.size(); }

  // --- What the console asks ---
  bool SendServerMessage(std::string_view user, std::string_view text) override;
  void SendServerMessageToAll(std::string_view text) override;
  bool SendAddGod(std::string_view user, std::string_view player) override;
  bool DisconnectServer(std::string_view user) override;
  void DisconnectAccount(std::string_view user) override;
  std::optional<ServerDetails> DetailsOf(std::string_view user) const override;

  // --- The connection table ---
  ConnectionTable& Connections() { return connections_; }
  const ConnectionTable& Connections() const { return connections_; }
  ConnectionSlot& Slot(int slot) { return connections_[slot]; }
  const ConnectionSlot& Slot(int slot) const { return connections_[slot]; }
  int ConnectedCount() const { return connectedCount_; }
  // Closes and frees one slot; safe for any slot 1 to 255 at any time, and
  // does nothing for a slot not in use. A game server's leaving is told to
  // every operator and taken off the server list; `reason` goes to the
  // activity sink only.
  void DropConnection(int slot, DropReason reason);
  int FindServerSlot(std::string_view user) const { return connections_.FindServerSlot(user); }
  int FindFreeSlot() const { return connections_.FindFreeSlot(); }
  // Drops every slot in use, in slot order: the first step of shutdown.
  // Every password job still running is abandoned first: its result, when
  // it comes, is discarded, and a password it was to write is not written.
  void DropAllConnections();
  void ShowConnectedCount();

  // --- Sending: fire-and-forget for every caller ---
  // Framed bytes to a slot in use; nothing for a slot not in use.
  void SendRaw(int slot, std::string_view frames);
  // A message (code and payload) as one frame to a slot in use.
  void SendFrame(int slot, std::string_view message);
  // A message as one frame to every slot in mode Operator, in slot order.
  void SendToOperators(std::string_view message);
  // A message as one frame to every slot in mode Server, in slot order.
  void SendToServers(std::string_view message);

  // --- Statistics ---
  const std::array<Tick, kAccessHistorySize>& AccessHistory() const { return accessHistory_; }
  int AccessCount() const { return accessCount_; }
  // "Accesses/Hour = " and the figure of the access history.
  std::string AccessesPerHourText() const;

  AccountStore& Store() override { return store_; }
  ConsoleView& Console() { return *console_; }
  ActivitySink& Activity() { return *activity_; }
  BanList& Bans() { return bans_; }
  TickClock& Clock() { return clock_; }

  // The ServerEntry message (code and payload) of a slot in mode Server,
  // in this edition's layout.
  std::string ServerEntry(const ConnectionSlot& slot) const;
  // Every change of what a ListServers reply shows (a slot entering or
  // leaving mode Server, or a field of a server's entry) must call this:
  // it drops the finished replies kept for the next requests.
  void ListChanged() { ++listVersion_; }

 private:
  using Handler = void (Registry::*)(int slot, std::string_view payload);

  // A request waiting for its password job, keyed by the job's token.
  struct PasswordWait {
    enum class Request : std::uint8_t { CreateAccount, Login, OperatorLogin, SetPassword };
    Request request = Request::Login;
    // The connection that waits. A SetPassword's write outlives its
    // connection (the request was taken before the drop): 0 then.
    int slot = 0;
    std::string user;         // CreateAccount: the new account's name
    std::string password;     // CreateAccount's password, or a Login's candidate
    Bookmark bookmark = 0;    // Login: the row checked; SetPassword: the row to write
    std::string checkedForm;  // Login: the stored form the candidate was checked against
    // Login for a name without an account, or OperatorLogin with a wrong
    // user name: checked against the decoy, refused whatever the result.
    bool decoy = false;
    LoginOutcome refusal = LoginOutcome::NoAccount;  // what a decoy's refusal is told as
    std::uint8_t auxByte = 0;
    std::chrono::steady_clock::time_point submittedAt;  // of the job now running
  };

  // Framing and dispatch.
  void ProcessInput(int slot);
  // Handles the frames at the front of `buffer` and keeps what is left in
  // the slot's InputBuffer: an incomplete frame, or everything after a
  // request that now waits for a password job.
  void HandleFrames(int slot, std::string_view buffer);
  bool HandleFrame(int slot, std::uint8_t code, std::string_view payload);
  void BuildDispatchTable();
  void KeepAlive(int slot, std::string_view payload);
  void FlushOutput(int slot);
  // Sends a reply that the caller follows with DropConnection: the drop
  // then lets these bytes reach the peer before its connection ends.
  void ReplyBeforeDrop(int slot, std::string_view frames);

  // Requests from new connections.
  void CreateAccount(int slot, std::string_view payload);
  void Login(int slot, std::string_view payload);
  void OperatorLogin(int slot, std::string_view payload);
  void ListServers(int slot, std::string_view payload);
  // Sends a login refusal's fixed reply, then drops the slot.
  void RefuseLogin(int slot, std::string_view reply);
  bool CreationRefused(int slot, const std::string& user);
  // The second halves, when the password job's result is back.
  void FinishCreateAccount(PasswordWait& wait, const PasswordJobResult& result);
  void FinishLogin(PasswordWait& wait, const PasswordJobResult& result);
  void FinishOperatorLogin(PasswordWait& wait, const PasswordJobResult& result);
  void FinishSetPassword(PasswordWait& wait, const PasswordJobResult& result);

  // Password jobs. Submits a job for `wait` and, when it names a slot,
  // leaves that slot waiting for it.
  void SubmitPassword(PasswordJob::Kind kind, std::string password, std::string storedForm,
                      PasswordWait wait);
  // A wait's connection is going: its result will be discarded, except a
  // SetPassword's, whose write still happens.
  void ForgetPasswordWait(ConnectionSlot& s);
  // A SetPassword to the row `bookmark` waits for its hash.
  bool PasswordWritePending(Bookmark bookmark) const;
  // Handles the input held for `slot` (which waits no more), until a
  // request waits again.
  void ResumeInput(int slot);
  // A login request whose source has checks still running waits for them
  // when, should they all fail, the throttle would hold it back: handled
  // one at a time, it would have met their failures first. The request
  // frame goes back in front of the slot's held input.
  bool WaitsForEarlierChecks(int slot, LoginKind kind, std::string_view user) const;
  void ParkLogin(int slot, std::uint8_t code, std::string_view payload);
  // Handles again the login requests that wait for earlier checks; each
  // starts, is refused by the throttle, or waits again.
  void WakeParkedLogins();
  // Builds the ListServers reply for `start` into `reply`, reusing its
  // storage; false when no game server is online from `start` on.
  bool BuildServerList(int start, std::string& reply) const;
  // The ServerEntry frame of a slot: its size, and the frame appended.
  std::size_t ServerEntryFrameSize(const ConnectionSlot& slot) const;
  void AppendServerEntry(std::string& out, const ConnectionSlot& slot) const;

  // Operator commands.
  void KickServer(int slot, std::string_view payload);
  void MessageServer(int slot, std::string_view payload);
  void MessageAllServers(int slot, std::string_view payload);
  void NoOperation(int slot, std::string_view payload);
  void GrantGod(int slot, std::string_view payload);
  void MarkOfficial(int slot, std::string_view payload);
  void MarkUnofficial(int slot, std::string_view payload);
  void CloseRegistration(int slot, std::string_view payload);
  void OpenRegistration(int slot, std::string_view payload);
  void ClearOfficialFlags(int slot, std::string_view payload);
  void DeleteAllAccounts(int slot, std::string_view payload);
  void TellOperatorCommand(int slot, std::string_view command, std::string_view target,
                           bool carriedOut);

  // Registered-server commands.
  void SetServerInfo(int slot, std::string_view payload);
  void SetPassword(int slot, std::string_view payload);
  void SetPlayerCount(int slot, std::string_view payload);
  void SetAuxByte(int slot, std::string_view payload);

  // Admission helpers.
  void RecordAccess(Tick now);
  bool RefusedByBan(const std::string& address);
  void RefuseWhileFull(SocketHandle socket, const std::string& address);

  // The defences against hostile peers. LoginThrottled comes first in the
  // Login and OperatorLogin handlers, once the payload is well formed: true
  // when the attempt was throttled, answered as a wrong password is and
  // dropped. The outcome of every login that went on reaches the throttle
  // where it is told (TellLogin, TellOperatorLogin), so the throttle counts
  // exactly the failures the activity log shows.
  bool LoginThrottled(int slot, LoginKind kind, std::string_view user);
  void NoteLoginOutcome(LoginKind kind, std::string_view address, std::string_view user,
                        LoginOutcome outcome);
  // How a Login or OperatorLogin of `slot` ended: the throttle counts it,
  // then the activity sink is told.
  void TellLogin(int slot, std::string_view user, LoginOutcome outcome);
  void TellOperatorLogin(int slot, LoginOutcome outcome);
  enum class Defence { RefusedWhileFull, Evicted, LoginThrottled, OperatorLoginThrottled };
  // Tells the activity sink of one defence event, within its rate limit.
  void TellDefence(Defence defence, const std::string& address, int count = 0);
  // Called by the liveness sweep: tells counts whose period ended and lets
  // the throttles forget, once a second.
  void TidyDefences();

  RegistryEdition edition_;
  SocketLayer& sockets_;
  TickClock& clock_;
  AccountStore& store_;
  PasswordWork& passwords_;
  OperatorCredentials credentials_;
  NullConsoleView nullConsole_;
  ConsoleView* console_ = &nullConsole_;
  ActivitySink nullActivity_;
  ActivitySink* activity_ = &nullActivity_;
  std::function<std::int32_t()> today_;
  std::function<void()> sweepListener_;

  ConnectionTable connections_;
  int connectedCount_ = 0;
  std::array<Tick, kAccessHistorySize> accessHistory_{};
  int accessCount_ = 0;
  BanList bans_;

  PeerLimits limits_;
  SlotHistories history_{};
  FailureThrottle operatorLogins_;  // per address
  FailureThrottle loginAddresses_;  // per address, over every account
  FailureThrottle loginAccounts_;   // per address and account
  std::array<ReportLimiter, 4> reports_;
  Tick lastTidy_ = 0;
  std::array<std::array<Handler, 256>, 3> dispatch_{};
  std::map<PasswordToken, PasswordWait> passwordWaits_;
  PasswordToken nextPasswordToken_ = 1;  // never handed out twice

  // Finished ListServers replies by start slot, each valid while the list
  // version it was built at is current. A game client walks the pages of
  // one list again and again; the table changes far less often.
  struct ListPage {
    std::uint64_t version = 0;
    bool empty = false;  // no game server from this start on: the client is dropped
    std::string reply;
  };
  std::uint64_t listVersion_ = 1;
  std::array<ListPage, kSlotCount + 1> listPages_{};
};

}  // namespace halvenport
