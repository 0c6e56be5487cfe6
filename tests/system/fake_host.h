// A throw-away host for system tests: a temporary root directory that a test
// fills with the files of the host it needs, and programs run chrooted in it
// through scripts/fake-host.sh (private mount namespace, /usr overlay, clean
// environment). A test states only the files of its host and what it
// expects; the machine's own files are never touched.
//
// Paths given to FakeHost are paths as the program inside the root sees them
// ("/etc/os-release"). Paths under /usr land in the writable layer of the
// /usr overlay, so a test can place /usr/local/bin/NAME or /usr/sbin/plesk.
//
// FakeHost is a GoogleTest fixture: derive the test fixture from it. It
// skips the test when not run as root (mount namespaces need it), removes
// the temporary directory at the end, and stops the syslog daemon and any
// process still running.
//
//   class ServiceTest : public wh::testing::FakeHost {};
//   TEST_F(ServiceTest, Runs) {
//     WriteFile("/etc/os-release", "ID=debian\n");
//     std::string bin = InstallBinary("wardenhall-quillgate-ssl-cache");
//     RunResult r = Run({bin, "--once"});
//     EXPECT_EQ(r.exit_status, 0) << r.err;
//   }
//
// Thread-safety: none; use a FakeHost from the test's own thread only.
#ifndef WARDENHALL_TESTS_SYSTEM_FAKE_HOST_H_
#define WARDENHALL_TESTS_SYSTEM_FAKE_HOST_H_

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/result.h"

namespace wh::testing {

using std::chrono::milliseconds;

// How a program ended and what it wrote.
struct RunResult {
  pid_t pid = -1;          // as seen from the test; the program's own pid
  bool timed_out = false;  // killed by the harness at the deadline
  int exit_status = -1;    // exit status, or -1 when ended by a signal
  int term_signal = 0;     // the signal that ended it, or 0
  std::string out;         // standard output (everything, when merged)
  std::string err;         // standard error (empty when merged)
};

struct RunOptions {
  std::vector<std::string> env;  // "K=V" pairs on top of PATH
  std::string cwd = "/";         // working directory inside the root
  bool merge_output = false;     // standard error into standard output
};

struct FileStat {
  mode_t mode = 0;  // permission bits and file type, as st_mode
  uid_t uid = 0;
  gid_t gid = 0;
  int64_t mtime_ns = 0;  // modification time, ns since the epoch
};

// A program started with FakeHost::Start. Its output goes to files of the
// fake host's temporary directory, so a program that writes a lot never
// blocks. The destructor kills (SIGKILL, whole process group) and reaps a
// program that is still running.
class Process {
 public:
  Process(pid_t pid, std::string out_path, std::string err_path);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }

  // Sends `sig` to the program (its pid, not its group).
  void Signal(int sig);

  // Waits until the program ends or `timeout` passed; at the deadline it is
  // killed and the result says timed_out. Returns the outputs in full.
  // REQUIRES: called once.
  RunResult Wait(milliseconds timeout);

  // What the program wrote so far.
  std::string StdoutSoFar() const;
  std::string StderrSoFar() const;

 private:
  pid_t pid_;
  bool reaped_ = false;
  std::string out_path_;
  std::string err_path_;
};

