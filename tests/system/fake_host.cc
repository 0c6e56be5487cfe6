/*
 * Builds a throwaway host under /tmp, runs programs inside it through the fake-host script and
 * hands their results back to the system tests. Tests name paths as the faked host sees them, and
 * one mapping turns each into the directory on the machine that backs it. A run goes from an
 * assembled script command through fork and exec to a process object, which waits, kills and reads
 * the output files. SetUp has to create the directories first, and TearDown stops the syslog
 * daemon before deleting them. Waiting is done by polling against a deadline, except for directory
 * watches, which use inotify.
 */
#include "fake_host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <re2/re2.h>

#ifndef WH_BINARY_PATH
#define WH_BINARY_PATH ""
#endif
#ifndef WH_FAKE_HOST_SCRIPT
#define WH_FAKE_HOST_SCRIPT ""
#endif
#ifndef WH_RSYSLOGD_PATH
// While this is empty, StartSyslog returns NotFound before it creates anything.
#define WH_RSYSLOGD_PATH ""
#endif

namespace wh::testing {
namespace {

namespace fs = std::filesystem;

constexpr milliseconds kPollStep(5);

// Returns -1 on failure, which Spawn checks. The descriptor is close-on-exec, so a child keeps
// only the copies made with dup2.
int OpenOutput(const std::string& path) {
  return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

// The negative pid addresses the whole process group. The second kill covers the moment after fork
// when the child has not yet made its own group. The caller must not have reaped the pid, or the
// number could belong to another process.
void KillGroup(pid_t pid) {
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
}

// The syslog daemon's configuration: imuxsock on one socket of the fake host
// (the machine's own /dev/log untouched), records written as received.
// imuxsock would otherwise rewrite what it gets: no PID from the
// credentials, no annotation, the sender's time stamp left in place, and no
// escaping of control characters, so %rawmsg% is the datagram itself minus
// its trailing newline (dropped on reception).
std::string SyslogConfig(const std::string& dir, const std::string& socket) {
  // {0} is the directory and {1} the socket; doubled braces come out as single ones. An interval
  // of 0 turns rate limiting off, so a burst of records is not dropped.
  return fmt::format(
      R"(global(workDirectory="{0}/work"
       parser.escapeControlCharactersOnReceive="off")
module(load="imuxsock" SysSock.Use="off")
template(name="raw" type="string" string="%rawmsg%\n")
input(type="imuxsock" Socket="{1}" CreatePath="on"
      UsePIDFromSystem="off" Annotate="off" IgnoreTimestamp="on"
      RateLimit.Interval="0")
if $inputname == "imuxsock" then {{
  action(type="omfile" file="{0}/records" template="raw")
}}
)",
      dir, socket);
}

// The first group of `header` for each line it matches in full; `marker`
// plus the line for the others.
std::vector<std::string> StripHeaders(const std::vector<std::string>& lines,
                                      const RE2& header,
                                      std::string_view marker) {
  // The result has one entry for each input line, in the same order. A line with a wrong header
  // thus shows up in a comparison instead of vanishing.
  std::vector<std::string> messages;
  for (const std::string& line : lines) {
    std::string message;
    if (RE2::FullMatch(line, header, &message)) {
      messages.push_back(message);
    } else {
      messages.push_back(std::string(marker) + line);
    }
  }
  return messages;
}

}  // namespace

// A file that can't be opened gives an empty string, and a file still being written gives what it
// holds so far.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Takes over the duty to reap the child. An empty err_path means that both streams go to out_path.
Process::Process(pid_t pid, std::string out_path, std::string err_path)
    : pid_(pid),
      out_path_(std::move(out_path)),
      err_path_(std::move(err_path)) {}

