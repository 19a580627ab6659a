/*
 * Starts pthreads with a chosen stack size to run a std::function. The function is moved to the
 * heap and handed to the new thread, which owns and frees it. SmallThread keeps track of whether a
 * joinable thread is outstanding.
 */
#include "common/small_thread.h"

#include <memory>

namespace {
void* runFunction(void* arg) {
  // The thread owns the heap copy from here on and frees it when fn returns.
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
  (*fn)();
  return nullptr;
}

Status create(pthread_t* out, std::function<void()> fn, size_t stackSize, bool detached) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stackSize);
  if (detached) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto* heapFn = new std::function<void()>(std::move(fn));
  const int rc = pthread_create(out, &attr, runFunction, heapFn);
  pthread_attr_destroy(&attr);
  // No thread started, so nothing else will free the copy.
  if (rc != 0) {
    delete heapFn;
    return fail(sysError("pthread_create", rc));
  }
  return {};
}
}  // namespace

Status startDetachedThread(std::function<void()> fn, size_t stackSize) {
  pthread_t t;
  return create(&t, std::move(fn), stackSize, true);
}

// Destruction waits for the thread to finish.
SmallThread::~SmallThread() { join(); }

Status SmallThread::start(std::function<void()> fn, size_t stackSize) {
  // A thread from an earlier start is joined first, so thread_ is never overwritten while that
  // thread is still unjoined.
  join();
  auto st = create(&thread_, std::move(fn), stackSize, false);
  // A failed start leaves started_ false, so a later join does nothing.
  started_ = st.has_value();
  return st;
}

void SmallThread::join() {
  if (!started_) return;
  pthread_join(thread_, nullptr);
  started_ = false;
}
