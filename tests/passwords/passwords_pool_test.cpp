// Password jobs and the pool of worker processes: what each kind of job
// answers, that results come back through the eventfd with their tokens
// whatever order they finish in, that a job whose worker ends comes back
// failed, and that a pool stops at once, abandoning what it runs.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "passwords/PasswordJob.h"
#include "passwords/PasswordPool.h"

namespace halvenport {
namespace {

PasswordJob Job(PasswordToken token, PasswordJob::Kind kind, std::string password,
                std::string storedForm = {}) {
  return PasswordJob{token, kind, std::move(password), std::move(storedForm)};
}

TEST(PasswordJobRunnerTest, EachKindOfJobAnswersAsTheStoredFormSays) {
  const PasswordJobRunner runner(PasswordCost::Minimal());
  const std::string hash = HashPassword("SECRET", PasswordCost::Minimal());
  const struct {
    const char* what;
    PasswordJob job;
    bool matched;
  } cases[] = {
      {"hash, right candidate", Job(1, PasswordJob::Kind::Verify, "SECRET", hash), true},
      {"hash, wrong candidate", Job(2, PasswordJob::Kind::Verify, "SECRE", hash), false},
      {"plain form, any case", Job(3, PasswordJob::Kind::Verify, "SECRET", "Secret"), true},
      {"plain form, wrong", Job(4, PasswordJob::Kind::Verify, "OTHER", "Secret"), false},
      {"empty plain form, empty candidate", Job(5, PasswordJob::Kind::Verify, "", ""), true},
      {"unusable long value", Job(6, PasswordJob::Kind::Verify, "X", std::string(40, 'X')), false},
      {"decoy, whatever the candidate", Job(7, PasswordJob::Kind::Decoy, ""), false},
  };
  for (const auto& c : cases) {
    const PasswordJobResult result = runner.Run(c.job);
    EXPECT_EQ(result.token, c.job.token) << c.what;
    EXPECT_FALSE(result.failed) << c.what;
    EXPECT_EQ(result.matched, c.matched) << c.what;
    EXPECT_TRUE(result.storedForm.empty()) << c.what;
  }
}

TEST(PasswordJobRunnerTest, AHashJobGivesAFreshStoredFormOfItsPassword) {
  const PasswordJobRunner runner(PasswordCost::Minimal());
  const PasswordJobResult one = runner.Run(Job(9, PasswordJob::Kind::Hash, "SECRET"));
  const PasswordJobResult two = runner.Run(Job(10, PasswordJob::Kind::Hash, "SECRET"));
  EXPECT_EQ(one.token, 9u);
  EXPECT_TRUE(IsUsableHash(one.storedForm));
  EXPECT_TRUE(PasswordMatches(one.storedForm, "SECRET"));
  EXPECT_NE(one.storedForm, two.storedForm) << "a fresh salt for every hash";
}

// Takes results until `count` have come, waiting on the eventfd only.
std::vector<PasswordJobResult> Collect(PasswordPool& pool, std::size_t count) {
  std::vector<PasswordJobResult> results;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (results.size() < count && std::chrono::steady_clock::now() < deadline) {
    pollfd ready{pool.ReadyFd(), POLLIN, 0};
    if (::poll(&ready, 1, 1000) <= 0) continue;
    for (PasswordJobResult& result : pool.TakeFinished()) results.push_back(std::move(result));
  }
  return results;
}

TEST(PasswordPoolTest, EveryResultComesBackOnceWithItsToken) {
  PasswordPool pool(PasswordCost::Minimal(), 4);
  EXPECT_EQ(pool.Threads(), 4u);
  const std::string hash = HashPassword("RIGHT", PasswordCost::Minimal());
  std::map<PasswordToken, bool> expected;
  for (PasswordToken token = 1; token <= 40; ++token) {
    const bool right = token % 3 == 0;
    pool.Submit(Job(token, PasswordJob::Kind::Verify, right ? "RIGHT" : "WRONG", hash));
    expected[token] = right;
  }
  const std::vector<PasswordJobResult> results = Collect(pool, expected.size());
  ASSERT_EQ(results.size(), expected.size());
  std::set<PasswordToken> seen;
  for (const PasswordJobResult& result : results) {
    EXPECT_TRUE(seen.insert(result.token).second) << "token " << result.token << " twice";
    EXPECT_EQ(result.matched, expected.at(result.token)) << result.token;
  }
  EXPECT_TRUE(pool.TakeFinished().empty());
}

TEST(PasswordPoolTest, TheEventfdIsQuietOnceEveryResultIsTaken) {
  PasswordPool pool(PasswordCost::Minimal(), 1);
  pollfd ready{pool.ReadyFd(), POLLIN, 0};
  EXPECT_EQ(::poll(&ready, 1, 0), 0) << "nothing to take yet";
  pool.Submit(Job(1, PasswordJob::Kind::Hash, "A"));
  ASSERT_EQ(Collect(pool, 1).size(), 1u);
  ready.revents = 0;
  EXPECT_EQ(::poll(&ready, 1, 0), 0) << "readable only while results wait";
}

TEST(PasswordPoolTest, StoppingAbandonsQueuedJobsAndWaitsOnlyForRunningOnes) {
  // One worker and 2000 jobs at production cost: running them all would
  // take close to a minute. The pool must go at once, without finishing
  // even the job its worker holds; the bound leaves a loaded machine
  // hundreds of times the cost of one job.
  const auto start = std::chrono::steady_clock::now();
  {
    PasswordPool pool(PasswordCost::Production(), 1);
    for (PasswordToken token = 1; token <= 2000; ++token) {
      pool.Submit(Job(token, PasswordJob::Kind::Hash, "SECRET"));
    }
    ASSERT_EQ(Collect(pool, 1).size(), 1u) << "the worker runs";
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// The worker processes of this thread's pools: the children of this thread.
std::vector<pid_t> Workers() {
  std::ifstream children("/proc/self/task/" + std::to_string(::gettid()) + "/children");
  std::vector<pid_t> out;
  for (pid_t pid = 0; children >> pid;) out.push_back(pid);
  return out;
}

TEST(PasswordPoolTest, AJobWhoseWorkerEndsComesBackFailed) {
  PasswordPool pool(PasswordCost::Production(), 1);
  const std::vector<pid_t> workers = Workers();
  ASSERT_EQ(workers.size(), 1u);
  // Killed before, while or after it takes the job: either way the job
  // never finishes, and it must come back failed rather than never.
  pool.Submit(Job(1, PasswordJob::Kind::Hash, "SECRET"));
  ASSERT_EQ(::kill(workers.front(), SIGKILL), 0);
  std::vector<PasswordJobResult> results = Collect(pool, 1);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results.front().token, 1u);
  EXPECT_TRUE(results.front().failed);
  // With no worker left, a later job fails at once.
  pool.Submit(Job(2, PasswordJob::Kind::Verify, "SECRET", "SECRET"));
  results = Collect(pool, 1);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results.front().token, 2u);
  EXPECT_TRUE(results.front().failed);
}

TEST(PasswordPoolTest, TheDefaultSizeLeavesAProcessorForTheLoopWithinTheCap) {
  const unsigned threads = PasswordPool::DefaultThreads();
  EXPECT_GE(threads, 1u);
  EXPECT_LE(threads, PasswordPool::kMaxThreads);
}

}  // namespace
}  // namespace halvenport
