// A log writer for unit tests that keeps what it is given, one entry per
// Write call. By default it is the process-wide logger's output for the
// life of the object, without the date prefix, and drops each line's final
// line feed, so tests can compare warnings exactly:
//
//   CaptureLog log;
//   RunSomething();
//   EXPECT_EQ(log.lines, std::vector<std::string>{"panel cPanel detected"});
//
// As the next writer behind another one (a BreadcrumbWriter), or when the
// line feed is part of what a test checks, it stays out of the way:
//
//   CaptureLog next({.install = false, .keep_newline = true});
//   next.fail_with = Error::Io("syslog send: Connection refused");
//
// Thread-safety: Write, Lines and WaitFor may be called from any thread.
// Read or change `lines` and `fail_with` directly only while no other
// thread writes.
#ifndef WARDENHALL_TESTS_SUPPORT_CAPTURE_LOG_H_
#define WARDENHALL_TESTS_SUPPORT_CAPTURE_LOG_H_

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logging/log.h"

namespace wh::testing {

class CaptureLog : public log::Writer {
 public:
  struct Options {
    // While alive, the process-wide logger writes here with its date prefix
    // off; afterwards it writes to standard error with the prefix on again.
    bool install = true;
    // Keeps each write whole instead of dropping its final line feed.
    bool keep_newline = false;
  };

  CaptureLog() : CaptureLog(Options()) {}
  explicit CaptureLog(Options options) : options_(options) {
    if (!options_.install) return;
    log::SetOutput(this);
    log::SetPrefix(false);
  }
  ~CaptureLog() override {
    if (!options_.install) return;
    log::SetOutput(nullptr);
    log::SetPrefix(true);
  }
  CaptureLog(const CaptureLog&) = delete;
  CaptureLog& operator=(const CaptureLog&) = delete;

  // Keeps `data` as one entry of `lines`, then fails with `fail_with` when
  // that is set.
  Status Write(std::string_view data) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (!options_.keep_newline && !data.empty() && data.back() == '\n') {
      data.remove_suffix(1);
    }
    lines.emplace_back(data);
    changed_.notify_all();
    if (fail_with) return *fail_with;
    return OkStatus();
  }

  // A copy of `lines`, taken while no thread writes.
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> lock(mu_);
    return lines;
  }
  // Waits up to ten seconds for `line` to be written; false when it was not.
  bool WaitFor(const std::string& line) {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
      return std::find(lines.begin(), lines.end(), line) != lines.end();
    });
  }

  std::vector<std::string> lines;  // one entry per Write call
  std::optional<Error> fail_with;  // every Write fails with it when set

 private:
  const Options options_;
  mutable std::mutex mu_;
  std::condition_variable changed_;
};

}  // namespace wh::testing

#endif  // WARDENHALL_TESTS_SUPPORT_CAPTURE_LOG_H_
