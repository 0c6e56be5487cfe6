#include "common/command_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

// Reads both pipes until both reach their end, so that a child filling one
// of them while we wait on the other cannot block forever.
Status Drain(Pipe* out_pipe, Pipe* err_pipe, CommandOutput* output) {
  struct Stream {
    Pipe* pipe;
    std::string* sink;
  } streams[2] = {{out_pipe, &output->out}, {err_pipe, &output->err}};
  char buf[64 * 1024];
  for (;;) {
    pollfd fds[2];
    nfds_t count = 0;
    Stream* owners[2];
    for (Stream& s : streams) {
      if (s.pipe->read_end < 0) continue;
      fds[count] = pollfd{s.pipe->read_end, POLLIN, 0};
      owners[count++] = &s;
    }
    if (count == 0) return OkStatus();
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      return Error::FromErrno("poll", errno);
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof(buf));
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return Error::FromErrno("read", errno);
      }
      if (got == 0) {
        owners[i]->pipe->Close();
      } else {
        owners[i]->sink->append(buf, static_cast<size_t>(got));
      }
    }
  }
}

class HostCommandRunnerImpl final : public CommandRunner {
 public:
  Result<CommandOutput> Run(const std::vector<std::string>& argv) override {
    const std::string& path = argv.at(0);
    Pipe out_pipe;
    Pipe err_pipe;
    for (Pipe* p : {&out_pipe, &err_pipe}) {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) return Error::FromErrno("pipe", errno);
      p->read_end = fds[0];
      p->write_end = fds[1];
    }

    SpawnSetup setup;
    posix_spawn_file_actions_addopen(setup.actions(), STDIN_FILENO,
                                     "/dev/null", O_RDONLY, 0);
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
    posix_spawnattr_setflags(setup.attr(),
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, path.c_str(), setup.actions(), setup.attr(),
                           args.data(), environ);
    if (rc != 0) return Error::FromErrno("fork/exec " + path, rc);
    out_pipe.CloseWriteEnd();
    err_pipe.CloseWriteEnd();

    CommandOutput output;
    Status drained = Drain(&out_pipe, &err_pipe, &output);
    // Close our ends before waiting, so a child still writing gets SIGPIPE
    // instead of blocking when draining failed.
    out_pipe.Close();
    err_pipe.Close();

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
};

}  // namespace

Error CommandFailure(const CommandOutput& output) {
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
  static HostCommandRunnerImpl* runner = new HostCommandRunnerImpl();
  return *runner;
}

}  // namespace wh
