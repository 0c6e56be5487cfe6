#include "service/lifecycle.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "logging/log.h"
#include "reporting/breadcrumb_writer.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/fake_panel.h"
#include "support/fake_user_db.h"
#include "support/memory_file_system.h"
#include "support/temp_dir.h"

namespace wh {
namespace {

using namespace std::chrono_literals;

// Keeps `object` alive, and reachable, until the process ends: the worker
// thread of a test may outlive it and still use what it was given.
template <typename T>
T* Forever(T* object) {
  static auto* kept = new std::vector<std::shared_ptr<void>>();
  static std::mutex mu;
  std::lock_guard<std::mutex> lock(mu);
  kept->emplace_back(object, [](void*) {});
  return object;
}

// What one test's service saw and did. Shared with the worker thread, which
// may outlive the test, so tests allocate it on the heap and never free it.
struct Recorder {
  // The log lines, each with its line feed.
  testing::CaptureLog* log = Forever(
      new testing::CaptureLog({.install = false, .keep_newline = true}));
  reporting::MemoryReportClient* reports = nullptr;
  reporting::Reporter* reporter = nullptr;
  std::mutex mu;
  std::vector<bool> updates;  // force flag of every update call
  std::vector<std::chrono::nanoseconds> sleeps;
  std::optional<bool> logging_enabled;
  std::vector<std::string> steps;  // the reporting set-up's steps, in order
};

// The reporting set-up over a Recorder: a Reporter with a memory client and
// a writer that feeds it and forwards to the recorder's log.
class FakeReporting : public ServiceReporting {
 public:
  Status InstallCrashHandler() override {
    rec->steps.push_back("crash handler");
    return crash_handler;
  }
  reporting::Reporter& ConfigureLogging(bool enable) override {
    rec->steps.push_back("logging");
    auto client = std::make_unique<reporting::MemoryReportClient>();
    rec->reports = client.get();
    auto* reporter =
        Forever(new reporting::Reporter(std::move(client), 3s, 10));
    if (enable) reporter->Enable();
    rec->reporter = reporter;
    rec->logging_enabled = enable;
    log::SetOutput(
        Forever(new reporting::BreadcrumbWriter(rec->log, *reporter)));
    return *reporter;
  }
  void ReportEarlierCrashes(reporting::Reporter& reporter) override {
    rec->steps.push_back("earlier crashes");
    EXPECT_EQ(&reporter, rec->reporter);
  }

  Recorder* rec = nullptr;
  Status crash_handler = OkStatus();
};

// Hands every update to `update`; kept by the worker, so it holds what it
// needs itself.
class FakeUpdater : public CacheUpdater {
 public:
  explicit FakeUpdater(std::function<Status(bool force)> update)
      : update_(std::move(update)) {}
  void RemoveLeftovers() override {}
  Status Update(Panel&, bool force) override { return update_(force); }

 private:
  std::function<Status(bool force)> update_;
};

class LifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pid_file_ = dir_.Path("svc.pid");
    users_.Add("wardenhall-quillgate", "990", "990");
    log::SetPrefix(false);
    host_.config.program_path = "/usr/local/bin/wardenhall-quillgate-ssl-cache";
    host_.config.args = {"-p", pid_file_, "--once"};
    host_.config.env = [](const std::string&) { return std::nullopt; };
    host_.config.users = &users_;
    host_.os_release = {{"ID", "Debian"}};
    host_.fs = &fs_;
    host_.reporting = &reporting_;
    host_.panels = &fake_panel_;
    host_.wait_for_stop_signal = [] { FAIL() << "no serve loop expected"; };
    SetSleep([](std::chrono::nanoseconds) { FAIL() << "no sleep expected"; });
    Bind(Forever(new Recorder()));
  }

  // Points the reporting, the updates and the log at a fresh recorder.
  void Bind(Recorder* rec) {
    rec_ = rec;
    log::SetOutput(rec->log);
    reporting_.rec = rec;
    SetUpdate([rec](bool force) -> Status {
      std::lock_guard<std::mutex> lock(rec->mu);
      rec->updates.push_back(force);
      return OkStatus();
    });
  }
  // Every updater the service makes hands its updates to `update`.
  void SetUpdate(std::function<Status(bool force)> update) {
    host_.make_updater = [update](const Config&) {
      return std::make_unique<FakeUpdater>(update);
    };
  }
  // The service's clock sleeps by calling `sleep`; kept by the worker (see
  // Recorder).
  void SetSleep(std::function<void(std::chrono::nanoseconds)> sleep) {
    auto* clock = Forever(new testing::FakeClock());
    clock->on_sleep = std::move(sleep);
    host_.clock = clock;
  }
  void TearDown() override {
    log::SetOutput(nullptr);
    log::SetPrefix(true);
  }