// A test that returns early, before Wait, leaves no process group running. The child is reaped
// too, and a signal that interrupts waitpid only repeats the call.
Process::~Process() {
  if (reaped_ || pid_ <= 0) return;
  KillGroup(pid_);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

void Process::Signal(int sig) {
  if (!reaped_) kill(pid_, sig);
}

// Collects the child once: a second call returns a result with little more than the pid. On
// timeout the whole group is killed, so the result has timed_out set and normally SIGKILL as
// term_signal.
RunResult Process::Wait(milliseconds timeout) {
  RunResult result;
  result.pid = pid_;
  if (pid_ <= 0 || reaped_) return result;
  int status = 0;
  pid_t done = 0;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // With WNOHANG, waitpid gives 0 while the child runs, its pid once it has ended and -1 on error,
  // so both of the latter leave the loop.
  while ((done = waitpid(pid_, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kPollStep);
  }
  if (done == 0) {
    result.timed_out = true;
    KillGroup(pid_);
    done = waitpid(pid_, &status, 0);
  }
  // From here on Signal and the destructor leave the pid alone, since the system may give it to
  // another process.
  reaped_ = true;
  if (done == pid_ && WIFEXITED(status))
    result.exit_status = WEXITSTATUS(status);
  if (done == pid_ && WIFSIGNALED(status))
    result.term_signal = WTERMSIG(status);
  // Read after the child is reaped, so everything it wrote itself is in the files.
  result.out = StdoutSoFar();
  result.err = StderrSoFar();
  return result;
}

std::string Process::StdoutSoFar() const { return Slurp(out_path_); }

std::string Process::StderrSoFar() const {
  return err_path_.empty() ? std::string() : Slurp(err_path_);
}

// Skipping or failing here leaves temp_dir_ empty, which tells TearDown that there is nothing to
// delete. mkdtemp replaces the X characters in place, so it needs the string's own buffer.
void FakeHost::SetUp() {
  if (geteuid() != 0) {
    GTEST_SKIP() << "system tests need root for mount namespaces";
  }
  std::string pattern = "/tmp/wh-fake-host.XXXXXX";
  ASSERT_NE(mkdtemp(pattern.data()), nullptr) << "mkdtemp: " << strerror(errno);
  temp_dir_ = pattern;
  root_ = temp_dir_ + "/root";
  // The layout fake-host.sh uses for the /usr overlay of ROOT.
  usr_upper_ = temp_dir_ + "/.root.usr/upper";
  fs::create_directories(root_);
  fs::create_directories(usr_upper_);
}

void FakeHost::TearDown() {
  // The daemon keeps its files and socket under temp_dir_, so it has to be gone before the tree is
  // removed.
  StopSyslog();
  if (temp_dir_.empty()) return;
  // Mounts live only in the namespaces of the runs, which are gone: on the
  // machine the root is a plain directory tree.
  std::error_code ec;
  fs::remove_all(temp_dir_, ec);
  EXPECT_FALSE(ec) << "removing " << temp_dir_ << ": " << ec.message();
}

// Maps an absolute path: "/usr/local/bin/x" loses its first four characters and becomes usr_upper_
// + "/local/bin/x", while "/etc/passwd" becomes root_ + "/etc/passwd". The slash in the test keeps
// a name such as "/usrdata" under root_.
std::string FakeHost::HostPath(std::string_view path) const {
  if (path == "/usr" || path.substr(0, 5) == "/usr/") {
    return usr_upper_ + std::string(path.substr(4));
  }
  return root_ + std::string(path);
}

void FakeHost::WriteFile(std::string_view path, std::string_view text,
                         mode_t mode) {
  std::string host = HostPath(path);
  fs::create_directories(fs::path(host).parent_path());
  {
    // Truncating rewrites an existing file in place, so it stays the same inode for a process that
    // watches it.
    std::ofstream out(host, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) ADD_FAILURE() << "cannot write " << host;
  }
  // Sets the exact mode, which would otherwise depend on the umask or on the file that was there
  // before.
  if (chmod(host.c_str(), mode) != 0) {
    ADD_FAILURE() << "chmod " << host << ": " << strerror(errno);
  }
}

// Only the last directory gets the mode; parents created on the way keep the default one.
void FakeHost::Mkdir(std::string_view path, mode_t mode) {
  std::string host = HostPath(path);
  fs::create_directories(host);
  if (chmod(host.c_str(), mode) != 0) {
    ADD_FAILURE() << "chmod " << host << ": " << strerror(errno);
  }
}

// The target is stored as given, without HostPath, because it is resolved inside the fake host. A
// path that already exists is a test failure.
void FakeHost::Symlink(std::string_view path, std::string_view target) {
  std::string host = HostPath(path);
  fs::create_directories(fs::path(host).parent_path());
  if (symlink(std::string(target).c_str(), host.c_str()) != 0) {
    ADD_FAILURE() << "symlink " << host << ": " << strerror(errno);
  }
}

void FakeHost::RemoveFile(std::string_view path) {
  std::string host = HostPath(path);
  if (unlink(host.c_str()) != 0 && errno != ENOENT) {
    ADD_FAILURE() << "unlink " << host << ": " << strerror(errno);
  }
}

void FakeHost::AddUser(std::string_view name, uid_t uid, gid_t gid) {
  auto append = [&](const char* file, const std::string& line) {
    std::string host = HostPath(file);
    // The first call copies the machine's own file, so accounts such as root stay known beside the
    // new one. Later calls append to that copy, and a repeated name simply adds another line.
    if (!fs::exists(host)) {
      fs::create_directories(fs::path(host).parent_path());
      fs::copy_file(file, host);
    }
    std::ofstream out(host, std::ios::app);
    out << line;
    if (!out) ADD_FAILURE() << "cannot append to " << host;
  };
  append("/etc/passwd",
         fmt::format("{}:x:{}:{}::/nonexistent:/usr/sbin/nologin\n", name, uid,
                     gid));
  append("/etc/group", fmt::format("{}:x:{}:\n", name, gid));
}

bool FakeHost::HaveBinary() {
  return std::string_view(WH_BINARY_PATH) != "" && fs::exists(WH_BINARY_PATH);
}

// Returns the path as the fake host sees it, ready for use in argv, while the copy goes to the
// machine path behind it. An empty `built` selects WH_BINARY_PATH.
std::string FakeHost::InstallBinary(std::string_view name,
                                    std::string_view built) {
  const std::string source(built.empty() ? WH_BINARY_PATH : built);
  std::string path = fmt::format("/usr/local/bin/{}", name);
  std::string host = HostPath(path);
  fs::create_directories(fs::path(host).parent_path());
  std::error_code ec;
  fs::copy_file(source, host, fs::copy_options::overwrite_existing, ec);
  if (ec) ADD_FAILURE() << "copying " << source << ": " << ec.message();
  chmod(host.c_str(), 0755);
  return path;
}

// Starts argv directly on the machine; entering the fake host is the job of the script that Start
// puts first. execv does not search PATH, so argv[0] must be a path. Failures are recorded in the
// test and give -1.
pid_t FakeHost::Spawn(const std::vector<std::string>& argv,
                      const std::string& out, const std::string& err) {
  int out_fd = OpenOutput(out);
  // Merged output shares one descriptor and so one file offset. Opening the file twice would let
  // the two streams overwrite each other.
  int err_fd = err.empty() ? out_fd : OpenOutput(err);
  int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (out_fd < 0 || err_fd < 0 || null_fd < 0) {
    ADD_FAILURE() << "cannot open the output files in " << temp_dir_;
    return -1;
  }
  // Filled before the fork, so that the child makes only system calls. The pointers refer to
  // argv's strings, which outlive the exec.
  std::vector<char*> args;
  for (const std::string& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    // Own process group, so that a timeout can kill whatever it started.
    setpgid(0, 0);
    // A fixed umask makes the modes of files the program creates independent of the shell that
    // runs the tests.
    umask(022);
    dup2(null_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    execv(args[0], args.data());
    // Reached only if execv failed. _exit skips the exit handlers and buffered output inherited
    // from the test program, and the test sees exit status 127.
    _exit(127);
  }
  close(out_fd);
  if (err_fd != out_fd) close(err_fd);
  close(null_fd);
  if (pid < 0) ADD_FAILURE() << "fork: " << strerror(errno);
  return pid;
}

// Builds: script, root, "--env" pairs, "--cwd", "--tmpfs" entries, "--", then argv. The separator
// keeps the program's own options, such as --once, apart from the script's.
std::unique_ptr<Process> FakeHost::Start(const std::vector<std::string>& argv,
                                         const RunOptions& options) {
  std::vector<std::string> command = {WH_FAKE_HOST_SCRIPT, root_};
  for (const std::string& pair : options.env) {
    command.push_back("--env");
    command.push_back(pair);
  }
  command.push_back("--cwd");
  command.push_back(options.cwd);
  for (const std::string& spec : tmpfs_) {
    command.push_back("--tmpfs");
    command.push_back(spec);
  }
  command.push_back("--");
  command.insert(command.end(), argv.begin(), argv.end());

  // Each run has its own number and files, so processes alive at the same time don't mix their
  // output.
  int run = ++runs_;
  std::string out = fmt::format("{}/run{}.out", temp_dir_, run);
  std::string err =
      options.merge_output ? "" : fmt::format("{}/run{}.err", temp_dir_, run);
  pid_t pid = Spawn(command, out, err);
  return std::make_unique<Process>(pid, out, err);
}

RunResult FakeHost::Run(const std::vector<std::string>& argv,
                        const RunOptions& options, milliseconds timeout) {
  return Start(argv, options)->Wait(timeout);
}

// Unlike Slurp, this reports a file that can't be opened as an error, so a test can tell it from
// an empty one.
Result<std::string> FakeHost::ReadFile(std::string_view path) const {
  std::string host = HostPath(path);
  std::ifstream in(host, std::ios::binary);
  if (!in) return Error::FromErrno("open " + host, errno);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

Result<FileStat> FakeHost::Stat(std::string_view path) const {
  std::string host = HostPath(path);
  struct stat st {};
  if (stat(host.c_str(), &st) != 0)
    return Error::FromErrno("stat " + host, errno);
  FileStat result;
  result.mode = st.st_mode;
  result.uid = st.st_uid;
  result.gid = st.st_gid;
  // Widened before multiplying to keep the product in 64 bits. For example, 1700000000 s and 2 ns
  // give 1700000000000000002.
  result.mtime_ns =
      int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  return result;
}

// The daemon runs on the machine, outside the fake host, and meets the programs under test at the
// socket file in the root. Returns once that socket exists, or an error after ten seconds.
Status FakeHost::StartSyslog() {
  std::string rsyslogd = WH_RSYSLOGD_PATH;
  if (rsyslogd.empty())
    return Error::NotFound("rsyslogd not found at configure time");
  std::string dir = temp_dir_ + "/syslog";
  std::string socket = HostPath("/dev/log");
  fs::create_directories(dir + "/work");
  fs::create_directories(fs::path(socket).parent_path());
  {
    // The inner scope closes the file, so the configuration is complete before the daemon reads
    // it.
    std::ofstream conf(dir + "/rsyslog.conf");
    conf << SyslogConfig(dir, socket);
  }
  // With -n the daemon stays in the foreground, so the pid from Spawn is the one to signal and
  // reap.
  syslog_pid_ = Spawn({rsyslogd, "-n", "-f", dir + "/rsyslog.conf", "-i",
                       dir + "/rsyslogd.pid"},
                      dir + "/rsyslogd.log", "");
  if (syslog_pid_ < 0) return Error::Internal("cannot start rsyslogd");
  bool ready = WaitUntil(
      [&] {
        struct stat st {};
        return stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
      },
      milliseconds(10000));
  if (!ready) {
    StopSyslog();
    return Error::Internal("rsyslogd did not create " + socket + ": " +
                           Slurp(dir + "/rsyslogd.log"));
  }
  return OkStatus();
}

// The new daemon uses the same directory and appends to the same records file, so SyslogLines
// still counts the records from before the restart.
Status FakeHost::RestartSyslog() {
  StopSyslog();
  // A socket left behind would pass for the new daemon's before it binds.
  std::error_code ignored;
  fs::remove(HostPath("/dev/log"), ignored);
  return StartSyslog();
}

void FakeHost::StopSyslog() {
  if (syslog_pid_ <= 0) return;
  kill(syslog_pid_, SIGTERM);
  int status = 0;
  // The condition itself reaps the daemon. WaitUntil stops at the first true, so waitpid is not
  // called again for a pid that is gone.
  bool gone = WaitUntil(
      [&] { return waitpid(syslog_pid_, &status, WNOHANG) == syslog_pid_; },
      milliseconds(5000));
  if (!gone) {
    KillGroup(syslog_pid_);
    waitpid(syslog_pid_, &status, 0);
  }
  syslog_pid_ = -1;
}

// On timeout this returns the lines present so far, possibly fewer than count; it can also return
// more.
std::vector<std::string> FakeHost::SyslogLines(size_t count,
                                               milliseconds timeout) {
  std::string path = temp_dir_ + "/syslog/records";
  std::vector<std::string> lines;
  WaitUntil(
      [&] {
        lines = Lines(Slurp(path));
        return lines.size() >= count;
      },
      timeout);
  return lines;
}

// An empty line is kept, but a final newline adds none: "a\n\nb\n" gives "a", "" and "b", and
// empty text gives no lines.
std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(0, end));
    // Without a final newline, end + 1 would be one past the text, and remove_prefix must not go
    // beyond its size.
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return lines;
}

// Only entries created after this point are reported, so the watch must exist before the process
// that creates them starts. The descriptor is non-blocking, which leaves the waiting to poll and
// its timeout.
CreationWatch::CreationWatch(const std::string& dir)
    : fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
  if (fd_ < 0 || inotify_add_watch(fd_, dir.c_str(), IN_CREATE) < 0) {
    ADD_FAILURE() << "can't watch " << dir << ": " << std::strerror(errno);
  }
}

CreationWatch::~CreationWatch() {
  if (fd_ >= 0) close(fd_);
}

// Drains the queue before looking at the clock, so an event that is already queued counts even
// with a timeout of zero. Events read together with the matching one are dropped and won't be seen
// by a later call.
bool CreationWatch::WaitForCreation(std::string_view except,
                                    milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  alignas(struct inotify_event) char buffer[4096];
  for (;;) {
    ssize_t n = read(fd_, buffer, sizeof buffer);
    for (ssize_t at = 0; at < n;) {
      const auto* event =
          reinterpret_cast<const struct inotify_event*>(buffer + at);
      // The name is padded with NUL bytes that len includes, so it is compared as a C string; the
      // step to the next event uses the full len.
      if (event->len > 0 && std::string_view(event->name) != except) {
        return true;
      }
      at += sizeof(struct inotify_event) + event->len;
    }
    // EAGAIN only means that the queue is empty; other errors, except an interruption, end the
    // wait.
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    const auto left = std::chrono::duration_cast<milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    struct pollfd pfd = {fd_, POLLIN, 0};
    // The result is not needed, because the next read finds out whether an event came.
    poll(&pfd, 1, static_cast<int>(left.count()));
  }
}

// The condition is tested before the first sleep and once more after the deadline, so a change
// during the last sleep still counts.
bool WaitUntil(const std::function<bool()>& done, milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(kPollStep);
  }
  return true;
}

std::vector<std::string> StripDatePrefixes(
    const std::vector<std::string>& lines) {
  // Compiled once and shared by all calls. A line "starting" without a date comes back as "<no
  // date prefix> starting".
  static const RE2 kPrefix(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d (.*))");
  return StripHeaders(lines, kPrefix, "<no date prefix> ");
}

std::vector<std::string> StripSyslogHeaders(
    const std::vector<std::string>& records, std::string_view tag, pid_t pid) {
  // Built for each call because it holds the tag and the pid. The tag is quoted so that its
  // punctuation matches literally, and a record with another pid is marked as a bad header.
  const RE2 header(fmt::format(
      R"(<5>(?:Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 1-3]\d )"
      R"(\d\d:\d\d:\d\d {}\[{}\]: (.*))",
      RE2::QuoteMeta(tag), pid));
  return StripHeaders(records, header, "<bad header> ");
}

}  // namespace wh::testing
