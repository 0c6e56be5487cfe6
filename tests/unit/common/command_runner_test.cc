#include "common/command_runner.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace wh {
namespace {

std::vector<std::string> Sh(const std::string& script) {
  return {"/bin/sh", "-c", script};
}

// Waits a little for a process that was killed to be dead: gone, or a
// zombie that its new parent has not reaped yet.
bool WaitUntilGone(pid_t pid) {
  for (int i = 0; i < 200; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    size_t paren = text.rfind(')');
    if (paren != std::string::npos && text.substr(paren + 2, 1) == "Z") {
      return true;
    }
    usleep(10000);
  }
  return false;
}

TEST(CommandRunnerTest, CapturesLargeOutputOnBothStreams) {
  // Standard error is filled first: a runner that read standard output to
  // its end before touching standard error would hang here.
  Result<CommandOutput> got =
      HostCommandRunner().Run(Sh("head -c 1048576 /dev/zero | tr '\\0' e >&2;"
                                 "head -c 1048576 /dev/zero | tr '\\0' o"));
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->err, std::string(1 << 20, 'e'));
  EXPECT_EQ(got->out, std::string(1 << 20, 'o'));
  EXPECT_TRUE(got->Succeeded());
}

TEST(CommandRunnerTest, ReportsHowTheChildEnded) {
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    std::string out;
    std::string err;
    int exit_code;
    int term_signal;
    std::string run_output_error;  // empty: RunOutput succeeds
  } cases[] = {
      {"success", {"/bin/echo", "a;b", "$HOME"}, "a;b $HOME\n", "", 0, 0, ""},
      {"stdin is empty", Sh("cat; echo done"), "done\n", "", 0, 0, ""},
      {"failure", Sh("echo out; echo 'not installed' >&2; exit 3"), "out\n",
       "not installed\n", 3, 0, "exit status 3"},
      {"killed", Sh("echo partial; kill -KILL $$"), "partial\n", "", -1,
       SIGKILL, "signal: killed"},
      {"terminated", Sh("kill -TERM $$"), "", "", -1, SIGTERM,
       "signal: terminated"},
  };
  for (const Case& c : cases) {
    Result<CommandOutput> got = HostCommandRunner().Run(c.argv);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->out, c.out) << c.name;
    EXPECT_EQ(got->err, c.err) << c.name;
    EXPECT_EQ(got->exit_code, c.exit_code) << c.name;
    EXPECT_EQ(got->term_signal, c.term_signal) << c.name;

    Result<std::string> out = RunOutput(HostCommandRunner(), c.argv);
    if (c.run_output_error.empty()) {
      ASSERT_TRUE(out) << c.name;
      EXPECT_EQ(*out, c.out) << c.name;
    } else {
      ASSERT_FALSE(out) << c.name;
      EXPECT_EQ(out.error().message(), c.run_output_error) << c.name;
    }
  }
}

TEST(CommandRunnerTest, MissingProgramIsAStartError) {
  Result<CommandOutput> got = HostCommandRunner().Run({"/no/such/program"});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            "fork/exec /no/such/program: No such file or directory");
  EXPECT_TRUE(got.error().IsNotFound());
  Result<std::string> out =
      RunOutput(HostCommandRunner(), {"/no/such/program"});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(),
            "fork/exec /no/such/program: No such file or directory");
}

TEST(CommandRunnerTest, ChildStartsWithDefaultSignals) {
  // The service blocks SIGTERM in its threads and may ignore SIGINT; the
  // child must still die of both.
  sigset_t block;
  sigset_t saved_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &saved_mask), 0);
  struct sigaction ignore {};
  struct sigaction saved_int {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGINT, &ignore, &saved_int), 0);

  Result<CommandOutput> term =
      HostCommandRunner().Run(Sh("kill -TERM $$; echo survived"));
  Result<CommandOutput> interrupt =
      HostCommandRunner().Run(Sh("kill -INT $$; echo survived"));

  sigaction(SIGINT, &saved_int, nullptr);
  pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
  ASSERT_TRUE(term);
  EXPECT_EQ(term->term_signal, SIGTERM) << term->out;
  ASSERT_TRUE(interrupt);
  EXPECT_EQ(interrupt->term_signal, SIGINT) << interrupt->out;
}

TEST(CommandRunnerTest, EndsCommandsPastTheirLimitsWithTheirWholeGroup) {
  std::unique_ptr<CommandRunner> runner = NewHostCommandRunner(
      CommandLimits{std::chrono::milliseconds(300), size_t{64} * 1024});
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    bool timed_out;
    bool too_much_output;
    std::string error;
  } cases[] = {
      // The background sleep prints its pid; it must die with the group.
      {"hangs", Sh("sleep 1000 & echo $!; wait"), true, false,
       "killed: time limit reached"},
      {"floods", Sh("echo $$; exec cat /dev/zero"), false, true,
       "killed: output limit reached"},
      {"floods standard error", Sh("echo $$; exec cat /dev/zero >&2"), false,
       true, "killed: output limit reached"},
  };
  for (const Case& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    Result<CommandOutput> got = runner->Run(c.argv);
    ASSERT_TRUE(got) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::seconds(10))
        << c.name;
    EXPECT_EQ(got->timed_out, c.timed_out) << c.name;
    EXPECT_EQ(got->too_much_output, c.too_much_output) << c.name;
    EXPECT_FALSE(got->Succeeded()) << c.name;
    EXPECT_LE(got->out.size() + got->err.size(), size_t{64} * 1024 * 3)
        << c.name;
    pid_t child = std::stoi(got->out.substr(0, got->out.find('\n')));
    EXPECT_TRUE(WaitUntilGone(child)) << c.name << ": " << child;

    Result<std::string> out = RunOutput(*runner, c.argv);
    ASSERT_FALSE(out) << c.name;
    EXPECT_EQ(out.error().message(), c.error) << c.name;
  }
}

TEST(CommandRunnerTest, StopsReadingWhenTheCommandEndsBeforeItsChildren) {
  // The background child keeps standard output open for a long time; the
  // command itself is done at once and succeeded.
  std::unique_ptr<CommandRunner> runner = NewHostCommandRunner(
      CommandLimits{std::chrono::seconds(20), size_t{1} << 20});
  const auto start = std::chrono::steady_clock::now();
  Result<CommandOutput> got =
      runner->Run(Sh("sleep 30 & echo '110.0 (build 12)'; exit 0"));
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(got->Succeeded());
  EXPECT_EQ(got->out, "110.0 (build 12)\n");
}

}  // namespace
}  // namespace wh
