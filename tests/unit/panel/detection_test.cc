/*
 * Checks that panel detection runs its probes in a fixed order and returns the first installed
 * panel. The fakes at the top stand in for the host: one answers commands, the other holds files,
 * and both can write to one shared log, so a test can compare the whole sequence of probes. The
 * first test uses invented probes to pin down the choice itself, the second the real probes over a
 * scripted host, and the third follows a version parse failure to the reporter and the log.
 */
#include "panel/detection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "panel/cpanel.h"
#include "panel/directadmin.h"
#include "panel/panel_fakes.h"
#include "panel/plesk.h"
#include "support/capture_log.h"
#include "support/fake_panel.h"
#include "support/memory_file_system.h"

namespace wh {
namespace {

using testing::FakePanel;
using testing::MemoryFileSystem;

// Every probe's command and file read, in the order they happened.
using ProbeLog = std::vector<std::string>;

// Answers each command by its program path (argv[0]); a program without an
// answer is missing. Logs "run <argv joined by spaces>".
struct ScriptedRunner : CommandRunner {
  explicit ScriptedRunner(ProbeLog* log) : log(log) {}
  Result<CommandOutput> Run(const std::vector<std::string>& argv) override {
    std::string line = "run";
    for (const std::string& arg : argv) line += " " + arg;
    // Logged before the lookup, so a command that turns out to be missing still shows in the probe
    // order.
    log->push_back(line);
    auto answer = answers.find(argv[0]);
    if (answer == answers.end()) {
      return Error::NotFound("fork/exec " + argv[0] +
                             ": No such file or directory");
    }
    return answer->second;
  }
  // Borrowed, not owned: the log must outlive the runner, so tests declare it first.
  ProbeLog* log;
  std::map<std::string, CommandOutput> answers;
};

// Logs "read <path>" for every file opened.
struct LoggingFileSystem : MemoryFileSystem {
  explicit LoggingFileSystem(ProbeLog* log) : log(log) {}
  Result<std::unique_ptr<File>> Open(const std::string& path,
                                     uint64_t max_bytes) override {
    // Open and ReadFile log the same text, so an expected log does not depend on which of them a
    // probe uses.
    log->push_back("read " + path);
    return MemoryFileSystem::Open(path, max_bytes);
  }
  Result<std::string> ReadFile(const std::string& path,
                               uint64_t max_bytes) override {
    log->push_back("read " + path);
    return MemoryFileSystem::ReadFile(path, max_bytes);
  }
  ProbeLog* log;
};

CommandOutput Printing(std::string out, int exit_code = 0) {
  CommandOutput output;
  output.out = std::move(out);
  output.exit_code = exit_code;
  return output;
}

// The name of the detected panel, or "no panel".
std::string NameOf(const std::unique_ptr<Panel>& panel) {
  return panel ? panel->Name() : "no panel";
}

TEST(DetectionTest, RunsEveryProbeInOrderAndTakesTheFirstInstalled) {
  ProbeLog log;
  reporting::Reporter reporter;
  // Makes a probe that records its call and then acts by kind. The returned lambda copies name and
  // kind, which end with this call, but refers to the log and reporter, which live as long as the
  // test.
  auto probe = [&](std::string name, int kind) -> PanelProbe {
    // kind: 0 no adapter, 1 not installed, 2 installed.
    return [&log, &reporter, name, kind](
               std::string_view os_id,
               reporting::Reporter& given) -> std::unique_ptr<Panel> {
      log.push_back(name + " " + std::string(os_id));
      // Compares addresses: the probe must receive the caller's own reporter, not a copy.
      EXPECT_EQ(&given, &reporter) << name;
      if (kind == 0) return nullptr;
      return std::make_unique<FakePanel>(name, kind == 2);
    };
  };
  struct Case {
    const char* name;
    std::vector<int> kinds;
    const char* want;  // nullptr: no panel
  } cases[] = {
      {"first", {2, 2, 2}, "a"},
      {"second", {1, 2, 2}, "b"},
      {"after no adapter", {0, 1, 2}, "c"},
      {"none", {1, 0, 1}, nullptr},
      {"no probes", {}, nullptr},
  };
  for (const Case& c : cases) {
    std::vector<PanelProbe> probes;
    ProbeLog want_log;
    for (size_t i = 0; i < c.kinds.size(); ++i) {
      // Names follow position, a, b, c, so kinds {1, 2, 2} must select "b".
      const std::string name(1, static_cast<char>('a' + i));
      probes.push_back(probe(name, c.kinds[i]));
      // Added for each probe whatever its kind, so stopping at the first installed panel would
      // fail the test. The ID is in lower case although Detect is given "AlmaLinux".
      want_log.push_back(name + " almalinux");
    }
    // The log is shared by all cases, so entries of the previous one must go first.
    log.clear();
    std::unique_ptr<Panel> panel =
        PanelProbes(std::move(probes)).Detect("AlmaLinux", reporter);
    EXPECT_EQ(log, want_log) << c.name;
    EXPECT_EQ(NameOf(panel), c.want ? c.want : "no panel") << c.name;
  }
}

// The probes of this build over a scripted host: the panels' commands
// answered by the runner, DirectAdmin's build options in the file system.
TEST(DetectionTest, ProbesCPanelPleskAndDirectAdminOverTheGivenHost) {
  struct Case {
    const char* name;
    bool cpanel;
    // With exit code 0 the panel counts as installed; with 1 it does not, although the output is
    // the same.
    int plesk_exit;         // -1: no panel command
    const char* webserver;  // nullptr: no build options file
    const char* want;       // nullptr: no panel
  } cases[] = {
      {"all three", true, 0, "apache", "cPanel"},
      {"Plesk and DirectAdmin", false, 0, "apache",
       "Plesk (apache on debian/ubuntu)"},
      {"DirectAdmin alone", false, 1, "nginx_apache", "DirectAdmin (apache)"},
      {"DirectAdmin with OpenLiteSpeed", false, -1, "openlitespeed",
       "DirectAdmin (openlitespeed)"},
      {"none", false, 1, "nginx", nullptr},
      {"nothing at all", false, -1, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    ProbeLog log;
    LoggingFileSystem fs(&log);
    ScriptedRunner runner(&log);
    if (c.cpanel) runner.answers[kCPanelCommand] = Printing("110.0.4\n");
    if (c.plesk_exit >= 0) {
      runner.answers[kPleskCommand] = Printing("Disabled\n", c.plesk_exit);
    }
    if (c.webserver != nullptr) {
      fs.files[kDaBuildOptions] = std::string("webserver=") + c.webserver;
    }
    reporting::Reporter reporter;
    const PanelProbes probes = MakePanelProbes(fs, runner, 0);
    // Building the list must touch neither commands nor files; the work belongs to Detect.
    EXPECT_TRUE(log.empty()) << c.name << ": making the probes ran one";

    std::unique_ptr<Panel> panel = probes.Detect("Ubuntu", reporter);

    // The same three entries are expected in all cases, even when cPanel is found first or a
    // command is missing.
    EXPECT_EQ(log, (ProbeLog{"run /usr/local/cpanel/cpanel -V",
                             "run /usr/sbin/plesk sbin nginxmng -s",
                             std::string("read ") + kDaBuildOptions}))
        << c.name;
    EXPECT_EQ(NameOf(panel), c.want ? c.want : "no panel") << c.name;
  }
}

// A version that cannot be parsed means no panel, one reported event and one log line. The runner
// has no Plesk answer and the file system is empty, so this also shows that absent panels add no
// report or log line.
TEST(DetectionTest, CPanelProbeReportsThroughTheGivenReporter) {
  ProbeLog log;
  MemoryFileSystem fs;
  ScriptedRunner runner(&log);
  runner.answers[kCPanelCommand] = Printing("version .5\n");
  auto client = std::make_unique<reporting::MemoryReportClient>();
  // Taken before the client moves into the reporter, which then owns it; the pointer is good while
  // the reporter lives.
  reporting::MemoryReportClient* reports = client.get();
  reporting::Reporter reporter(std::move(client), std::chrono::seconds(1), 10);
  reporter.Enable();
  testing::CaptureLog capture;

  EXPECT_EQ(MakePanelProbes(fs, runner, 0).Detect("debian", reporter), nullptr);

  std::vector<reporting::Event> events = reports->events();
  ASSERT_EQ(events.size(), 1u);
  ASSERT_TRUE(events[0].exception.has_value());
  // The message carries ".5" alone, without the word "version" that the command printed before it.
  EXPECT_EQ(events[0].exception->value, "unable to parse version: .5");
  EXPECT_EQ(capture.lines,
            std::vector<std::string>{"unable to parse version: .5"});
}

}  // namespace
}  // namespace wh
