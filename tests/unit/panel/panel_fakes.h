// Fakes shared by the panel tests: a scripted command runner, and a printer
// that shows a CertPath in failure messages.
//
//   FakeCommandRunner runner = FakeCommandRunner::Printing("110.0.5\n");
//   ... runner.calls == {{"/usr/local/cpanel/cpanel", "-V"}}
//
// Thread-safety: none; one thread at a time.
#ifndef WARDENHALL_TESTS_PANEL_PANEL_FAKES_H_
#define WARDENHALL_TESTS_PANEL_PANEL_FAKES_H_

#include <ostream>
#include <string>
#include <vector>

#include "common/command_runner.h"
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

}  // namespace wh::testing

#endif  // WARDENHALL_TESTS_PANEL_PANEL_FAKES_H_
