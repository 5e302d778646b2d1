// Benchmarks of the account store: the password check at production cost,
// the operator's two commands over every account (row-by-row walks and
// bulk operations), and the start-up open (maintenance included) of a large
// account file.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "accounts/AccountStore.h"
#include "bench/AccountFile.h"

namespace halvenport::bench {
namespace {

namespace fs = std::filesystem;

constexpr long kLargeFileRows = 100'000;

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "halvenport-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// One large account file, written once for every benchmark that needs it.
const ScratchDir& LargeFile() {
  static const ScratchDir dir;
  static const bool made = (MakeAccountFile(dir.Path(), kLargeFileRows), true);
  static_cast<void>(made);
  return dir;
}

// A fresh copy of the large file in a folder of its own.
std::unique_ptr<ScratchDir> CopyOfLargeFile() {
  auto copy = std::make_unique<ScratchDir>();
  fs::copy_file(fs::path(LargeFile().Path()) / "qvra.dat", fs::path(copy->Path()) / "qvra.dat");
  return copy;
}

void BM_CheckPasswordProduction(benchmark::State& state) {
  auto store = AccountStore::OpenInMemory(PasswordCost::Production());
  store->AddNew();
  store->SetField(TextColumn::User, "server");
  store->StorePassword("PASSWORD15CHARS");
  store->Update();
  store->SeekUser("server");
  for (auto _ : state) benchmark::DoNotOptimize(store->CheckPassword("password15chars"));
}
BENCHMARK(BM_CheckPasswordProduction)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_StorePasswordProduction(benchmark::State& state) {
  auto store = AccountStore::OpenInMemory(PasswordCost::Production());
  for (auto _ : state) {
    store->AddNew();
    store->StorePassword("PASSWORD15CHARS");
    store->CancelUpdate();
  }
}
BENCHMARK(BM_StorePasswordProduction)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Sets Official of every row to `value`: Edit, SetField, Update, MoveNext,
// in one transaction: the row-by-row walk, the baseline of the bulk
// operations below.
void SetOfficialOnEveryRow(AccountStore& store, std::uint8_t value) {
  AccountStore::Transaction walk(store);
  store.MoveFirst();
  while (!store.IsEOF()) {
    store.Edit();
    store.SetField(ByteColumn::Official, value);
    store.Update();
    store.MoveNext();
  }
  walk.Commit();
}

// Clearing every flag on a file where every row is official, so that each
// Update really changes its row (SQLite writes nothing for a row that
// stays the same).
void BM_ClearOfficialWalk100k(benchmark::State& state) {
  const auto dir = CopyOfLargeFile();
  auto store = AccountStore::OpenStore(dir->Path(), PasswordCost::Minimal());
  for (auto _ : state) {
    state.PauseTiming();
    SetOfficialOnEveryRow(*store, 1);
    state.ResumeTiming();
    SetOfficialOnEveryRow(*store, 0);
  }
  state.counters["rows"] = static_cast<double>(store->RecordCount());
}
BENCHMARK(BM_ClearOfficialWalk100k)->Unit(benchmark::kMillisecond)->Iterations(5);

// ClearOfficialFlags as the registry runs it: one bulk operation.
void BM_ClearAllOfficial100k(benchmark::State& state) {
  const auto dir = CopyOfLargeFile();
  auto store = AccountStore::OpenStore(dir->Path(), PasswordCost::Minimal());
  for (auto _ : state) {
    state.PauseTiming();
    SetOfficialOnEveryRow(*store, 1);
    state.ResumeTiming();
    store->ClearAllOfficial();
  }
  state.counters["rows"] = static_cast<double>(store->RecordCount());
}
BENCHMARK(BM_ClearAllOfficial100k)->Unit(benchmark::kMillisecond)->Iterations(5);

// Delete, MoveNext on every row, in one transaction: the baseline.
void BM_DeleteAllWalk100k(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const auto dir = CopyOfLargeFile();
    auto store = AccountStore::OpenStore(dir->Path(), PasswordCost::Minimal());
    state.ResumeTiming();
    {
      AccountStore::Transaction walk(*store);
      store->MoveFirst();
      while (!store->IsEOF()) {
        store->Delete();
        store->MoveNext();
      }
      walk.Commit();
    }
    state.PauseTiming();
    if (store->RecordCount() != 0) state.SkipWithError("rows left after the walk");
    store.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_DeleteAllWalk100k)->Unit(benchmark::kMillisecond)->Iterations(3);

// DeleteAllAccounts as the registry runs it: one bulk operation.
void BM_DeleteAll100k(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const auto dir = CopyOfLargeFile();
    auto store = AccountStore::OpenStore(dir->Path(), PasswordCost::Minimal());
    state.ResumeTiming();
    store->DeleteAll();
    state.PauseTiming();
    if (store->RecordCount() != 0) state.SkipWithError("rows left");
    store.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_DeleteAll100k)->Unit(benchmark::kMillisecond)->Iterations(3);

// OpenStore at start-up: integrity check, compaction into the scratch
// file, flush, rename, open.
void BM_OpenStore100k(benchmark::State& state) {
  const auto dir = CopyOfLargeFile();
  for (auto _ : state) {
    auto store = AccountStore::OpenStore(dir->Path(), PasswordCost::Production());
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
  state.counters["file_MiB"] =
      static_cast<double>(fs::file_size(fs::path(dir->Path()) / "qvra.dat")) / (1024.0 * 1024.0);
}
BENCHMARK(BM_OpenStore100k)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace halvenport::bench

BENCHMARK_MAIN();
