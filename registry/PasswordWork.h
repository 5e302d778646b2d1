// Where the registry sends its password computations, so that no hash runs
// on the thread that serves every connection. Submit returns at once; the
// result comes back later as a call of Registry::PasswordJobDone on the
// registry's own thread, never from inside Submit. Results may come back in
// any order. The production work is a pool of worker processes
// (PoolPasswordWork); tests use fakes that finish jobs when the test says.
#pragma once

#include "passwords/PasswordJob.h"

namespace halvenport {

class PasswordWork {
 public:
  virtual ~PasswordWork() = default;
  virtual void Submit(PasswordJob job) = 0;
};

}  // namespace halvenport
