#include "common/command_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

#include <fmt/format.h>

extern char** environ;

namespace wh {
namespace {

// Lower-case signal names, as the messages of failed commands show them.
std::string SignalName(int sig) {
  static constexpr const char* kNames[] = {
      nullptr,
      "hangup",
      "interrupt",
      "quit",
      "illegal instruction",
      "trace/breakpoint trap",
      "aborted",
      "bus error",
      "floating point exception",
      "killed",
      "user defined signal 1",
      "segmentation fault",
      "user defined signal 2",
      "broken pipe",
      "alarm clock",
      "terminated",
      "stack fault",
      "child exited",
      "continued",
      "stopped (signal)",
      "stopped",
      "stopped (tty input)",
      "stopped (tty output)",
      "urgent I/O condition",
      "CPU time limit exceeded",
      "file size limit exceeded",
      "virtual timer expired",
      "profiling timer expired",
      "window changed",
      "I/O possible",
      "power failure",
      "bad system call",
  };
  if (sig > 0 && sig < static_cast<int>(std::size(kNames))) return kNames[sig];
  return fmt::format("signal {}", sig);
}

// Owns the descriptors and spawn objects of one run.
struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe() = default;
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() { Close(); }

  void CloseWriteEnd() {
    if (write_end >= 0) ::close(std::exchange(write_end, -1));
  }
  void Close() {
    if (read_end >= 0) ::close(std::exchange(read_end, -1));
    CloseWriteEnd();
  }
};

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attr() { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

using Clock = std::chrono::steady_clock;

// The longest wait for output before the command is checked for having
// exited: something it started may hold its output open after it ended.
constexpr std::chrono::milliseconds kExitCheck{50};

// Reports whether `pid` has ended, leaving it a zombie so that its process
// group id cannot be reused before the group is killed.
bool HasExited(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info,
                  WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno != EINTR) return true;  // ECHILD: nothing left to wait for
  }
  return info.si_pid == pid;
}

struct Stream {
  Pipe* pipe;
  std::string* sink;
};

