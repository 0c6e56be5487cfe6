// ReadAhead: reads a list of files on threads of its own, a few files ahead
// of the caller, who takes their contents in the list's order. Opening and
// reading many small files is mostly system-call time: with the reads
// spread over other cores they take less time, and the caller's own work on
// each text (decoding, escaping, writing) overlaps them.
//
//   std::vector<const std::string*> paths = ...;
//   ReadAhead ahead(paths, 2, [&](const std::string& path, std::string* buf) {
//     return fs.ReadFileInto(path, kMaxPemFileBytes, buf);
//   });
//   for (size_t i = 0; i < paths.size(); ++i) {
//     Result<std::string_view> text = ahead.Next();
//     if (!text) { log::Error(text.error()); continue; }
//     Use(*text);
//   }
//
// The caller sees the same results in the same order as calling `read` on
// each path in turn, and its log stays in that order because only the
// caller logs. `read` runs on the reading threads, at once for different
// files, so what it uses (the host file system) must allow calls from
// several threads. An exception thrown by `read` ends that thread's reading
// and is thrown again by the Next that reaches its file.
// Memory: at most kWindow texts are held at once, and past kBudgetBytes in
// all only the one the caller needs next is read; a slot that held a large
// file gives its memory back before it is used again.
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
#include <string_view>
#include <thread>
#include <vector>

#include "common/result.h"

namespace wh {

// The reading threads for the host's file system, where a rebuild reads
// thousands of small files: two keep a second core busy with system calls.
inline constexpr size_t kHostReadAheadThreads = 2;

class ReadAhead {
 public:
  // Reads `path`'s whole text into the front of *buffer and returns a view
  // of it (or the error).
  using ReadFn = std::function<Result<std::string_view>(const std::string& path,
                                                        std::string* buffer)>;

  // Files read but not yet taken, at most.
  static constexpr size_t kWindow = 16;
  // The memory the texts read ahead may hold.
  static constexpr size_t kBudgetBytes = size_t{8} << 20;

  // Starts reading at once, on `readers` threads (file i on thread
  // i % readers). The strings `paths` points to must outlive the object.
  // Where no thread can be started, Next reads each file itself.
  ReadAhead(std::vector<const std::string*> paths, size_t readers, ReadFn read);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The next path's text or error. The view stays valid until the next
  // call or the object's end.
  // REQUIRES: called at most once per path.
  Result<std::string_view> Next();

 private:
  struct Slot {
    std::string buffer;
    std::optional<Result<std::string_view>> result;
    std::exception_ptr exception;
    size_t done = 0;   // 1 + the index of the file read into it (mutex_)
    size_t bytes = 0;  // the buffer's size when it was read (mutex_)
  };

  void StopReaders();
  void ReadEvery(size_t first, size_t step);

  const std::vector<const std::string*> paths_;
  const ReadFn read_;
  std::vector<Slot> slots_;

  std::mutex mutex_;
  std::condition_variable read_cv_;   // a file was read
  std::condition_variable taken_cv_;  // a slot was given back, or stop
  size_t released_ = 0;         // files before this are given back (mutex_)
  size_t held_bytes_ = 0;       // bytes of the slots read, not given back
  bool stop_ = false;           // mutex_
  size_t readers_waiting_ = 0;  // mutex_
  bool caller_waits_ = false;   // mutex_
  size_t taken_ = 0;            // caller's side only
  std::exception_ptr failure_;  // caller's side only
  std::vector<std::thread> readers_;
};

}  // namespace wh

#endif  // WARDENHALL_COMMON_READ_AHEAD_H_
