/*
 * Pins how an option table turns command-line arguments, environment variables and defaults into
 * fields of a struct, and which texts and exit status come out. Most tests run Parse on one shared
 * backup table with a fake environment, then check both the Outcome and the struct. An empty exit
 * status means the program goes on; 0 goes with help or version text on stdout, 255 with usage and
 * an error on stderr. The last two tests go through ParseOrExit, which uses real argv and the
 * process environment.
 */
#include "options/option_parser.h"

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace wh::options {
namespace {

// A neutral option table that exercises every kind of option the parser
// has: a value with a short name and a default, a flag with a default, a
// flag read from the environment too, and a list.
struct BackupOptions {
  std::string output;
  bool verbose = false;
  bool dry_run = false;
  std::vector<std::string> exclude;
};

// The order here is the order in the usage line and the help text. Names are lower-cased for the
// command line, so "DryRun" becomes --dryrun, and Env() without an argument reads DRYRUN. Defaults
// are given as text and shown in the help exactly as written, hence "False" with a capital.
const Spec<BackupOptions> kBackupSpec({
    Option("Output", &BackupOptions::output)
        .Short("o")
        .Default("/srv/backup/archive.tar")
        .Help("Where the archive goes"),
    Option("Verbose", &BackupOptions::verbose)
        .Short("v")
        .Default("False")
        .Help("Name every file archived"),
    Option("DryRun", &BackupOptions::dry_run).Env(),
    Option("Exclude", &BackupOptions::exclude)
        .Short("x")
        .Help("Paths left out of the archive"),
});

// A full path on purpose: the usage line must show only its last part, "backup".
constexpr char kBackupPath[] = "/usr/local/bin/backup";
constexpr char kBackupUsage[] =
    "Usage: backup [--output OUTPUT] [--verbose] [--dryrun] "
    "[--exclude EXCLUDE]\n";
constexpr char kDefaultOutput[] = "/srv/backup/archive.tar";

// The lambda keeps its own copy of the map, so the lookup outlives the argument. It returns
// nullopt for a variable that is not set, which differs from one set to an empty string.
EnvLookup EnvFrom(std::map<std::string, std::string> vars) {
  return [vars](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Brackets keep argument boundaries visible in failure messages: {"-o", "/x"} prints as [-o][/x].
std::string Join(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& arg : args) out += "[" + arg + "]";
  return out;
}

// Help texts start after 25 columns. "  --verbose, -v" takes 15 characters and is padded with 10
// spaces, while "  --output OUTPUT, -o OUTPUT" takes 28 and pushes its help to the next line. An
// option without help, such as --dryrun, ends after its name.
TEST(OptionParserTest, HelpText) {
  EXPECT_EQ(kBackupSpec.HelpText(kBackupPath),
            std::string(kBackupUsage) +
                "\n"
                "Options:\n"
                "  --output OUTPUT, -o OUTPUT\n"
                "                         Where the archive goes "
                "[default: /srv/backup/archive.tar]\n"
                "  --verbose, -v          Name every file archived "
                "[default: False]\n"
                "  --dryrun\n"
                "  --exclude EXCLUDE, -x EXCLUDE\n"
                "                         Paths left out of the archive\n"
                "  --help, -h             display this help and exit\n");
}

// At 22 characters three spaces still separate the name from its help; at 23 the help moves to its
// own line. The limit counts the two leading spaces and the dashes.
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

// The number of dashes does not matter for a known option, and a value is split off at the first
// equals sign, so --output=/a=b yields "/a=b". An empty value after the sign is kept as empty and
// does not bring the default back.
TEST(OptionParserTest, ParsesValuesAndFlags) {
  const std::string kDefault = kDefaultOutput;
  struct Want {
    std::string output;
    bool verbose;
    bool dry_run;
  };
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::vector<std::string> args;
    Want want;
  } cases[] = {
      {"defaults", {}, {}, {kDefault, false, false}},
      {"short value", {}, {"-o", "/tmp/x.tar"}, {"/tmp/x.tar", false, false}},
      {"value after =", {}, {"--output=/a=b"}, {"/a=b", false, false}},
      {"empty value after =", {}, {"--output="}, {"", false, false}},
      {"one dash long", {}, {"-output", "/x"}, {"/x", false, false}},
      {"two dashes short", {}, {"--o", "/x"}, {"/x", false, false}},
      {"lone dash is a value", {}, {"-o", "-"}, {"-", false, false}},
      {"last occurrence wins",
       {},
       {"-o", "/x", "-o", "/y"},
       {"/y", false, false}},
      {"short flag", {}, {"-v"}, {kDefault, true, false}},
      {"three dashes", {}, {"---verbose"}, {kDefault, true, false}},
      {"flag set false", {}, {"--verbose=false"}, {kDefault, false, false}},
      {"flag then value", {}, {"-v", "-o", "/x"}, {"/x", true, false}},
      {"nothing after --", {}, {"-v", "--"}, {kDefault, true, false}},
      {"env flag", {{"DRYRUN", "1"}}, {}, {kDefault, false, true}},
      {"command line beats env",
       {{"DRYRUN", "true"}},
       {"--dryrun=0"},
       {kDefault, false, false}},
  };
  for (const Case& c : cases) {
    // A new target for each case, so no value carries over from the one before.
    BackupOptions got;
    Outcome out = kBackupSpec.Parse(kBackupPath, c.args, EnvFrom(c.env), &got);
    EXPECT_EQ(out.exit_status, std::nullopt)
        << c.name << ": " << out.stderr_text;
    EXPECT_EQ(out.stdout_text, "") << c.name;
    EXPECT_EQ(out.stderr_text, "") << c.name;
    EXPECT_EQ(got.output, c.want.output) << c.name;
    EXPECT_EQ(got.verbose, c.want.verbose) << c.name;
    EXPECT_EQ(got.dry_run, c.want.dry_run) << c.name;
  }
}

// A list takes arguments up to the next option or "--", and a lone dash counts as an element. A
// repeated option starts afresh: -x a b -x c leaves only "c". With an equals sign the list is just
// that one value.
TEST(OptionParserTest, ParsesLists) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> want_exclude;
    bool want_verbose;
  } cases[] = {
      {"nothing", {}, {}, false},
      {"list up to next option", {"-x", "a", "b", "-v"}, {"a", "b"}, true},
      {"list up to --", {"--exclude", "a", "--"}, {"a"}, false},
      {"list keeps lone dash", {"-x", "a", "-", "b"}, {"a", "-", "b"}, false},
      {"later list replaces", {"-x", "a", "b", "-x", "c"}, {"c"}, false},
      {"list after =", {"--exclude=a"}, {"a"}, false},
      {"empty list", {"-x", "-v"}, {}, true},
  };
  for (const Case& c : cases) {
    BackupOptions got;
    // An EnvLookup built from {} must be accepted even though the table has an option read from
    // the environment.
    Outcome out = kBackupSpec.Parse(kBackupPath, c.args, {}, &got);
    EXPECT_EQ(out.exit_status, std::nullopt)
        << c.name << ": " << out.stderr_text;
    EXPECT_EQ(got.exclude, c.want_exclude) << c.name;
    EXPECT_EQ(got.verbose, c.want_verbose) << c.name;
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
    BackupOptions got;
    // Starting from the opposite value means the check passes only if Parse really stored the
    // flag.
    got.verbose = !c.want;
    Outcome out = kBackupSpec.Parse(
        kBackupPath, {std::string("--verbose=") + c.text}, {}, &got);
    EXPECT_EQ(out.exit_status, std::nullopt) << c.text;
    EXPECT_EQ(got.verbose, c.want) << c.text;
  }
}

