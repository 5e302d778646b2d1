// Password jobs at production cost: what one check costs by what it is
// checked against (a hash, a plain-form password, the decoy for a name
// without an account: they should cost the same), and a storm of 200
// checks through the pool of worker processes by its size, against one
// worker, which runs them one after another.
#include <benchmark/benchmark.h>
#include <poll.h>

#include <string>

#include "passwords/PasswordJob.h"
#include "passwords/PasswordPool.h"

namespace halvenport {
namespace {

constexpr int kStorm = 200;

const std::string& StoredHash() {
  static const std::string hash = HashPassword("PASSWORD", PasswordCost::Production());
  return hash;
}

void RunJob(benchmark::State& state, PasswordJob job) {
  const PasswordJobRunner runner(PasswordCost::Production());
  for (auto _ : state) benchmark::DoNotOptimize(runner.Run(job));
}

void BM_CheckAgainstHash(benchmark::State& state) {
  RunJob(state, {1, PasswordJob::Kind::Verify, "WRONG", StoredHash()});
}
BENCHMARK(BM_CheckAgainstHash)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_CheckAgainstPlainForm(benchmark::State& state) {
  RunJob(state, {1, PasswordJob::Kind::Verify, "WRONG", "PASSWORD"});
}
BENCHMARK(BM_CheckAgainstPlainForm)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_CheckForNameWithoutAccount(benchmark::State& state) {
  RunJob(state, {1, PasswordJob::Kind::Decoy, "WRONG", {}});
}
BENCHMARK(BM_CheckForNameWithoutAccount)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// 200 checks submitted at once; the time until the last result is taken.
void BM_StormThroughPool(benchmark::State& state) {
  PasswordPool pool(PasswordCost::Production(), static_cast<unsigned>(state.range(0)));
  const std::string& hash = StoredHash();
  for (auto _ : state) {
    for (int i = 0; i < kStorm; ++i) {
      pool.Submit({static_cast<PasswordToken>(i + 1), PasswordJob::Kind::Verify, "PASSWORD", hash});
    }
    int taken = 0;
    while (taken < kStorm) {
      pollfd ready{pool.ReadyFd(), POLLIN, 0};
      ::poll(&ready, 1, -1);
      taken += static_cast<int>(pool.TakeFinished().size());
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kStorm);
  state.counters["threads"] = static_cast<double>(pool.Threads());
}
BENCHMARK(BM_StormThroughPool)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(static_cast<int>(PasswordPool::kMaxThreads))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

}  // namespace
}  // namespace halvenport

BENCHMARK_MAIN();
