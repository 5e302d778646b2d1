// The registry's hot paths: splitting received bytes into frames and
// dispatching them, the two scans of the connection table, and the choice
// of a connection to evict when the table is full.
#include <benchmark/benchmark.h>

#include "accounts/AccountStore.h"
#include "registry/ActivityCounters.h"
#include "registry/ActivityLog.h"
#include "registry/Registry.h"
#include "registry/StatusSnapshot.h"
#include "testsupport/FakePasswordWork.h"
#include "testsupport/FakeSocketLayer.h"

namespace halvenport {
namespace {

// 2048-byte reads of a stream of 3-byte KeepAlive frames, one read per
// event. 2048 is not a multiple of 3, so most reads begin by completing a
// frame that the read before left pending.
void BM_ProcessInputKeepAlives(benchmark::State& state) {
  test::FakeSocketLayer sockets;
  test::FakeClock clock(1000);
  auto store = AccountStore::OpenInMemory(PasswordCost::Minimal());
  test::FakePasswordWork passwords;
  Registry registry(RegistryEdition::Halvenport1, sockets, clock, *store, passwords, {},
                    clock.Now());
  sockets.RepeatStream(std::string("\x00\x01\xFF", 3), kReceiveSize);
  sockets.KeepWire(false);
  sockets.QueueAccept("198.51.100.7");
  registry.AdmitConnection();

  for (auto _ : state) registry.ReadEvent(1);
  // Every read brings 2048 bytes; on average 2048 / 3 frames.
  const auto bytes = static_cast<std::int64_t>(state.iterations()) * kReceiveSize;
  state.SetItemsProcessed(bytes / 3);
  state.SetBytesProcessed(bytes);
  if (!registry.Slot(1).InUse) state.SkipWithError("the connection was dropped");
}
BENCHMARK(BM_ProcessInputKeepAlives);

// A full table of game servers, for the scans.
struct FullTable {
  test::FakeSocketLayer sockets;
  test::FakeClock clock{1000};
  std::unique_ptr<AccountStore> store = AccountStore::OpenInMemory(PasswordCost::Minimal());
  test::FakePasswordWork passwords;
  Registry registry{RegistryEdition::Halvenport1, sockets, clock, *store, passwords, {}, 1000};

