// Password work that runs nothing until told: the jobs the registry
// submits wait in a list, and the test (or the fixture after every event)
// finishes them, each with the real computation at the cost given, or
// with a failure of the password library. No gtest here: the fuzzer and
// the benchmarks use it too.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

#include "passwords/PasswordJob.h"
#include "registry/PasswordWork.h"
#include "registry/Registry.h"

namespace halvenport::test {

class FakePasswordWork final : public PasswordWork {
 public:
  explicit FakePasswordWork(PasswordCost cost = PasswordCost::Minimal()) : runner_(cost) {}

  void Submit(PasswordJob job) override {
    ++submitted;
    jobs_.push_back(std::move(job));
  }

  // Jobs submitted and not yet finished, oldest first.
  const std::deque<PasswordJob>& Waiting() const { return jobs_; }
  std::size_t WaitingCount() const { return jobs_.size(); }

  // Runs the job at `index` of Waiting and hands its result to `registry`.
  void Finish(Registry& registry, std::size_t index = 0) {
    const PasswordJob job = Take(index);
    registry.PasswordJobDone(runner_.Run(job));
  }
  // Finishes the job at `index` with a failure of the password library.
  void Fail(Registry& registry, std::size_t index = 0) {
    PasswordJobResult result;
    result.token = Take(index).token;
    result.failed = true;
    result.failure = "out of memory";
    registry.PasswordJobDone(result);
  }
  // Runs the job at `index` but keeps its result back, for the test to
  // hand to the registry later (PasswordJobDone) or never.
  PasswordJobResult Run(std::size_t index = 0) { return runner_.Run(Take(index)); }
  // Finishes every job, oldest first, those that results submit included,
  // until none waits.
  void FinishAll(Registry& registry) {
    while (!jobs_.empty()) Finish(registry, 0);
  }

  int submitted = 0;

 private:
  PasswordJob Take(std::size_t index) {
    PasswordJob job = std::move(jobs_.at(index));
    jobs_.erase(jobs_.begin() + static_cast<std::ptrdiff_t>(index));
    return job;
  }

  PasswordJobRunner runner_;
  std::deque<PasswordJob> jobs_;
};

}  // namespace halvenport::test
