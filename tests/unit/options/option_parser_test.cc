#include "options/option_parser.h"

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace wh::options {
namespace {

struct ServiceOptions {
  std::string pid_file;
  bool once = false;
  bool test_mode = false;
};

const Spec<ServiceOptions> kServiceSpec({
    Option("PidFile", &ServiceOptions::pid_file)
        .Short("p")
        .Default("/var/run/wardenhall-quillgate-ssl-cache.pid")
        .Help("Path to PID file"),
    Option("Once", &ServiceOptions::once)
        .Short("1")
        .Default("False")
        .Help("Update cache forcibly and exit"),
    Option("TestMode", &ServiceOptions::test_mode).Env(),
});

struct MaintenanceOptions {
  std::string add;
  std::vector<std::string> remove;
  bool json = false;
};

const Spec<MaintenanceOptions> kMaintenanceSpec({
    Option("Add", &MaintenanceOptions::add)
        .Short("a")
        .Help("Append certificate to cache"),
    Option("Remove", &MaintenanceOptions::remove)
        .Short("R")
        .Help("Remove specified domains from cache"),
    Option("JSON", &MaintenanceOptions::json)
        .Short("j")
        .Help("Output in JSON format"),
});

constexpr char kServicePath[] = "/usr/sbin/wardenhall-quillgate-ssl-cache";
constexpr char kServiceUsage[] =
    "Usage: wardenhall-quillgate-ssl-cache [--pidfile PIDFILE] [--once] "
    "[--testmode]\n";
constexpr char kMaintenancePath[] = "/usr/bin/wardenhall-ssl-cache";
constexpr char kMaintenanceUsage[] =
    "Usage: wardenhall-ssl-cache [--add ADD] [--remove REMOVE] [--json]\n";

EnvLookup EnvFrom(std::map<std::string, std::string> vars) {
  return [vars](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

std::string Join(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& arg : args) out += "[" + arg + "]";
  return out;
}

TEST(OptionParserTest, ServiceHelpText) {
  EXPECT_EQ(kServiceSpec.HelpText(kServicePath),
            std::string(kServiceUsage) +
                "\n"
                "Options:\n"
                "  --pidfile PIDFILE, -p PIDFILE\n"
                "                         Path to PID file "
                "[default: /var/run/wardenhall-quillgate-ssl-cache.pid]\n"
                "  --once, -1             Update cache forcibly and exit "
                "[default: False]\n"
                "  --testmode\n"
                "  --help, -h             display this help and exit\n");
}

TEST(OptionParserTest, MaintenanceHelpText) {
  EXPECT_EQ(kMaintenanceSpec.HelpText(kMaintenancePath),
            std::string(kMaintenanceUsage) +
                "\n"
                "Options:\n"
                "  --add ADD, -a ADD      Append certificate to cache\n"
                "  --remove REMOVE, -R REMOVE\n"
                "                         Remove specified domains from cache\n"
                "  --json, -j             Output in JSON format\n"
                "  --help, -h             display this help and exit\n");
}

TEST(OptionParserTest, HelpTextWrapsLeftPartsLongerThan22) {
  struct Flags {
    bool a = false;
    bool b = false;
  };
  // "  --abcdefghijklmnopqr" is 22 characters, one more wraps.
  const Spec<Flags> spec({
      Option("Abcdefghijklmnopqr", &Flags::a).Help("fits"),
      Option("Abcdefghijklmnopqrs", &Flags::b).Help("wraps"),
  });
  EXPECT_EQ(spec.HelpText("prog"),
            "Usage: prog [--abcdefghijklmnopqr] [--abcdefghijklmnopqrs]\n"
            "\n"
            "Options:\n"
            "  --abcdefghijklmnopqr   fits\n"
            "  --abcdefghijklmnopqrs\n"
            "                         wraps\n"
            "  --help, -h             display this help and exit\n");
}

TEST(OptionParserTest, ParsesServiceOptions) {
  const std::string kDefaultPid = "/var/run/wardenhall-quillgate-ssl-cache.pid";
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::vector<std::string> args;
    ServiceOptions want;
  } cases[] = {
      {"defaults", {}, {}, {kDefaultPid, false, false}},
      {"short value", {}, {"-p", "/tmp/x.pid"}, {"/tmp/x.pid", false, false}},
      {"value after =", {}, {"--pidfile=/a=b"}, {"/a=b", false, false}},
      {"empty value after =", {}, {"--pidfile="}, {"", false, false}},
      {"one dash long", {}, {"-pidfile", "/x"}, {"/x", false, false}},
      {"two dashes short", {}, {"--p", "/x"}, {"/x", false, false}},
      {"lone dash is a value", {}, {"-p", "-"}, {"-", false, false}},
      {"last occurrence wins",
       {},
       {"-p", "/x", "-p", "/y"},
       {"/y", false, false}},
      {"short flag", {}, {"-1"}, {kDefaultPid, true, false}},
      {"three dashes", {}, {"---once"}, {kDefaultPid, true, false}},
      {"flag set false", {}, {"--once=false"}, {kDefaultPid, false, false}},
      {"flag then value", {}, {"-1", "-p", "/x"}, {"/x", true, false}},
      {"nothing after --", {}, {"-1", "--"}, {kDefaultPid, true, false}},
      {"env flag", {{"TESTMODE", "1"}}, {}, {kDefaultPid, false, true}},
      {"command line beats env",
       {{"TESTMODE", "true"}},
       {"--testmode=0"},
       {kDefaultPid, false, false}},
  };
  for (const Case& c : cases) {
    ServiceOptions got;
    Outcome out =
        kServiceSpec.Parse(kServicePath, c.args, EnvFrom(c.env), &got);
    EXPECT_EQ(out.exit_status, std::nullopt)
        << c.name << ": " << out.stderr_text;
    EXPECT_EQ(out.stdout_text, "") << c.name;
    EXPECT_EQ(out.stderr_text, "") << c.name;
    EXPECT_EQ(got.pid_file, c.want.pid_file) << c.name;
    EXPECT_EQ(got.once, c.want.once) << c.name;
    EXPECT_EQ(got.test_mode, c.want.test_mode) << c.name;
  }
}

TEST(OptionParserTest, ParsesMaintenanceOptions) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    MaintenanceOptions want;
  } cases[] = {
      {"nothing", {}, {"", {}, false}},
      {"stdin input", {"-a", "-", "-j"}, {"-", {}, true}},
      {"list up to next option",
       {"-R", "a.com", "b.com", "-j"},
       {"", {"a.com", "b.com"}, true}},
      {"list up to --", {"--remove", "a.com", "--"}, {"", {"a.com"}, false}},
      {"list keeps lone dash",
       {"-R", "a", "-", "b"},
       {"", {"a", "-", "b"}, false}},
      {"later list replaces",
       {"-R", "a.com", "b.com", "-R", "c.com"},
       {"", {"c.com"}, false}},
      {"list after =", {"--remove=a.com"}, {"", {"a.com"}, false}},
      {"empty list", {"-R", "-a", "f.json"}, {"f.json", {}, false}},
  };
  for (const Case& c : cases) {
    MaintenanceOptions got;
    Outcome out = kMaintenanceSpec.Parse(kMaintenancePath, c.args, {}, &got);
    EXPECT_EQ(out.exit_status, std::nullopt)
        << c.name << ": " << out.stderr_text;
    EXPECT_EQ(got.add, c.want.add) << c.name;
    EXPECT_EQ(got.remove, c.want.remove) << c.name;
    EXPECT_EQ(got.json, c.want.json) << c.name;
  }
}

