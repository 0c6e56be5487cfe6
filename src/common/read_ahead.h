// ReadAhead: reads a list of files on threads of its own, a few files ahead
// of the caller, who takes the results in the list's order. Opening and
// reading many small files is mostly system-call time: with the reads
// spread over other cores they take less time, and the caller's own work on
// each text (decoding, escaping, writing) overlaps them. With no reading
// threads (0 asked for, or none could be started) the same Next reads each
// file itself, on the caller's thread, when it is asked for it: one loop
// serves both ways.
//
//   std::vector<const std::string*> paths = ...;
//   ReadAhead<Result<std::string_view>> ahead(
//       paths, threads, [&](const std::string& path, std::string* buffer) {
//         return fs.ReadFileInto(path, kMaxPemFileBytes, buffer);
//       });
//   LogReadAheadStart(ahead.start_error());  // panel/panel_files.h
//   for (size_t i = 0; i < paths.size(); ++i) {
//     Result<std::string_view>& text = ahead.Next();
//     if (!text) { log::Error(text.error()); continue; }
//     Use(*text);
//   }
//
// `read` makes a path's result, which may point into `buffer` (the memory
// of the result's slot, kept from one use to the next). The caller sees the
// same results in the same order as calling `read` on each path in turn,
// and its log stays in that order because only the caller logs. `read` runs
// on the reading threads, at once for different files, so what it uses
// (the host file system) must allow calls from several threads. An
// exception thrown by `read` ends that thread's reading and is thrown again
// by the Next that reaches its file, and by every later Next.
// Memory: at most kWindow results are held at once, and past kBudgetBytes
// of buffers in all only the one the caller needs next is read; a slot that
// held a large file gives its memory back before it is used again. Read on
// the caller's thread, every file goes into the one same slot, as a plain
// loop over one buffer would.
//
// Thread-safety: one caller thread uses the object; the reading threads are
// its own and are joined by the destructor, which stops them early when the
// caller does not take every file.
#ifndef WARDENHALL_COMMON_READ_AHEAD_H_
#define WARDENHALL_COMMON_READ_AHEAD_H_

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/error.h"

namespace wh {

// The reading threads for the host's file system, where a rebuild reads
// thousands of small files: two keep a second core busy with system calls.
inline constexpr size_t kHostReadAheadThreads = 2;

// The addresses of `paths`, for a ReadAhead over all of them.
inline std::vector<const std::string*> PathPointers(
    const std::vector<std::string>& paths) {
  std::vector<const std::string*> pointers;
  pointers.reserve(paths.size());
  for (const std::string& path : paths) pointers.push_back(&path);
  return pointers;
}

namespace read_ahead_internal {

// Files read but not yet taken, at most.
inline constexpr size_t kWindow = 128;
// The buffers' memory the files read ahead may hold.
inline constexpr size_t kBudgetBytes = size_t{8} << 20;

// The order of the work: which reader does which file when, and when the
// caller may take it. Slot of file i: i % kWindow.
class Schedule {
 public:
  // Does file `index` into its slot, on a reading thread; returns the bytes
  // the slot holds, or nullopt when that reader must stop (an exception).
  using Work = std::function<std::optional<size_t>(size_t index)>;

  // Starts `readers` threads (file i on thread i % readers) unless `count`
  // or `readers` is 0. Where no thread can be started, there are none
  // (threads() false, start_error() set).
  Schedule(size_t count, size_t readers, Work work);
  ~Schedule();  // stops and joins the readers
  Schedule(const Schedule&) = delete;
  Schedule& operator=(const Schedule&) = delete;

  bool threads() const { return !readers_.empty(); }
  // Why the readers could not be started (a process or memory limit), when
  // they could not.
  const std::optional<Error>& start_error() const { return start_error_; }
  // Gives the slot of file index - 1 back and returns once file `index` is
  // done; when it has to wait, it waits for the batch of files after it
  // too (or until no reader is busy), so that it wakes once per batch.
  // REQUIRES: threads(); indexes taken in order from 0.
  void Take(size_t index);

 private:
  void Stop();
  void Run(size_t first, size_t step);
  // Whether the waiting caller's file and batch are done. REQUIRES: mutex_.
  bool CallerMayGo() const;
  // Whether the waiting caller may go and nobody has woken it yet; if so,
  // it counts as woken. REQUIRES: mutex_.
  bool CallerToWake();
  static void LockSoon(std::unique_lock<std::mutex>& lock);

