// Running external programs directly, never through a shell.
//
// The program argv[0] is started by its path with the given arguments,
// standard input from /dev/null, and its standard output and standard error
// captured. The child starts with default signal dispositions and an empty
// signal mask, whatever the calling thread blocks, in a process group of its
// own.
//
// A command is bounded (common/limits.h): when it runs longer than its time
// limit or writes more than the output limit to either stream, its whole
// process group is killed and it counts as failed. Reading stops as soon as
// the command has exited and what it wrote is drained, so a background child
// that keeps the output open does not hold the caller.
//
//   Result<std::string> out = RunOutput(HostCommandRunner(),
//                                       {"/usr/local/cpanel/cpanel", "-V"});
//   if (!out) return out.error();  // "exit status 1", "fork/exec ...: ..."
//
// Thread-safety: HostCommandRunner() may run commands from several threads
// at once.
#ifndef WARDENHALL_COMMON_COMMAND_RUNNER_H_
#define WARDENHALL_COMMON_COMMAND_RUNNER_H_

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "common/limits.h"
#include "common/result.h"

namespace wh {

struct CommandOutput {
  std::string out;         // everything written to standard output
  std::string err;         // everything written to standard error
  int exit_code = 0;       // the exit status, or -1 when killed by a signal
  int term_signal = 0;     // the signal that ended it, or 0
  bool timed_out = false;  // killed at the time limit
  bool too_much_output = false;  // killed past the output limit

  bool Succeeded() const {
    return exit_code == 0 && term_signal == 0 && !timed_out && !too_much_output;
  }
};

struct CommandLimits {
  // How long the command may run before its process group is killed.
  std::chrono::milliseconds timeout = kCommandTimeout;
  // How many bytes each of standard output and standard error may hold.
  size_t max_output = kMaxCommandOutputBytes;
};

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;

  // Runs argv[0] with argv as its argument vector and waits for it to end.
  // Returns the output whatever the exit status; fails when the program
  // cannot be started, "fork/exec PATH: <system text>" (kNotFound for a
  // missing program), or when a system call around it fails: "pipe: ...",
  // "poll: ...", "read: ..." (the command is then killed) or "wait: ...".
  // REQUIRES: !argv.empty().
  virtual Result<CommandOutput> Run(const std::vector<std::string>& argv) = 0;
};

// The error for a command that ended unsuccessfully: "exit status N",
// "signal: NAME" with the signal's lower-case name ("signal: killed"),
// "killed: time limit reached" or "killed: output limit reached".
// REQUIRES: !output.Succeeded().
Error CommandFailure(const CommandOutput& output);

// Runs argv and returns its standard output when it exits with status 0;
// otherwise the start error or CommandFailure() of the output.
Result<std::string> RunOutput(CommandRunner& runner,
                              const std::vector<std::string>& argv);

// The host's runner (posix_spawn) with the default limits. Lives for the
// whole process.
CommandRunner& HostCommandRunner();

// A host runner with other limits, for tests.
std::unique_ptr<CommandRunner> NewHostCommandRunner(CommandLimits limits);

}  // namespace wh

#endif  // WARDENHALL_COMMON_COMMAND_RUNNER_H_