TEST(OptionParserTest, ReadsEveryBooleanText) {
  struct Case {
    const char* text;
    bool want;
  } cases[] = {
      {"1", true},    {"t", true},      {"T", true},      {"TRUE", true},
      {"true", true}, {"True", true},   {"0", false},     {"f", false},
      {"F", false},   {"FALSE", false}, {"false", false}, {"False", false},
  };
  for (const Case& c : cases) {
    MaintenanceOptions got;
    got.json = !c.want;
    Outcome out = kMaintenanceSpec.Parse(
        kMaintenancePath, {std::string("--json=") + c.text}, {}, &got);
    EXPECT_EQ(out.exit_status, std::nullopt) << c.text;
    EXPECT_EQ(got.json, c.want) << c.text;
  }
}

TEST(OptionParserTest, ReportsErrorsWithUsageAndStatus255) {
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{}, {"--bogus"}, "unknown argument --bogus"},
      {{}, {"--Once"}, "unknown argument --Once"},
      {{}, {"---"}, "unknown argument ---"},
      {{}, {"-help"}, "unknown argument -help"},
      {{}, {"-p"}, "missing value for -p"},
      {{}, {"-p", "--once"}, "missing value for -p"},
      {{}, {"--pidfile", "--"}, "missing value for --pidfile"},
      {{}, {"--once", "x"}, "too many positional arguments at 'x'"},
      {{}, {"-", "-1"}, "too many positional arguments at '-'"},
      {{}, {"--", "-p", "/x"}, "too many positional arguments at '-p'"},
      {{}, {"--", "--"}, "too many positional arguments at '--'"},
      {{}, {"stray", "--bogus"}, "unknown argument --bogus"},
      {{},
       {"--once=maybe"},
       "error processing --once=maybe: invalid boolean value \"maybe\""},
      {{}, {"-1="}, "error processing -1=: invalid boolean value \"\""},
      {{},
       {"--once=TRue"},
       "error processing --once=TRue: invalid boolean value \"TRue\""},
      {{{"TESTMODE", "yes"}},
       {"--testmode"},
       "error processing environment variable TESTMODE: "
       "invalid boolean value \"yes\""},
      {{{"TESTMODE", "a\"b\n"}},
       {},
       "error processing environment variable TESTMODE: "
       "invalid boolean value \"a\\\"b\\n\""},
  };
  for (const Case& c : cases) {
    ServiceOptions got;
    got.pid_file = "untouched";
    Outcome out =
        kServiceSpec.Parse(kServicePath, c.args, EnvFrom(c.env), &got);
    EXPECT_EQ(out.exit_status, 255) << Join(c.args);
    EXPECT_EQ(out.stdout_text, "") << Join(c.args);
    EXPECT_EQ(out.stderr_text,
              std::string(kServiceUsage) + "error: " + c.message + "\n")
        << Join(c.args);
    EXPECT_EQ(got.pid_file, "untouched") << Join(c.args);
  }

  MaintenanceOptions got;
  Outcome out = kMaintenanceSpec.Parse(kMaintenancePath,
                                       {"--remove=a.com", "b.com"}, {}, &got);
  EXPECT_EQ(out.exit_status, 255);
  EXPECT_EQ(out.stderr_text,
            std::string(kMaintenanceUsage) +
                "error: too many positional arguments at 'b.com'\n");
}