  bool PidFileExists() const { return ::access(pid_file_.c_str(), F_OK) == 0; }

  testing::TempDir dir_;
  std::string pid_file_;
  testing::MemoryFileSystem fs_;
  testing::FakeUserDb users_;
  FakeReporting reporting_;
  std::vector<std::string> detected_os_ids_;
  const PanelProbes fake_panel_{
      {[this](std::string_view os_id, reporting::Reporter&) {
        detected_os_ids_.emplace_back(os_id);
        return std::unique_ptr<Panel>(std::make_unique<testing::FakePanel>());
      }}};
  Recorder* rec_ = nullptr;
  ServiceHost host_;
};

TEST_F(LifecycleTest, OnceModeRebuildsOnceAndRunsCleanupInReverse) {
  struct Case {
    const char* name;
    Status forced;
    std::vector<std::string> want;
  } cases[] = {
      {"rebuild works",
       OkStatus(),
       {"starting\n", "running on debian\n", "panel Fake detected\n",
        "exiting\n"}},
      {"rebuild fails",
       Error::Io("disk on fire"),
       {"starting\n", "running on debian\n", "panel Fake detected\n",
        "forced update failed: disk on fire\n", "exiting\n"}},
  };
  for (const Case& c : cases) {
    Recorder* rec = Forever(new Recorder());
    Bind(rec);
    bool pid_written_during_run = false;
    SetUpdate([&, rec](bool force) -> Status {
      rec->updates.push_back(force);
      pid_written_during_run = PidFileExists();
      return c.forced;
    });
    detected_os_ids_.clear();
    EXPECT_EQ(RunSSLCache(host_), ServiceEnd::kReturned) << c.name;
    EXPECT_EQ(detected_os_ids_, std::vector<std::string>{"debian"}) << c.name;
    EXPECT_EQ(rec->log->Lines(), c.want) << c.name;
    EXPECT_EQ(rec->updates, std::vector<bool>{true}) << c.name;
    EXPECT_TRUE(pid_written_during_run) << c.name;
    EXPECT_FALSE(PidFileExists()) << c.name;
    EXPECT_EQ(rec->logging_enabled, true) << c.name;
    EXPECT_TRUE(rec->reports->events().empty()) << c.name;
  }
}

TEST_F(LifecycleTest, MakesTheUpdaterOnceFromTheParsedConfiguration) {
  std::vector<Config> made;
  host_.make_updater = [&made](const Config& config) {
    made.push_back(config);
    return std::make_unique<FakeUpdater>([](bool) { return OkStatus(); });
  };
  EXPECT_EQ(RunSSLCache(host_), ServiceEnd::kReturned);
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].pid_file, pid_file_);
  EXPECT_TRUE(made[0].once);
  EXPECT_FALSE(made[0].test_mode);
  EXPECT_EQ(made[0].user.uid, 990);
  EXPECT_EQ(made[0].user.gid, 990);
}

TEST_F(LifecycleTest, NoPanelEndsAtOnceAndLeavesPidFile) {
  const PanelProbes none({[](std::string_view, reporting::Reporter&) {
    return std::unique_ptr<Panel>();
  }});
  host_.panels = &none;
  host_.os_release = {};
  EXPECT_EQ(RunSSLCache(host_), ServiceEnd::kExitNow);
  EXPECT_EQ(rec_->log->Lines(),
            (std::vector<std::string>{"starting\n", "running on \n",
                                      "failed to detect panel\n"}));
  EXPECT_TRUE(PidFileExists());
  EXPECT_TRUE(rec_->updates.empty());
  // A report queued by a probe is given its time to leave.
  EXPECT_EQ(rec_->reports->flushes(),
            std::vector<std::chrono::milliseconds>{3s});
}