  FullTable() {
    for (int i = 1; i <= kSlotCount; ++i) {
      sockets.QueueAccept("198.51.100.7");
      registry.AdmitConnection();
      ConnectionSlot& s = registry.Slot(i);
      s.Mode = SlotMode::Server;
      s.User = "server_" + std::to_string(i);
    }
  }
};

void BM_FindServerSlotLast(benchmark::State& state) {
  FullTable table;
  for (auto _ : state) benchmark::DoNotOptimize(table.registry.FindServerSlot("SERVER_255"));
}
BENCHMARK(BM_FindServerSlotLast);

void BM_FindServerSlotMissing(benchmark::State& state) {
  FullTable table;
  for (auto _ : state) benchmark::DoNotOptimize(table.registry.FindServerSlot("nobody_here"));
}
BENCHMARK(BM_FindServerSlotMissing);

void BM_FindFreeSlotFull(benchmark::State& state) {
  FullTable table;
  for (auto _ : state) benchmark::DoNotOptimize(table.registry.FindFreeSlot());
}
BENCHMARK(BM_FindFreeSlotFull);

void BM_LivenessSweepFull(benchmark::State& state) {
  FullTable table;
  for (auto _ : state) {
    table.registry.LivenessSweep();
    for (int i = 1; i <= kSlotCount; ++i) table.registry.Slot(i).LastActivity = table.clock.Now();
  }
}
BENCHMARK(BM_LivenessSweepFull);

// The choice a newcomer to a full table makes, on every such arrival: a
// table of connections that never logged in, from one address (a hog) or
// spread over 255 (where nobody qualifies and every slot is looked at).
void BM_ChooseEvictionFull(benchmark::State& state) {
  const int addresses = static_cast<int>(state.range(0));
  ConnectionTable table;
  SlotHistories history{};
  for (int i = 1; i <= kSlotCount; ++i) {
    table[i].InUse = true;
    table[i].Address = "198.51.100." + std::to_string(i % addresses);
    history[i].admittedAt = static_cast<Tick>(i);
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(ChooseEviction(table, history, "203.0.113.9", 100000, 1000));
  }
}
BENCHMARK(BM_ChooseEvictionFull)->Arg(1)->Arg(255);

// A game client's whole visit with 20 game servers online: admitted,
// ListServers from slot 1, answered, closed. Argument 0: no activity sink;
// 1: the activity log at its default level (info), which writes no line
// for a visit; 2: at debug, every event formatted into a line (the writer
// discards it, so this is the formatting alone, without the output).
void BM_ListVisit(benchmark::State& state) {
  class DiscardWriter final : public LogWriter {
   public:
    void Write(const LogRecord& record) override { benchmark::DoNotOptimize(record.message); }
  };
  test::FakeSocketLayer sockets;
  test::FakeClock clock(1000);
  auto store = AccountStore::OpenInMemory(PasswordCost::Minimal());
  test::FakePasswordWork passwords;
  Registry registry(RegistryEdition::Halvenport1, sockets, clock, *store, passwords, {},
                    clock.Now());
  DiscardWriter writer;
  ActivityLog log(writer, state.range(0) == 2 ? LogLevel::Debug : LogLevel::Info);
  if (state.range(0) != 0) registry.AttachActivity(&log);
  sockets.KeepWire(false);
  for (int i = 1; i <= 20; ++i) {
    sockets.QueueAccept("198.51.100.7");
    registry.AdmitConnection();
    ConnectionSlot& s = registry.Slot(i);
    s.Mode = SlotMode::Server;
    s.User = "server_" + std::to_string(i);
    s.Name = "A server of the benchmark";
  }
  const std::string listFromSlot1("\x00\x02\x03\x01", 4);
  for (auto _ : state) {
    const int slot = registry.FindFreeSlot();
    sockets.QueueAccept("203.0.113.9");
    registry.AdmitConnection();
    sockets.Script(registry.Slot(slot).Socket, listFromSlot1);
    registry.ReadEvent(slot);
    registry.CloseEvent(slot);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
// Every visit leaves a record in the fake socket layer, so the run is
// bounded by iterations rather than by time.
BENCHMARK(BM_ListVisit)->Arg(0)->Arg(1)->Arg(2)->Iterations(200000);

// Gives every game server of a full table a name and a description, as
// the status snapshot shows them.
void NameEveryServer(FullTable& table) {
  for (int i = 1; i <= kSlotCount; ++i) {
    ConnectionSlot& s = table.registry.Slot(i);
    s.Name = "A server called " + std::to_string(i);
    s.Description = std::string(60, 'd');
  }
}

// The HTTP side's cost on the registry's thread, paid once a 10 ms tick: a
// snapshot of a full table of game servers built and compared with the
// latest, which nothing changed (the common tick) ...
void BM_PublishStatusUnchanged(benchmark::State& state) {
  FullTable table;
  NameEveryServer(table);
  ActivityCounters counters;
  StatusPublisher publisher;
  publisher.Publish(table.registry, counters.Counts());
  for (auto _ : state) publisher.Publish(table.registry, counters.Counts());
  if (publisher.Latest()->generation != 1) state.SkipWithError("published again");
}
BENCHMARK(BM_PublishStatusUnchanged);

// ... and the same when one player count changed, so that it is published.
void BM_PublishStatusChanged(benchmark::State& state) {
  FullTable table;
  NameEveryServer(table);
  ActivityCounters counters;
  StatusPublisher publisher;
  for (auto _ : state) {
    ++table.registry.Slot(1).PlayerCount;
    publisher.Publish(table.registry, counters.Counts());
  }
}
BENCHMARK(BM_PublishStatusChanged);

}  // namespace
}  // namespace halvenport

BENCHMARK_MAIN();
