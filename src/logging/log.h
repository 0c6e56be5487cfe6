// The process-wide logger and the leveled log functions.
//
// Every log line of the program goes through here. A line gets no level tag
// and no program name; by default it gets the local date and time in front
// ("2024/03/01 14:05:09 "), which the service turns off once it writes to the
// system log (each syslog record carries its own time) and the maintenance
// command turns off at its start.
//
//   log::Info("starting");
//   log::Infof("panel {} detected", panel.Name());
//   log::Errorf("update ssl_cache failed: {}", err);  // Error: its text
//   log::Fatal(err);  // writes the line, then _Exit(1)
//
// The threshold kCurrentLevel is fixed at 0, so Debugf never writes and costs
// no formatting: the level test is inline and comes before anything else.
//
// Thread-safety: every function may be called from any thread. One lock
// covers prefixing and the single write call of each line, so lines never
// interleave and the output Writer is called by one thread at a time.
// SetOutput, SetPrefix and SetClockForTest are meant for start-up, before
// other threads log.
#ifndef WARDENHALL_LOGGING_LOG_H_
#define WARDENHALL_LOGGING_LOG_H_

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/result.h"

namespace wh::log {

// The output of the process-wide logger: the system-log writer, standard
// error, or the service's breadcrumb writer (reporting/breadcrumb_writer.h)
// in front of one of them.
class Writer {
 public:
  virtual ~Writer() = default;
  // Writes `data` (one whole line, newline included) in one go. A failure
  // means the line was lost; the process-wide logger ignores it.
  virtual Status Write(std::string_view data) = 0;
};

// Writes to file descriptor 2, retrying short writes and EINTR.
class StderrWriter : public Writer {
 public:
  Status Write(std::string_view data) override;
};

// The process-wide StderrWriter (static storage, never destroyed).
Writer& StandardError();

// Makes `output` the destination of every line; nullptr restores standard
// error. `output` is borrowed and must outlive all later logging.
void SetOutput(Writer* output);

// Turns the "YYYY/MM/DD hh:mm:ss " local-time prefix on or off. On at
// process start.
void SetPrefix(bool on);

// Replaces the clock used for the prefix; an empty function restores the
// system clock. For tests.
using NowFunction = std::function<std::chrono::system_clock::time_point()>;
void SetClockForTest(NowFunction now);

// The threshold: a line is written when its level is at least this.
inline constexpr std::int32_t kCurrentLevel = 0;

enum class Level : std::int32_t { kDebug = -1, kInfo = 0, kError = 1 };

constexpr bool LevelEnabled(Level level) {
  return static_cast<std::int32_t>(level) >= kCurrentLevel;
}

// Writes `text` as one line, with the prefix when it is on and a newline
// appended unless `text` already ends with one. No level test: the
// maintenance command's warnings use this.
void Print(std::string_view text);

namespace internal {
// Formats and prints one line; out of line so callers stay small.
void VPrint(fmt::string_view format, fmt::format_args args);
}  // namespace internal

// Formatted lines ({fmt} syntax; an Error argument prints its message).
template <typename... Args>
inline void Debugf(fmt::format_string<Args...> format, Args&&... args) {
  if (!LevelEnabled(Level::kDebug)) return;
  internal::VPrint(format, fmt::make_format_args(args...));
}
template <typename... Args>
inline void Infof(fmt::format_string<Args...> format, Args&&... args) {
  if (!LevelEnabled(Level::kInfo)) return;
  internal::VPrint(format, fmt::make_format_args(args...));
}
template <typename... Args>
inline void Errorf(fmt::format_string<Args...> format, Args&&... args) {
  if (!LevelEnabled(Level::kError)) return;
  internal::VPrint(format, fmt::make_format_args(args...));
}

// One value in its plain form: a text unchanged, an error as its message.
inline void Info(std::string_view message) {
  if (LevelEnabled(Level::kInfo)) Print(message);
}
inline void Info(const wh::Error& err) {
  if (LevelEnabled(Level::kInfo)) Print(err.message());
}
inline void Error(std::string_view message) {
  if (LevelEnabled(Level::kError)) Print(message);
}
inline void Error(const wh::Error& err) {
  if (LevelEnabled(Level::kError)) Print(err.message());
}

// Writes the line whatever the threshold, then ends the process with status
// 1 through std::_Exit: no destructors, atexit handlers or clean-up steps of
// the caller run, and no crash report is sent.
[[noreturn]] void Fatal(std::string_view message);
[[noreturn]] void Fatal(const wh::Error& err);

}  // namespace wh::log

#endif  // WARDENHALL_LOGGING_LOG_H_
