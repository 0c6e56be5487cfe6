// Fakes shared by the panel tests: a scripted command runner and a capture
// of the process-wide log.
#ifndef WARDENHALL_TESTS_PANEL_PANEL_FAKES_H_
#define WARDENHALL_TESTS_PANEL_PANEL_FAKES_H_

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/command_runner.h"
#include "logging/log.h"
#include "panel/panel.h"

namespace wh {

// Shows a CertPath in failure messages as {"domain", ["path", ...]}.
inline void PrintTo(const CertPath& cert, std::ostream* out) {
  *out << "{\"" << cert.domain << "\", [";
  for (size_t i = 0; i < cert.paths.size(); ++i) {
    *out << (i == 0 ? "\"" : ", \"") << cert.paths[i] << "\"";
  }
  *out << "]}";
}

}  // namespace wh

namespace wh::testing {

// Answers every command with `reply` and records the argument vectors.
struct FakeCommandRunner : CommandRunner {
  Result<CommandOutput> reply = CommandOutput{};
  std::vector<std::vector<std::string>> calls;

  // A runner whose command prints `out` and exits with `exit_code`.
  static FakeCommandRunner Printing(std::string out, int exit_code = 0) {
    FakeCommandRunner runner;
    CommandOutput output;
    output.out = std::move(out);
    output.exit_code = exit_code;
    runner.reply = output;
    return runner;
  }

  Result<CommandOutput> Run(const std::vector<std::string>& argv) override {
    calls.push_back(argv);
    return reply;
  }
};

// While alive, the process-wide log writes its lines (without the date
// prefix) here instead of to standard error.
class LogCapture : public log::Writer {
 public:
  LogCapture() {
    log::SetPrefix(false);
    log::SetOutput(this);
  }
  ~LogCapture() override {
    log::SetOutput(nullptr);
    log::SetPrefix(true);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  Status Write(std::string_view data) override {
    std::string line(data);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    lines.push_back(std::move(line));
    return OkStatus();
  }

  std::vector<std::string> lines;
};

}  // namespace wh::testing

#endif  // WARDENHALL_TESTS_PANEL_PANEL_FAKES_H_
