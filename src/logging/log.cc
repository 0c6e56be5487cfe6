/*
 * Builds each log line and hands it to the current output, or to standard error when none is set.
 * Print is where the paths meet: formatted calls reach it through VPrint, and Fatal calls it
 * before ending the process. Output, prefix switch and clock live in one ProcessLog, read and
 * changed under its mutex.
 */
#include "logging/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "logging/local_time.h"

namespace wh::log {
namespace {

struct ProcessLog {
  std::mutex mu;
  Writer* output = nullptr;  // nullptr: standard error
  bool prefix = true;
  NowFunction now;  // empty: system clock
};

// Leaving the state undestroyed lets code that runs during static destruction still log.
ProcessLog& State() {
  static ProcessLog* state = new ProcessLog();  // never destroyed
  return *state;
}

// Appends "YYYY/MM/DD hh:mm:ss " for `when` in local time.
void AppendPrefix(std::string& line,
                  std::chrono::system_clock::time_point when) {
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 print as 2024/03.
  std::tm t = LocalTime(when);
  fmt::format_to(std::back_inserter(line),
                 "{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d} ", t.tm_year + 1900,
                 t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
}

}  // namespace

Status StderrWriter::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(STDERR_FILENO, data.data(), data.size());
    if (n < 0) {
      // An interrupted call wrote nothing, so the same bytes are tried again.
      if (errno == EINTR) continue;
      return wh::Error::FromErrno("write standard error", errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return OkStatus();
}

Writer& StandardError() {
  static StderrWriter* writer = new StderrWriter();  // never destroyed
  return *writer;
}

void SetOutput(Writer* output) {
  ProcessLog& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  s.output = output;
}

void SetPrefix(bool on) {
  ProcessLog& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  s.prefix = on;
}

void SetClockForTest(NowFunction now) {
  ProcessLog& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  s.now = std::move(now);
}

void Print(std::string_view text) {
  ProcessLog& s = State();
  // Held through the clock call and the write, so neither may log through Print: the mutex is not
  // recursive.
  std::lock_guard<std::mutex> lock(s.mu);
  std::string line;
  if (s.prefix) {
    AppendPrefix(line, s.now ? s.now() : std::chrono::system_clock::now());
  }
  line += text;
  if (text.empty() || text.back() != '\n') line += '\n';
  Writer* out = s.output != nullptr ? s.output : &StandardError();
  // A failed write loses the line; there is nowhere left to report it.
  (void)out->Write(line);
}

namespace internal {

void VPrint(fmt::string_view format, fmt::format_args args) {
  Print(fmt::vformat(format, args));
}

}  // namespace internal

void Fatal(std::string_view message) {
  Print(message);
  std::_Exit(1);
}

void Fatal(const wh::Error& err) { Fatal(err.message()); }

}  // namespace wh::log
