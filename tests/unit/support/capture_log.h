// Captures the lines of the process-wide logger for the life of the object,
// without the date prefix, so tests can compare warnings exactly.
#ifndef WARDENHALL_TESTS_SUPPORT_CAPTURE_LOG_H_
#define WARDENHALL_TESTS_SUPPORT_CAPTURE_LOG_H_

#include <string>
#include <string_view>
#include <vector>

#include "logging/log.h"

namespace wh::testing {

class CaptureLog : public log::Writer {
 public:
  CaptureLog() {
    log::SetOutput(this);
    log::SetPrefix(false);
  }
  ~CaptureLog() override {
    log::SetOutput(nullptr);
    log::SetPrefix(true);
  }
  CaptureLog(const CaptureLog&) = delete;
  CaptureLog& operator=(const CaptureLog&) = delete;

  // One entry per line, without its line feed.
  Status Write(std::string_view data) override {
    if (!data.empty() && data.back() == '\n') data.remove_suffix(1);
    lines.emplace_back(data);
    return OkStatus();
  }

  std::vector<std::string> lines;
};

}  // namespace wh::testing

#endif  // WARDENHALL_TESTS_SUPPORT_CAPTURE_LOG_H_