  const size_t count_;
  const Work work_;
  size_t reader_count_ = 0;  // set before the readers start
  std::mutex mutex_;
  std::condition_variable done_cv_;   // a file was done
  std::condition_variable taken_cv_;  // a slot was given back, or stop
  std::vector<size_t> done_;   // per slot: 1 + the file done in it (mutex_)
  std::vector<size_t> bytes_;  // per slot: its bytes when done (mutex_)
  size_t released_ = 0;        // files before this are given back (mutex_)
  size_t held_bytes_ = 0;      // bytes of slots done, not given back (mutex_)
  bool stop_ = false;          // mutex_
  size_t readers_idle_ = 0;    // waiting or ended (mutex_)
  bool caller_waits_ = false;  // mutex_
  bool caller_woken_ = false;  // since it last began to wait (mutex_)
  size_t caller_index_ = 0;    // the file the caller waits for (mutex_)
  size_t caller_target_ = 0;   // the end of its batch (mutex_)
  std::optional<Error> start_error_;
  std::vector<std::thread> readers_;
};

}  // namespace read_ahead_internal

template <typename T>
class ReadAhead {
 public:
  using ReadFn = std::function<T(const std::string& path, std::string* buffer)>;

  static constexpr size_t kWindow = read_ahead_internal::kWindow;
  static constexpr size_t kBudgetBytes = read_ahead_internal::kBudgetBytes;

  // Starts reading at once, on `readers` threads; with `readers` 0, or
  // where no thread can be started, Next reads each path when it is asked
  // for it. The strings `paths` points to must outlive the object.
  ReadAhead(std::vector<const std::string*> paths, size_t readers, ReadFn read)
      : paths_(std::move(paths)),
        read_(std::move(read)),
        slots_(readers > 0 ? kWindow : 1),
        schedule_(paths_.size(), readers,
                  [this](size_t index) { return Fill(index); }) {}

  // Why no reading thread could be started, when threads were asked for
  // and none could be: the results are then read by Next itself, on the
  // caller's thread. Never set with 0 readers.
  const std::optional<Error>& start_error() const {
    return schedule_.start_error();
  }

  // The next path's result, valid until the next call or the object's end.
  // REQUIRES: called at most once per path.
  T& Next() {
    if (failure_) std::rethrow_exception(failure_);
    const size_t index = taken_++;
    if (!schedule_.threads()) return ReadNow(index);
    Slot& slot = slots_[index % kWindow];
    schedule_.Take(index);
    // The reader stopped at this file; every later call fails the same way.
    if (slot.exception) {
      failure_ = slot.exception;
      std::rethrow_exception(failure_);
    }
    return *slot.result;
  }

 private:
  struct Slot {
    std::string buffer;
    std::optional<T> result;
    std::exception_ptr exception;
  };

  // Without reading threads: reads file `index` into the first slot, on
  // the caller's thread.
  T& ReadNow(size_t index) {
    Slot& slot = slots_[0];
    try {
      slot.result.emplace(read_(*paths_[index], &slot.buffer));
    } catch (...) {
      failure_ = std::current_exception();
      throw;
    }
    return *slot.result;
  }

  // On a reading thread, which alone touches the slot now.
  std::optional<size_t> Fill(size_t index) {
    constexpr size_t kKeepBytes = size_t{64} << 10;
    Slot& slot = slots_[index % kWindow];
    slot.result.reset();
    // A slot that held a large file gives its memory back.
    if (slot.buffer.capacity() > kKeepBytes) std::string().swap(slot.buffer);
    try {
      slot.result.emplace(read_(*paths_[index], &slot.buffer));
    } catch (...) {
      slot.exception = std::current_exception();
      return std::nullopt;
    }
    return slot.buffer.capacity();
  }

  const std::vector<const std::string*> paths_;
  const ReadFn read_;
  std::vector<Slot> slots_;
  size_t taken_ = 0;
  std::exception_ptr failure_;
  // Last: its threads use the members above.
  read_ahead_internal::Schedule schedule_;
};

}  // namespace wh

#endif  // WARDENHALL_COMMON_READ_AHEAD_H_