// Some cases fix which error comes first. {"stray", "--bogus"} reports the unknown option although
// the stray word precedes it, and a bad DRYRUN is reported even when --dryrun is also given. After
// "--" everything is positional, so "-o" there is an extra argument. Rejected boolean text is
// quoted with escapes, so a newline in it appears as \n.
TEST(OptionParserTest, ReportsErrorsWithUsageAndStatus255) {
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{}, {"--bogus"}, "unknown argument --bogus"},
      {{}, {"--Verbose"}, "unknown argument --Verbose"},
      {{}, {"---"}, "unknown argument ---"},
      {{}, {"-help"}, "unknown argument -help"},
      {{}, {"-o"}, "missing value for -o"},
      {{}, {"-o", "--verbose"}, "missing value for -o"},
      {{}, {"--output", "--"}, "missing value for --output"},
      {{}, {"--verbose", "x"}, "too many positional arguments at 'x'"},
      {{}, {"-", "-v"}, "too many positional arguments at '-'"},
      {{}, {"--", "-o", "/x"}, "too many positional arguments at '-o'"},
      {{}, {"--", "--"}, "too many positional arguments at '--'"},
      {{}, {"stray", "--bogus"}, "unknown argument --bogus"},
      {{}, {"--exclude=a", "b"}, "too many positional arguments at 'b'"},
      {{},
       {"--verbose=maybe"},
       "error processing --verbose=maybe: invalid boolean value \"maybe\""},
      {{}, {"-v="}, "error processing -v=: invalid boolean value \"\""},
      {{},
       {"--verbose=TRue"},
       "error processing --verbose=TRue: invalid boolean value \"TRue\""},
      {{{"DRYRUN", "yes"}},
       {"--dryrun"},
       "error processing environment variable DRYRUN: "
       "invalid boolean value \"yes\""},
      {{{"DRYRUN", "a\"b\n"}},
       {},
       "error processing environment variable DRYRUN: "
       "invalid boolean value \"a\\\"b\\n\""},
  };
  for (const Case& c : cases) {
    BackupOptions got;
    // A failed parse must leave the struct as it was; not even the default of --output may be
    // stored.
    got.output = "untouched";
    Outcome out = kBackupSpec.Parse(kBackupPath, c.args, EnvFrom(c.env), &got);
    EXPECT_EQ(out.exit_status, 255) << Join(c.args);
    EXPECT_EQ(out.stdout_text, "") << Join(c.args);
    EXPECT_EQ(out.stderr_text,
              std::string(kBackupUsage) + "error: " + c.message + "\n")
        << Join(c.args);
    EXPECT_EQ(got.output, "untouched") << Join(c.args);
  }
}