TEST_F(LifecycleTest, BadAgentConfigIsLoggedBeforeLoggingIsSetUp) {
  fs_.files[kAgentConfigPath] = "ERROR_REPORTING:\n  enable: false\n";
  EXPECT_EQ(RunSSLCache(host_), ServiceEnd::kReturned);
  EXPECT_EQ(rec_->logging_enabled, false);

  fs_.failures.emplace(kAgentConfigPath,
                       Error::FromErrno("open /etc/x", EACCES));
  Bind(Forever(new Recorder()));
  RunSSLCache(host_);
  EXPECT_EQ(rec_->logging_enabled, true);
  std::vector<std::string> lines = rec_->log->Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0],
            "failed to read wardenhall config: open /etc/x: Permission "
            "denied\n");
  EXPECT_EQ(lines[1], "starting\n");
}

TEST_F(LifecycleTest, CrashHandlerFirstItsFailureSaidOnceLoggingIsUp) {
  reporting_.crash_handler =
      Error::Io("mkdir /var/lib/x: Read-only file system");

  RunSSLCache(host_);

  EXPECT_EQ(rec_->steps, (std::vector<std::string>{"crash handler", "logging",
                                                   "earlier crashes"}));
  const std::string line =
      "can't record crashes: mkdir /var/lib/x: Read-only file system\n";
  ASSERT_FALSE(rec_->log->Lines().empty());
  EXPECT_EQ(rec_->log->Lines()[0], line);
  // It went through the log writer, so it reaches the system log too.
  ASSERT_FALSE(rec_->reporter->Breadcrumbs().empty());
  EXPECT_EQ(rec_->reporter->Breadcrumbs()[0].message, line);
}

TEST_F(LifecycleTest, CrashOnMainThreadRunsCleanupReportsAndPropagates) {
  SetUpdate([](bool) -> Status { throw std::runtime_error("boom"); });
  EXPECT_THROW(RunSSLCache(host_), std::runtime_error);
  EXPECT_EQ(rec_->log->Lines().back(), "exiting\n");
  EXPECT_FALSE(PidFileExists());
  std::vector<reporting::Event> events = rec_->reports->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, "fatal");
  ASSERT_TRUE(events[0].exception.has_value());
  EXPECT_EQ(events[0].exception->value, "boom");
  // The crash capture is the last clean-up step: its report already holds
  // the final line.
  ASSERT_GE(events[0].breadcrumbs.size(), 2u);
  EXPECT_EQ(events[0].breadcrumbs.rbegin()[1].message, "panel Fake detected\n");
  EXPECT_EQ(events[0].breadcrumbs.back().message, "exiting\n");
}

// A thread that sends signals blocks them itself, so the process-directed
// signal can only be taken by the service's wait.
void SendFromBlockedThread(int signal_number) {
  std::thread([signal_number] {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::this_thread::sleep_for(50ms);
    ::kill(::getpid(), signal_number);
  }).detach();
}

TEST_F(LifecycleTest, ServeChecksAfterEveryIntervalUntilStopSignal) {
  Recorder* rec = rec_;
  host_.config.args = {"-p", pid_file_};
  auto passes = std::make_shared<int>(0);
  // Three passes of the worker, then its sleep never ends.
  SetSleep([rec, passes](std::chrono::nanoseconds pause) {
    {
      std::lock_guard<std::mutex> lock(rec->mu);
      rec->sleeps.push_back(pause);
    }
    if (++*passes > 3) {
      std::mutex never;
      std::unique_lock<std::mutex> lock(never);
      std::condition_variable().wait(lock, [] { return false; });
    }
  });
  SetUpdate([rec](bool force) -> Status {
    std::lock_guard<std::mutex> lock(rec->mu);
    rec->updates.push_back(force);
    if (force) return OkStatus();
    return Error::Io("pass " + std::to_string(rec->updates.size() - 1));
  });
  host_.wait_for_stop_signal = [rec] {
    ASSERT_TRUE(rec->log->WaitFor("update ssl_cache failed: pass 3\n"));
    SendFromBlockedThread(SIGTERM);
    WaitForStopSignal();
  };

  EXPECT_EQ(RunSSLCache(host_), ServiceEnd::kReturned);

  std::vector<std::string> lines = rec->log->Lines();
  std::vector<std::string> tail(lines.end() - 5, lines.end());
  EXPECT_EQ(tail,
            (std::vector<std::string>{"update ssl_cache failed: pass 1\n",
                                      "update ssl_cache failed: pass 2\n",
                                      "update ssl_cache failed: pass 3\n",
                                      "got an interrupt\n", "exiting\n"}));
  std::lock_guard<std::mutex> lock(rec->mu);
  EXPECT_EQ(rec->updates, (std::vector<bool>{true, false, false, false}));
  EXPECT_EQ(rec->sleeps[0], 30s);
  EXPECT_FALSE(PidFileExists());

  // The signals stay routed to the queue: a second one does not kill us.
  ::kill(::getpid(), SIGINT);
}