// Reads what `stream` has now, without blocking and stopping once it holds
// more than `max` bytes; at its end (EOF) closes its pipe.
Status ReadAvailable(Stream& stream, size_t max, char* buf, size_t size) {
  for (;;) {
    ssize_t got = ::read(stream.pipe->read_end, buf, size);
    if (got > 0) {
      stream.sink->append(buf, static_cast<size_t>(got));
      if (static_cast<size_t>(got) < size || stream.sink->size() > max) {
        return OkStatus();
      }
      continue;
    }
    if (got == 0) {
      stream.pipe->Close();
      return OkStatus();
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return OkStatus();
    return Error::FromErrno("read", errno);
  }
}

// Reads both pipes until both reach their end, the command has exited and
// its output is drained, or a limit is reached (then the process group is
// killed and *output says which). A child filling one pipe while we wait on
// the other cannot block.
Status Drain(pid_t pid, const CommandLimits& limits, Pipe* out_pipe,
             Pipe* err_pipe, CommandOutput* output) {
  Stream streams[2] = {{out_pipe, &output->out}, {err_pipe, &output->err}};
  const Clock::time_point deadline = Clock::now() + limits.timeout;
  char buf[64 * 1024];
  for (;;) {
    for (Stream& s : streams) {
      if (s.sink->size() > limits.max_output) {
        output->too_much_output = true;
        ::kill(-pid, SIGKILL);
        return OkStatus();
      }
    }
    pollfd fds[2];
    nfds_t count = 0;
    Stream* owners[2];
    for (Stream& s : streams) {
      if (s.pipe->read_end < 0) continue;
      fds[count] = pollfd{s.pipe->read_end, POLLIN, 0};
      owners[count++] = &s;
    }
    if (count == 0) return OkStatus();
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      output->timed_out = true;
      ::kill(-pid, SIGKILL);
      return OkStatus();
    }
    auto wait = std::min<Clock::duration>(deadline - now, kExitCheck);
    int ready =
        ::poll(fds, count,
               static_cast<int>(
                   std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Error::FromErrno("poll", errno);
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (Status st =
              ReadAvailable(*owners[i], limits.max_output, buf, sizeof(buf));
          !st) {
        return st;
      }
    }
    if (HasExited(pid)) {
      // The command is done. Take what is in the pipes and stop, even if
      // something it started still holds them open.
      for (Stream& s : streams) {
        if (s.pipe->read_end < 0) continue;
        if (Status st = ReadAvailable(s, limits.max_output, buf, sizeof(buf));
            !st)
          return st;
      }
      for (Stream& s : streams) {
        if (s.sink->size() > limits.max_output) {
          output->too_much_output = true;
          ::kill(-pid, SIGKILL);
        }
      }
      return OkStatus();
    }
  }
}

class HostCommandRunnerImpl final : public CommandRunner {
 public:
  explicit HostCommandRunnerImpl(CommandLimits limits) : limits_(limits) {}

  Result<CommandOutput> Run(const std::vector<std::string>& argv) override {
    const std::string& path = argv.at(0);
    Pipe out_pipe;
    Pipe err_pipe;
    for (Pipe* p : {&out_pipe, &err_pipe}) {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) return Error::FromErrno("pipe", errno);
      // Our end never blocks: reading stops when the command has exited
      // even if a child of it keeps the pipe open.
      ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
      p->read_end = fds[0];
      p->write_end = fds[1];
    }

    SpawnSetup setup;
    posix_spawn_file_actions_addopen(setup.actions(), STDIN_FILENO, "/dev/null",
                                     O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(setup.actions(), out_pipe.write_end,
                                     STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(setup.actions(), err_pipe.write_end,
                                     STDERR_FILENO);
    sigset_t empty;
    sigset_t all;
    sigemptyset(&empty);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(setup.attr(), &empty);
    posix_spawnattr_setsigdefault(setup.attr(), &all);
    // A group of its own, so that everything the command started can be
    // killed at once.
    posix_spawnattr_setpgroup(setup.attr(), 0);
    posix_spawnattr_setflags(setup.attr(), POSIX_SPAWN_SETSIGMASK |
                                               POSIX_SPAWN_SETSIGDEF |
                                               POSIX_SPAWN_SETPGROUP);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, path.c_str(), setup.actions(), setup.attr(),
                           args.data(), environ);
    if (rc != 0) return Error::FromErrno("fork/exec " + path, rc);
    out_pipe.CloseWriteEnd();
    err_pipe.CloseWriteEnd();

    CommandOutput output;
    Status drained = Drain(pid, limits_, &out_pipe, &err_pipe, &output);
    // Close our ends before waiting, so a child still writing gets SIGPIPE
    // instead of blocking; after a failed read nothing more is taken from
    // the command, so it is ended.
    out_pipe.Close();
    err_pipe.Close();
    if (!drained) ::kill(-pid, SIGKILL);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return Error::FromErrno("wait", errno);
    }
    if (!drained) return drained.error();
    if (WIFSIGNALED(status)) {
      output.exit_code = -1;
      output.term_signal = WTERMSIG(status);
    } else {
      output.exit_code = WEXITSTATUS(status);
    }
    return output;
  }

 private:
  CommandLimits limits_;
};

}  // namespace

Error CommandFailure(const CommandOutput& output) {
  if (output.timed_out) return Error::Io("killed: time limit reached");
  if (output.too_much_output) return Error::Io("killed: output limit reached");
  if (output.term_signal != 0) {
    return Error::Io("signal: " + SignalName(output.term_signal));
  }
  return Error::Io(fmt::format("exit status {}", output.exit_code));
}

Result<std::string> RunOutput(CommandRunner& runner,
                              const std::vector<std::string>& argv) {
  Result<CommandOutput> result = runner.Run(argv);
  if (!result) return result.error();
  if (!result->Succeeded()) return CommandFailure(*result);
  return std::move(result->out);
}

CommandRunner& HostCommandRunner() {
  static HostCommandRunnerImpl* runner =
      new HostCommandRunnerImpl(CommandLimits{});
  return *runner;
}

std::unique_ptr<CommandRunner> NewHostCommandRunner(CommandLimits limits) {
  return std::make_unique<HostCommandRunnerImpl>(limits);
}

}  // namespace wh
