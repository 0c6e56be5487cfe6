#include "common/read_ahead.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <system_error>

namespace wh::read_ahead_internal {

Schedule::Schedule(size_t count, size_t readers, Work work)
    : count_(count), work_(std::move(work)) {
  // No readers: the caller reads each file itself, when it takes it.
  if (count_ == 0 || readers == 0) return;
  done_.assign(kWindow, 0);
  bytes_.assign(kWindow, 0);
  reader_count_ = std::min(readers, kWindow / 2);
  try {
    for (size_t k = 0; k < reader_count_; ++k) {
      readers_.emplace_back(&Schedule::Run, this, k, reader_count_);
    }
  } catch (const std::system_error& e) {
    // No thread to be had (a process or memory limit): the caller reads
    // each file itself, as a plain loop would.
    start_error_ = Error::Io(e.code().message());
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

void Schedule::LockSoon(std::unique_lock<std::mutex>& lock) {
  // The sections under the lock last tens of nanoseconds, a sleep and a
  // wake-up some microseconds: a thread that finds the lock taken tries a
  // little longer before it sleeps.
  for (int tries = 0; tries < 100; ++tries) {
    if (lock.try_lock()) return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }
  lock.lock();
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

  // One section under the lock per file: the result of a file is put in
  // place and the turn of the next one checked together. The caller is
  // woken after the lock is let go, so that it does not wake only to wait
  // for the lock.
  std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
  // A reader that had to wait goes on once half the window is free, so that
  // the threads wake each other once per batch of files, not once per file.
  // The file after the caller's is read whatever the memory held.
  const auto must_wait = [this](size_t i, size_t ahead) {
    return !stop_ && (i - released_ >= ahead ||
                      (held_bytes_ > kBudgetBytes && i > released_ + 1));
  };
  // Wakes the caller if it may go now, the lock let go meanwhile.
  const auto wake_caller = [this, &lock] {
    if (!CallerToWake()) return;
    lock.unlock();
    done_cv_.notify_one();
    LockSoon(lock);
  };
  LockSoon(lock);
  for (size_t i = first; i < count_; i += step) {
    size_t ahead = kWindow;
    while (must_wait(i, ahead)) {
      ++readers_idle_;
      wake_caller();
      // Checked again: the caller may have given slots back meanwhile.
      if (must_wait(i, ahead)) taken_cv_.wait(lock);
      --readers_idle_;
      ahead = kWindow / 2;
    }
    if (stop_) return;
    lock.unlock();
    // The caller gave this slot back and no other reader has this index.
    const std::optional<size_t> bytes = work_(i);
    LockSoon(lock);
    done_[i % kWindow] = i + 1;
    bytes_[i % kWindow] = bytes.value_or(0);
    held_bytes_ += bytes.value_or(0);
    if (!bytes) break;
    wake_caller();
  }
  ++readers_idle_;
  wake_caller();
}

bool Schedule::CallerToWake() {
  if (!caller_waits_ || caller_woken_ || !CallerMayGo()) return false;
  caller_woken_ = true;
  return true;
}

void Schedule::Take(size_t index) {
  std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
  LockSoon(lock);
  // The slot of the file taken before goes back to the readers, who are
  // woken when a batch of slots is free.
  if (index > 0) held_bytes_ -= bytes_[(index - 1) % kWindow];
  released_ = index;
  const bool wake_readers = readers_idle_ > 0;
  if (done_[index % kWindow] == index + 1) {
    lock.unlock();
    if (wake_readers && index % (kWindow / 2) == 0) taken_cv_.notify_all();
    return;
  }
  // Waits for this file and a batch after it (or for every reader to
  // stop), so that the caller, too, wakes once per batch.
  caller_index_ = index;
  caller_target_ = std::min(index + kWindow / 2, count_) - 1;
  caller_waits_ = true;
  if (wake_readers) {
    lock.unlock();
    taken_cv_.notify_all();
    LockSoon(lock);
  }
  while (!CallerMayGo()) {
    caller_woken_ = false;
    done_cv_.wait(lock);
  }
  caller_waits_ = false;
}

}  // namespace wh::read_ahead_internal