// Help and version are recognised before anything is validated, even where -o would want a value.
// The first of the two wins: --version ahead of -h prints only the version line, which is a bare
// newline for this table.
TEST(OptionParserTest, HelpAndVersionBeforeDoubleDashWin) {
  const std::string help = kBackupSpec.HelpText(kBackupPath);
  struct Case {
    std::vector<std::string> args;
    std::string want_stdout;
  } cases[] = {
      {{"-h"}, help},
      {{"--bogus", "x", "--help"}, help},
      {{"-o", "--help"}, help},
      {{"--version"}, "\n"},
      {{"--verbose=bad", "--version", "-h"}, "\n"},
  };
  for (const Case& c : cases) {
    BackupOptions got;
    // This DRYRUN value would be an error in a normal parse, so status 0 shows that the
    // environment was not judged.
    Outcome out = kBackupSpec.Parse(kBackupPath, c.args,
                                    EnvFrom({{"DRYRUN", "bad"}}), &got);
    EXPECT_EQ(out.exit_status, 0) << Join(c.args);
    EXPECT_EQ(out.stdout_text, c.want_stdout) << Join(c.args);
    EXPECT_EQ(out.stderr_text, "") << Join(c.args);
    EXPECT_EQ(got.output, "") << Join(c.args);
  }
}

// A bad default does not fail when the table is built, only when the option is absent and the
// default has to be converted.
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

// The variable is set but empty. That counts as supplied, so the field becomes "" and not
// "/default".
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
  BackupOptions got;
  // googletest runs the statement in a child process, so the exit does not end the test program.
  // The pattern is matched against stderr, which is why the brackets are escaped.
  EXPECT_EXIT(kBackupSpec.ParseOrExit(2, argv, &got),
              testing::ExitedWithCode(255),
              "^Usage: svc \\[--output OUTPUT\\] \\[--verbose\\] "
              "\\[--dryrun\\] \\[--exclude EXCLUDE\\]\n"
              "error: unknown argument --nope\n$");
}

TEST(OptionParserTest, ParseOrExitReadsArgvAndProcessEnvironment) {
  const char* argv[] = {"svc", "-o", "/x.tar"};
  BackupOptions got;
  ASSERT_EQ(setenv("DRYRUN", "T", 1), 0);
  kBackupSpec.ParseOrExit(3, argv, &got);
  // Removed straight after the call, so the variable does not leak into other tests in this
  // process.
  unsetenv("DRYRUN");
  EXPECT_EQ(got.output, "/x.tar");
  EXPECT_TRUE(got.dry_run);
}

}  // namespace
}  // namespace wh::options