TEST(OptionParserTest, HelpAndVersionBeforeDoubleDashWin) {
  const std::string help = kServiceSpec.HelpText(kServicePath);
  struct Case {
    std::vector<std::string> args;
    std::string want_stdout;
  } cases[] = {
      {{"-h"}, help},
      {{"--bogus", "x", "--help"}, help},
      {{"-p", "--help"}, help},
      {{"--version"}, "\n"},
      {{"--once=bad", "--version", "-h"}, "\n"},
  };
  for (const Case& c : cases) {
    ServiceOptions got;
    Outcome out = kServiceSpec.Parse(kServicePath, c.args,
                                     EnvFrom({{"TESTMODE", "bad"}}), &got);
    EXPECT_EQ(out.exit_status, 0) << Join(c.args);
    EXPECT_EQ(out.stdout_text, c.want_stdout) << Join(c.args);
    EXPECT_EQ(out.stderr_text, "") << Join(c.args);
    EXPECT_EQ(got.pid_file, "") << Join(c.args);
  }
}

TEST(OptionParserTest, BadDefaultIsReportedOnlyWhenUsed) {
  struct Flags {
    bool verbose = false;
  };
  const Spec<Flags> spec({Option("Verbose", &Flags::verbose).Default("maybe")});

  Flags got;
  Outcome out = spec.Parse("/bin/prog", {}, {}, &got);
  EXPECT_EQ(out.exit_status, 255);
  EXPECT_EQ(out.stderr_text,
            "Usage: prog [--verbose]\n"
            "error: error processing default value for --verbose: "
            "invalid boolean value \"maybe\"\n");

  out = spec.Parse("/bin/prog", {"--verbose"}, {}, &got);
  EXPECT_EQ(out.exit_status, std::nullopt) << out.stderr_text;
  EXPECT_TRUE(got.verbose);
}

TEST(OptionParserTest, EnvironmentCountsAsSuppliedAndBlocksDefault) {
  struct Settings {
    std::string dir;
  };
  const Spec<Settings> spec(
      {Option("Dir", &Settings::dir).Env("APP_DIR").Default("/default")});
  Settings got;
  Outcome out = spec.Parse("prog", {}, EnvFrom({{"APP_DIR", ""}}), &got);
  EXPECT_EQ(out.exit_status, std::nullopt) << out.stderr_text;
  EXPECT_EQ(got.dir, "");
}

TEST(OptionParserDeathTest, ParseOrExitEndsProcessOnError) {
  const char* argv[] = {"/usr/sbin/svc", "--nope"};
  ServiceOptions got;
  EXPECT_EXIT(kServiceSpec.ParseOrExit(2, argv, &got),
              testing::ExitedWithCode(255),
              "^Usage: svc \\[--pidfile PIDFILE\\] \\[--once\\] "
              "\\[--testmode\\]\nerror: unknown argument --nope\n$");
}

TEST(OptionParserTest, ParseOrExitReadsArgvAndProcessEnvironment) {
  const char* argv[] = {"svc", "-p", "/x.pid"};
  ServiceOptions got;
  ASSERT_EQ(setenv("TESTMODE", "T", 1), 0);
  kServiceSpec.ParseOrExit(3, argv, &got);
  unsetenv("TESTMODE");
  EXPECT_EQ(got.pid_file, "/x.pid");
  EXPECT_TRUE(got.test_mode);
}

}  // namespace
}  // namespace wh::options
