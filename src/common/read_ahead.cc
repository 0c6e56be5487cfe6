#include "common/read_ahead.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cassert>
#include <system_error>
#include <utility>

namespace wh {
namespace {

// A slot whose buffer grew past this (a large file) frees it before its
// next file, so a few large files do not keep the window's memory up.
constexpr size_t kKeepBytes = size_t{64} << 10;

}  // namespace

ReadAhead::ReadAhead(std::vector<const std::string*> paths, size_t readers,
                     ReadFn read)
    : paths_(std::move(paths)), read_(std::move(read)), slots_(kWindow) {
  if (paths_.empty()) return;
  readers = std::min(std::max<size_t>(readers, 1), kWindow);
  try {
    for (size_t k = 0; k < readers; ++k) {
      readers_.emplace_back(&ReadAhead::ReadEvery, this, k, readers);
    }
  } catch (const std::system_error&) {
    // No thread to be had (a process or memory limit): Next reads each
    // file itself, as a plain loop would.
    StopReaders();
  }
}

ReadAhead::~ReadAhead() { StopReaders(); }

void ReadAhead::StopReaders() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  taken_cv_.notify_all();
  for (std::thread& reader : readers_) reader.join();
  readers_.clear();
}

void ReadAhead::ReadEvery(size_t first, size_t step) {
  // Signals are for the threads that wait for them, never these.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);

  for (size_t i = first; i < paths_.size(); i += step) {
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
    // The caller gave this slot back and no other reader has this index:
    // nobody else touches the slot now.
    Slot& slot = slots_[i % kWindow];
    if (slot.buffer.capacity() > kKeepBytes) std::string().swap(slot.buffer);
    bool failed = false;
    try {
      slot.result = read_(*paths_[i], &slot.buffer);
    } catch (...) {
      slot.exception = std::current_exception();
      failed = true;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      slot.done = i + 1;
      slot.bytes = slot.buffer.capacity();
      held_bytes_ += slot.bytes;
      if (caller_waits_) read_cv_.notify_one();
    }
    if (failed) return;
  }
}

Result<std::string_view> ReadAhead::Next() {
  if (failure_) std::rethrow_exception(failure_);
  assert(taken_ < paths_.size());
  const size_t i = taken_++;
  Slot& slot = slots_[i % kWindow];
  if (readers_.empty()) return read_(*paths_[i], &slot.buffer);
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // The slot of the text taken before goes back to the readers.
    if (i > 0) held_bytes_ -= slots_[(i - 1) % kWindow].bytes;
    released_ = i;
    if (readers_waiting_ > 0) taken_cv_.notify_all();
    while (slot.done != i + 1) {
      caller_waits_ = true;
      read_cv_.wait(lock);
    }
    caller_waits_ = false;
  }
  // The reader stopped at this file; every later call fails the same way.
  if (slot.exception) {
    failure_ = slot.exception;
    std::rethrow_exception(failure_);
  }
  return *slot.result;
}

}  // namespace wh
