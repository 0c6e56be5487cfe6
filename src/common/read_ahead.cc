#include "common/read_ahead.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <system_error>

namespace wh::read_ahead_internal {

Schedule::Schedule(size_t count, size_t readers, Work work)
    : count_(count),
      work_(std::move(work)),
      done_(kWindow, 0),
      bytes_(kWindow, 0) {
  if (count_ == 0) return;
  readers = std::min(std::max<size_t>(readers, 1), kWindow);
  try {
    for (size_t k = 0; k < readers; ++k) {
      readers_.emplace_back(&Schedule::Run, this, k, readers);
    }
  } catch (const std::system_error&) {
    // No thread to be had (a process or memory limit): the caller reads
    // each file itself, as a plain loop would.
    Stop();
  }
}

Schedule::~Schedule() { Stop(); }

void Schedule::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  taken_cv_.notify_all();
  for (std::thread& reader : readers_) reader.join();
  readers_.clear();
}

void Schedule::Run(size_t first, size_t step) {
  // Signals are for the threads that wait for them, never these.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);

  for (size_t i = first; i < count_; i += step) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // The file after the caller's is read whatever the memory held.
      while (!stop_ && (i - released_ >= kWindow ||
                        (held_bytes_ > kBudgetBytes && i > released_ + 1))) {
        ++readers_waiting_;
        taken_cv_.wait(lock);
        --readers_waiting_;
      }
      if (stop_) return;
    }
    // The caller gave this slot back and no other reader has this index.
    const std::optional<size_t> bytes = work_(i);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_[i % kWindow] = i + 1;
      bytes_[i % kWindow] = bytes.value_or(0);
      held_bytes_ += bytes.value_or(0);
      if (caller_waits_) done_cv_.notify_one();
    }
    if (!bytes) return;
  }
}

void Schedule::Take(size_t index) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The slot of the file taken before goes back to the readers.
  if (index > 0) held_bytes_ -= bytes_[(index - 1) % kWindow];
  released_ = index;
  if (readers_waiting_ > 0) taken_cv_.notify_all();
  while (done_[index % kWindow] != index + 1) {
    caller_waits_ = true;
    done_cv_.wait(lock);
  }
  caller_waits_ = false;
}

}  // namespace wh::read_ahead_internal
