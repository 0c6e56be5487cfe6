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
  reader_count_ = std::min(std::max<size_t>(readers, 1), kWindow / 2);
  try {
    for (size_t k = 0; k < reader_count_; ++k) {
      readers_.emplace_back(&Schedule::Run, this, k, reader_count_);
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

bool Schedule::CallerMayGo() const {
  const auto done = [this](size_t i) { return done_[i % kWindow] == i + 1; };
  return done(caller_index_) &&
         (done(caller_target_) || readers_idle_ == reader_count_);
}

void Schedule::Run(size_t first, size_t step) {
  // Signals are for the threads that wait for them, never these.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);

  const auto go_idle = [this] {
    ++readers_idle_;
    if (caller_waits_ && CallerMayGo()) done_cv_.notify_one();
  };
  for (size_t i = first; i < count_; i += step) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // A reader that had to wait goes on once half the window is free,
      // so that the threads wake each other once per batch of files, not
      // once per file. The file after the caller's is read whatever the
      // memory held.
      size_t ahead = kWindow;
      while (!stop_ && (i - released_ >= ahead ||
                        (held_bytes_ > kBudgetBytes && i > released_ + 1))) {
        go_idle();
        taken_cv_.wait(lock);
        --readers_idle_;
        ahead = kWindow / 2;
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
      if (!bytes) {
        go_idle();
        return;
      }
      if (caller_waits_ && CallerMayGo()) done_cv_.notify_one();
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  go_idle();
}

void Schedule::Take(size_t index) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The slot of the file taken before goes back to the readers, who are
  // woken when a batch of slots is free.
  if (index > 0) held_bytes_ -= bytes_[(index - 1) % kWindow];
  released_ = index;
  if (done_[index % kWindow] == index + 1) {
    if (readers_idle_ > 0 && index % (kWindow / 2) == 0) {
      taken_cv_.notify_all();
    }
    return;
  }
  // Waits for this file and a batch after it (or for every reader to
  // stop), so that the caller, too, wakes once per batch.
  caller_index_ = index;
  caller_target_ = std::min(index + kWindow / 2, count_) - 1;
  caller_waits_ = true;
  if (readers_idle_ > 0) taken_cv_.notify_all();
  while (!CallerMayGo()) done_cv_.wait(lock);
  caller_waits_ = false;
}

}  // namespace wh::read_ahead_internal
