// Detached and joinable threads with a small stack: a session costs one
// thread, and most of them sit in a blocking read.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

#include "common/error.h"

// Stack size of session and transfer threads. PAM modules and the
// resolver run on these threads, so it is not the bare minimum.
inline constexpr size_t kSmallThreadStack = 256 * 1024;

// Starts fn on a detached thread with a small stack.
Status startDetachedThread(std::function<void()> fn, size_t stackSize = kSmallThreadStack);

// A joinable small-stack thread; join() waits for it (idempotent).
class SmallThread {
 public:
  SmallThread() = default;
  ~SmallThread();
  SmallThread(const SmallThread&) = delete;
  SmallThread& operator=(const SmallThread&) = delete;

  Status start(std::function<void()> fn, size_t stackSize = kSmallThreadStack);
  void join();
  bool joinable() const { return started_; }

 private:
  pthread_t thread_{};
  bool started_ = false;
};
