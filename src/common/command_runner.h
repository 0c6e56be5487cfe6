// Running external programs directly, never through a shell.
//
// The program argv[0] is started by its path with the given arguments,
// standard input from /dev/null, and its standard output and standard error
// captured in full. The child starts with default signal dispositions and an
// empty signal mask, whatever the calling thread blocks.
//
//   Result<std::string> out = RunOutput(HostCommandRunner(),
//                                       {"/usr/local/cpanel/cpanel", "-V"});
//   if (!out) return out.error();  // "exit status 1", "fork/exec ...: ..."
//
// Thread-safety: HostCommandRunner() may run commands from several threads
// at once.
#ifndef WARDENHALL_COMMON_COMMAND_RUNNER_H_
#define WARDENHALL_COMMON_COMMAND_RUNNER_H_

#include <string>
#include <vector>

#include "common/result.h"

namespace wh {

struct CommandOutput {
  std::string out;      // everything written to standard output
  std::string err;      // everything written to standard error
  int exit_code = 0;    // the exit status, or -1 when killed by a signal
  int term_signal = 0;  // the signal that ended it, or 0

  bool Succeeded() const { return exit_code == 0 && term_signal == 0; }
};

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;

  // Runs argv[0] with argv as its argument vector and waits for it to end.
  // Returns the output whatever the exit status; fails only when the
  // program cannot be started: "fork/exec PATH: <system text>" (kNotFound
  // for a missing program).
  // REQUIRES: !argv.empty().
  virtual Result<CommandOutput> Run(const std::vector<std::string>& argv) = 0;
};

// The error for a command that ended unsuccessfully: "exit status N", or
// "signal: NAME" with the signal's lower-case name ("signal: killed").
// REQUIRES: !output.Succeeded().
Error CommandFailure(const CommandOutput& output);

// Runs argv and returns its standard output when it exits with status 0;
// otherwise the start error or CommandFailure() of the output.
Result<std::string> RunOutput(CommandRunner& runner,
                              const std::vector<std::string>& argv);

// The host's runner (posix_spawn). Lives for the whole process.
CommandRunner& HostCommandRunner();

}  // namespace wh

#endif  // WARDENHALL_COMMON_COMMAND_RUNNER_H_