class FakeHost : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The root directory on the machine, and the machine path behind a path
  // of the fake host (under /usr: the overlay's writable layer).
  const std::string& root() const { return root_; }
  std::string HostPath(std::string_view path) const;

  // Writes a file, creating its parent directories (mode 0755).
  void WriteFile(std::string_view path, std::string_view text,
                 mode_t mode = 0644);
  void Mkdir(std::string_view path, mode_t mode = 0755);
  void Symlink(std::string_view path, std::string_view target);
  void RemoveFile(std::string_view path);

  // Appends "name:x:uid:gid:..." to the root's /etc/passwd and
  // "name:x:gid:" to its /etc/group, starting from copies of the machine's
  // files when the root has none yet.
  void AddUser(std::string_view name, uid_t uid, gid_t gid);

  // Copies the built service binary (or the one at `built`, a path on the
  // machine) to /usr/local/bin/NAME and returns that path. REQUIRES:
  // HaveBinary(), or `built` exists.
  std::string InstallBinary(std::string_view name, std::string_view built = "");
  static bool HaveBinary();

  // Every later run gets a tmpfs on each DIR of these "DIR:OPTIONS"
  // (fake-host.sh --tmpfs); none by default.
  void SetTmpfs(std::vector<std::string> specs) { tmpfs_ = std::move(specs); }

  // Runs argv[0] (a path inside the root) with argv[1..] and waits for it.
  // Programs start with umask 022 and standard input from /dev/null.
  RunResult Run(const std::vector<std::string>& argv,
                const RunOptions& options = {},
                milliseconds timeout = milliseconds(30000));
  std::unique_ptr<Process> Start(const std::vector<std::string>& argv,
                                 const RunOptions& options = {});

  // The content of, or facts about, a file of the fake host (links
  // followed). A missing file gives a not-found Error.
  Result<std::string> ReadFile(std::string_view path) const;
  Result<FileStat> Stat(std::string_view path) const;

  // Starts a syslog daemon listening on ROOT/dev/log that stores every
  // record exactly as received (minus one trailing newline), one per line.
  // Returns once the socket exists. It is stopped at the end of the test.
  Status StartSyslog();
  // Stops the syslog daemon and starts a new one on the same socket path,
  // as a restart of the machine's daemon does; records go on being kept in
  // the same list.
  Status RestartSyslog();
  // The records received so far, waiting up to `timeout` until there are
  // at least `count` of them.
  std::vector<std::string> SyslogLines(
      size_t count, milliseconds timeout = milliseconds(10000));

 private:
  pid_t Spawn(const std::vector<std::string>& argv, const std::string& out,
              const std::string& err);
  void StopSyslog();

  std::string temp_dir_;   // the mkdtemp directory; removed at the end
  std::string root_;       // temp_dir_/root
  std::string usr_upper_;  // where fake-host.sh keeps the /usr layer
  std::vector<std::string> tmpfs_;
  int runs_ = 0;
  pid_t syslog_pid_ = -1;
};

// Watches a directory of the machine for names created in it from the
// watch's construction on. A name that was created and removed again still
// counts, so a file that lives a few milliseconds is not missed, as a poll
// of the listing could miss it.
class CreationWatch {
 public:
  explicit CreationWatch(const std::string& dir);
  ~CreationWatch();
  CreationWatch(const CreationWatch&) = delete;
  CreationWatch& operator=(const CreationWatch&) = delete;

  // Waits until a name other than `except` is created, or `timeout`
  // passed; returns whether one was.
  bool WaitForCreation(std::string_view except, milliseconds timeout);

 private:
  int fd_;
};

// Splits text into lines at "\n"; a last line without "\n" counts.
std::vector<std::string> Lines(std::string_view text);

// Reads a whole file of the machine (not of a fake host); a missing file
// gives "".
std::string Slurp(const std::string& path);

// Polls `done` every few milliseconds until it returns true or `timeout`
// passed; returns its last answer.
bool WaitUntil(const std::function<bool()>& done, milliseconds timeout);

// Strips the "YYYY/MM/DD hh:mm:ss " prefix of standard-error log lines. A
// line without it comes back as "<no date prefix> " + line, so comparing the
// result with the expected messages shows the culprit.
std::vector<std::string> StripDatePrefixes(
    const std::vector<std::string>& lines);

// Strips the "<5>Mmm dd hh:mm:ss TAG[PID]: " header of syslog records; a
// record with another header comes back as "<bad header> " + record.
std::vector<std::string> StripSyslogHeaders(
    const std::vector<std::string>& records, std::string_view tag, pid_t pid);

}  // namespace wh::testing

#endif  // WARDENHALL_TESTS_SYSTEM_FAKE_HOST_H_