TEST_F(LifecycleTest, WithoutAWorkerThreadTheMainThreadChecksBetweenWaits) {
  Recorder* rec = rec_;
  host_.config.args = {"-p", pid_file_};
  host_.start_thread = [](std::function<void()>) -> Status {
    return Error::Io("Resource temporarily unavailable");
  };
  // Three intervals pass without a signal, then one arrives.
  host_.wait_for_stop_signal_within = [rec](std::chrono::nanoseconds timeout) {
    std::lock_guard<std::mutex> lock(rec->mu);
    rec->sleeps.push_back(timeout);
    return rec->sleeps.size() > 3;
  };
  SetUpdate([rec](bool force) -> Status {
    std::lock_guard<std::mutex> lock(rec->mu);
    rec->updates.push_back(force);
    if (force) return OkStatus();
    return Error::Io("pass " + std::to_string(rec->updates.size() - 1));
  });

  EXPECT_EQ(RunSSLCache(host_), ServiceEnd::kReturned);

  std::vector<std::string> lines = rec->log->Lines();
  std::vector<std::string> tail(lines.end() - 6, lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "can't start the worker thread: Resource temporarily "
                      "unavailable; checking on the main thread\n",
                      "update ssl_cache failed: pass 1\n",
                      "update ssl_cache failed: pass 2\n",
                      "update ssl_cache failed: pass 3\n", "got an interrupt\n",
                      "exiting\n"}));
  EXPECT_EQ(rec->updates, (std::vector<bool>{true, false, false, false}));
  EXPECT_EQ(rec->sleeps, (std::vector<std::chrono::nanoseconds>(4, 30s)));
  EXPECT_FALSE(PidFileExists());
}

TEST(WaitForStopSignalWithinTest, EndsAtTheTimeoutOrAtASignal) {
  EXPECT_FALSE(WaitForStopSignalWithin(20ms));
  SendFromBlockedThread(SIGTERM);
  EXPECT_TRUE(WaitForStopSignalWithin(10s));
}

// Runs a service whose worker crashes on its first periodic check.
void RunServiceWithCrashingWorker() {
  testing::MemoryFileSystem fs;
  testing::FakeUserDb users;
  users.Add("wardenhall-quillgate", "1", "1");
  // A client that tells on standard error what the crash capture sent.
  struct StderrClient : reporting::ReportClient {
    void Capture(reporting::Event event) override {
      std::fprintf(stderr, "report %s: %s\n", event.level.c_str(),
                   event.exception ? event.exception->value.c_str() : "");
    }
    bool Flush(std::chrono::milliseconds) override { return true; }
  };
  struct StderrReporting : ServiceReporting {
    Status InstallCrashHandler() override { return OkStatus(); }
    reporting::Reporter& ConfigureLogging(bool enable) override {
      auto* reporter = Forever(
          new reporting::Reporter(std::make_unique<StderrClient>(), 3s, 10));
      if (enable) reporter->Enable();
      return *reporter;
    }
    void ReportEarlierCrashes(reporting::Reporter&) override {}
  } reporting;
  const PanelProbes panels({[](std::string_view, reporting::Reporter&) {
    return std::unique_ptr<Panel>(std::make_unique<testing::FakePanel>());
  }});
  testing::FakeClock clock;
  ServiceHost host;
  host.config.args = {"-p", "/dev/null/x"};
  host.config.env = [](const std::string&) { return std::nullopt; };
  host.config.users = &users;
  host.fs = &fs;
  host.clock = &clock;
  host.reporting = &reporting;
  host.panels = &panels;
  host.make_updater = [](const Config&) {
    return std::make_unique<FakeUpdater>([](bool force) -> Status {
      if (!force) throw std::runtime_error("worker boom");
      return OkStatus();
    });
  };
  host.wait_for_stop_signal = [] { std::this_thread::sleep_for(10s); };
  RunSSLCache(host);
}

TEST(LifecycleDeathTest, CrashInWorkerEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The worker's crash capture reports through the service's Reporter, then
  // the crash ends the process.
  EXPECT_DEATH(RunServiceWithCrashingWorker(),
               "report fatal: worker boom(.|\n)*worker boom");
}

}  // namespace
}  // namespace wh
