#include "check/command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "cache_file/format.h"
#include "cache_file/unescape.h"
#include "support/fake_clock.h"
#include "support/fake_panel.h"
#include "support/memory_file_system.h"
#include "support/test_pki.h"

namespace wh::check {
namespace {

using testing::CertPem;
using testing::CertSpec;
using ::testing::HasSubstr;
using testing::kDay;
using testing::KeyForm;
using testing::KeyKind;
using testing::KeyPem;
using testing::MakeCert;
using testing::MakeKey;
using ::testing::Not;

// The fake clock stands at this instant and certificate dates are computed from it, so the day
// counts in the expected output never depend on the real date.
constexpr time_t kNow = 1'800'000'000;  // 2027-01-15
constexpr char kCache[] = "/var/cache/c/ssl.cache";

// Makes a server leaf that began 80 days before kNow. The extra half day keeps the remaining time
// clear of a whole-day boundary: days_left 60 gives 60.5 days, which the table prints as 60. The
// lifetime is 80.5 days plus days_left, which matters because expiry thresholds shrink for
// lifetimes under 90 days. A negative days_left gives an expired leaf, so -2 ended 1.5 days ago.
CertSpec Spec(const std::string& name, int days_left) {
  return CertSpec{.common_name = name,
                  .dns_names = {name},
                  .not_before = kNow - 80 * kDay,
                  .not_after = kNow + days_left * kDay + kDay / 2,
                  .extended_key_usage = "serverAuth"};
}

// A private root as the trust store and entries issued by it.
class CheckCommandTest : public ::testing::Test {
 protected:
  // Key and root creation runs once for the suite. The order matters: root_key has to exist before
  // the root is made, as the root is signed with its own key and has no issuer certificate.
  static void SetUpTestSuite() {
    s_ = new Shared;
    s_->root_key = MakeKey(KeyKind::kEcP256);
    s_->root = MakeCert(CertSpec{.common_name = "Test Root",
                                 .not_before = kNow - 1000 * kDay,
                                 .not_after = kNow + 3000 * kDay,
                                 .ca = true},
                        s_->root_key.get(), nullptr, s_->root_key.get());
    s_->key = MakeKey(KeyKind::kEcP256);
    s_->other_key = MakeKey(KeyKind::kEcP256);
  }
  // Frees the shared keys and root after the last test; the null pointer leaves nothing stale for
  // a later set-up.
  static void TearDownTestSuite() {
    delete s_;
    s_ = nullptr;
  }
  // key is the one the leaves are issued for. other_key is never put in a certificate here, so
  // pairing it with a leaf gives a mismatch.
  struct Shared {
    PkeyPtr root_key, key, other_key;
    X509Ptr root;
  };
  static Shared* s_;

  // gtest builds a new fixture object for each test, so fs_ starts empty and the trust store has
  // to be put back each time, although the root itself is shared.
  void SetUp() override {
    fs_.files[ca_path_] = CertPem(s_->root.get());
    fs_.dirs.insert("/var/cache/c");
  }

  // "<domain>;;<value>\n" of a leaf for `domain` with `days_left`, whose
  // key is `key` (the leaf's own key when null).
  static std::string Line(const std::string& domain, int days_left,
                          EVP_PKEY* key = nullptr,
                          KeyForm form = KeyForm::kPkcs8) {
    // The leaf is issued for s_->key whatever `key` says. Passing another key therefore changes
    // only the private key in the entry, which is how a test gets key_mismatch.
    X509Ptr leaf = MakeCert(Spec(domain, days_left), s_->key.get(),
                            s_->root.get(), s_->root_key.get());
    return domain + ";;" +
           cache_file::CommandValue(KeyPem(key ? key : s_->key.get(), form),
                                    CertPem(leaf.get()), "") +
           "\n";
  }

  // Runs the command once and returns its exit status. The streams are emptied first, so out_ and
  // err_ hold the output of the latest run only.
  int Run(std::vector<std::string> args) {
    out_.str("");
    err_.str("");
    CheckContext context;
    // Without panel_ no detector is set, and --sources then reports that no panel was found. The
    // lambda copies *panel_ at the time of the call, so a test may change panel_ between runs.
    if (panel_) {
      context.detect_panel = [this] {
        return std::make_unique<testing::FakePanel>(*panel_);
      };
    }
    context.textfile_keep_out = {"/etc/kept/file.dat"};
    context.fs = &fs_;
    context.clock = &clock_;
    context.out = &out_;
    context.err = &err_;
    // The default cache and trust store are added unless the test names its own. The search
    // compares whole arguments, so a test must write "--cache", "/path" as two arguments;
    // "--cache=/path" would not be noticed and a second --cache would follow it.
    if (std::find(args.begin(), args.end(), "--cache") == args.end()) {
      args.insert(args.end(), {"--cache", kCache});
    }
    if (std::find(args.begin(), args.end(), "--ca-file") == args.end()) {
      args.insert(args.end(), {"--ca-file", ca_path_});
    }
    return RunCheck(context, "/usr/bin/wardenhall-ssl-check", args,
                    [](const std::string&) { return std::nullopt; });
  }

  // The calls of the file system that change something.
  std::vector<std::string> Writes() const {
    // rfind with position 0 acts as "starts with". Whatever is not an open, read or stat counts as
    // a write, so a new kind of call is reported until it is listed here. The calls of all runs of
    // the test so far are included.
    std::vector<std::string> writes;
    for (const std::string& call : fs_.calls) {
      if (call.rfind("open ", 0) != 0 && call.rfind("read ", 0) != 0 &&
          call.rfind("stat ", 0) != 0) {
        writes.push_back(call);
      }
    }
    return writes;
  }

  const std::string ca_path_ = "/etc/ssl/private-ca.pem";
  // Empty means a host without a panel, the starting state of each test.
  std::optional<testing::FakePanel> panel_;
  testing::MemoryFileSystem fs_;
  testing::FakeClock clock_{WallTime{kNow, 0}};
  std::ostringstream out_;
  std::ostringstream err_;
};
CheckCommandTest::Shared* CheckCommandTest::s_ = nullptr;

// The cache lists the entries from best to worst, so the expected table can only come from
// sorting. One critical entry is enough to make the whole run critical.
TEST_F(CheckCommandTest, TheTableListsTheWorstFirstAndTheStatusIsTheExitCode) {
  fs_.files[kCache] = Line("ok.example", 60) + Line("soon.example", 10) +
                      Line("bad.example", 60, s_->other_key.get());
  EXPECT_EQ(Run({}), kCheckCritical) << err_.str();
  EXPECT_EQ(out_.str(),
            "DOMAIN        STATUS    DAYS  FINDINGS\n"
            "bad.example   CRITICAL    60  key_mismatch\n"
            "soon.example  WARNING     10  expires_warning\n"
            "ok.example    OK          60  -\n"
            "CRITICAL: 3 entries: 1 critical, 1 warning, 1 ok\n");
  EXPECT_EQ(err_.str(), "");
  EXPECT_THAT(Writes(), ::testing::IsEmpty());
}

TEST_F(CheckCommandTest, EveryModeEndsWithTheSameStatus) {
  struct Case {
    const char* name;
    std::string cache;
    int want;
  };
  // The half day from Spec() decides the close cases. With 19 the leaf has 19.5 days left of 99.5,
  // under the 20-day warning. With 6 it has 6.5 left of 86.5; the critical limit shrinks to
  // 86.5*7/90 = 6.73 days, so it is still critical.
  const std::vector<Case> cases = {
      {"empty cache", "", kCheckOk},
      {"all fine", Line("a.example", 60) + Line("b.example", 30), kCheckOk},
      {"warning", Line("a.example", 60) + Line("b.example", 19), kCheckWarning},
      {"critical threshold", Line("a.example", 6), kCheckCritical},
      {"expired", Line("a.example", -2), kCheckCritical},
  };
  for (const Case& c : cases) {
    fs_.files[kCache] = c.cache;
    // --warning=20 selects no output form, so it stands for the plain table.
    for (const char* mode : {"--json", "--nagios", "--warning=20"}) {
      EXPECT_EQ(Run({mode}), c.want) << c.name << " " << mode << err_.str();
    }
  }
}

TEST_F(CheckCommandTest, ThresholdsComeFromTheOptions) {
  // 25.5 days are left of a 105.5-day lifetime, so the limits count in plain days: fine by
  // default, under a warning limit of 30, and under a critical limit of 26.
  fs_.files[kCache] = Line("a.example", 25);
  EXPECT_EQ(Run({}), kCheckOk);
  EXPECT_EQ(Run({"--warning", "30"}), kCheckWarning);
  EXPECT_EQ(Run({"--warning", "30", "--critical", "26"}), kCheckCritical);
}

TEST_F(CheckCommandTest, TheJsonDocumentHoldsEveryEntryAndTheSummary) {
  // The second line is a well-formed entry with an empty value. It is counted and reported with
  // key_missing and null fields, not treated as a malformed line.
  fs_.files[kCache] = Line("a.example", 60) + "x;;\n";
  EXPECT_EQ(Run({"--json"}), kCheckCritical);
  const std::string json = out_.str();
  // rfind at position 0 demands that the document starts this way. The fine entry comes before the
  // critical one, so the JSON keeps the cache's order where the table sorts.
  EXPECT_EQ(json.rfind("{\"entries\":[{\"domain\":\"a.example\","
                       "\"status\":\"OK\",\"key\":\"EC prime256v1\","
                       "\"days_left\":60,",
                       0),
            0u)
      << json;
  EXPECT_THAT(json, HasSubstr("},{\"domain\":\"x\",\"status\":\"CRITICAL\","
                              "\"key\":null,\"days_left\":null,"
                              "\"not_after\":null,\"findings\":[{\"class\":"
                              "\"key_missing\""));
  EXPECT_THAT(json, HasSubstr("],\"run_findings\":[],\"summary\":{\"status\":"
                              "\"CRITICAL\",\"entries\":2,\"ok\":1,"
                              "\"warning\":0,\"critical\":1,"));
  EXPECT_THAT(json, HasSubstr("\"error\":null}}\n"));
  EXPECT_EQ(json.back(), '\n');
}

// Bad options and unreadable inputs share one status, distinct from a critical result. "--warning
// 5" alone fails because the default critical limit is larger than 5. The path with ".." names the
// cache's own directory in another spelling, so comparing the paths as plain text would miss it.
TEST_F(CheckCommandTest, WhatCannotBeCheckedIsUnknown) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  };
  fs_.files[kCache] = Line("a.example", 60);
  fs_.files["/no-ca.pem"] = "no certificate here\n";
  const std::vector<Case> cases = {
      {"unknown option", {"--bogus"}, "error: unknown argument --bogus\n"},
      {"bad days", {"--warning", "ten"}, "error: --warning takes a number"},
      {"critical over warning",
       {"--warning", "5"},
       "error: --critical must not be more days than --warning\n"},
      {"two modes", {"--json", "--nagios"}, "exclude each other"},
      {"textfile next to the cache",
       {"--prometheus", "/var/cache/c/../c/x.prom"},
       "error: --prometheus must not write next to the SSL cache"},
      {"textfile next to a kept file",
       {"--prometheus", "/etc/kept/x.prom"},
       "error: --prometheus must not write next to"},
      {"per-domain alone", {"--per-domain"}, "needs --prometheus"},
      {"missing cache",
       {"--cache", "/none"},
       "UNKNOWN: can't read the SSL cache /none: "},
      {"sources without a panel", {"--sources"}, "no hosting panel found"},
      {"CA file without certificates",
       {"--ca-file", "/no-ca.pem"},
       "UNKNOWN: can't load the trust store /no-ca.pem: no certificates"},
      {"missing CA file",
       {"--ca-file", "/none.pem"},
       "UNKNOWN: can't load the trust store: open /none.pem: "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.args), kCheckUnknown) << c.name;
    EXPECT_THAT(err_.str(), HasSubstr(c.err)) << c.name;
  }
  // Help is no error.
  EXPECT_EQ(Run({"--help"}), 0);
  EXPECT_THAT(out_.str(), HasSubstr("--ca-file CA-FILE"));
}

// The comparison with the panel's sources joins the entries' findings and
// adds the domains the cache lacks; the panel's files are only read.
TEST_F(CheckCommandTest, SourcesAddTheirFindingsToTheRun) {
  // Kept in a variable because the panel's copy is cut from it below: the value starts 2
  // characters after the position of ";;", and the length subtracts 3, for ";;" and the final
  // newline.
  const std::string same = Line("same.example", 60);
  fs_.files[kCache] = same + Line("gone.example", 60);
  // The cache and the panel's sources get the same time, so the first run has no cache_stale
  // finding.
  fs_.mtimes[kCache] = WallTime{kNow - 3600, 0};
  // The panel's file for same.example is the cache's own value, unescaped
  // as the service would have read it.
  fs_.files["/p/same.pem"] = cache_file::Unescape(
      same.substr(same.find(";;") + 2, same.size() - same.find(";;") - 3));
  panel_.emplace();
  // Only same.example is on both sides. gone.example is missing here, and new.example is missing
  // from the cache, so its row has no day count. Its file /p/new.pem does not exist in fs_, and
  // not_in_cache is still its only finding.
  panel_->users = std::vector<CertPath>{{"same.example", {"/p/same.pem"}},
                                        {"new.example", {"/p/new.pem"}}};
  panel_->last_modified = WallTime{kNow - 3600, 0};

  EXPECT_EQ(Run({"--sources"}), kCheckWarning) << err_.str();
  EXPECT_EQ(out_.str(),
            "DOMAIN        STATUS    DAYS  FINDINGS\n"
            "gone.example  WARNING     60  not_in_panel\n"
            "new.example   WARNING      -  not_in_cache\n"
            "same.example  OK          60  -\n"
            "WARNING: 3 entries: 0 critical, 2 warning, 1 ok\n");
  EXPECT_THAT(Writes(), ::testing::IsEmpty());

  // Sources changed long after the cache was written: the run says so.
  panel_->last_modified = WallTime{kNow - 600, 0};
  // The sources are now 6600 seconds newer than the cache. The finding belongs to no domain, so it
  // appears in the "(run)" row.
  fs_.mtimes[kCache] = WallTime{kNow - 7200, 0};
  EXPECT_EQ(Run({"--sources"}), kCheckWarning);
  EXPECT_THAT(out_.str(),
              HasSubstr("(run)         WARNING      -  cache_stale"));
}

// The textfile is the only file a run writes; a run that cannot write it
// has lost its result for the collector and says so with UNKNOWN.
TEST_F(CheckCommandTest, TheTextfileIsTheOnlyWriteAndItsFailureIsUnknown) {
  fs_.files[kCache] = Line("a.example", 10);
  // The directory has to be there for the write to succeed; /missing is left out on purpose, so
  // writing there fails.
  fs_.dirs.insert("/metrics");
  EXPECT_EQ(Run({"--prometheus", "/metrics/check.prom"}), kCheckWarning)
      << err_.str();
  EXPECT_THAT(fs_.files["/metrics/check.prom"],
              HasSubstr("\nwardenhall_ssl_check_status 1\n"));
  // Each changing call must name a path under /metrics, which also covers any helper file made on
  // the way. The leading space ties the match to the start of a path.
  for (const std::string& call : Writes()) {
    EXPECT_NE(call.find(" /metrics"), std::string::npos) << call;
  }

  // What is printed says UNKNOWN too, in every mode.
  EXPECT_EQ(Run({"--prometheus", "/missing/check.prom"}), kCheckUnknown);
  // In table mode the failure goes to standard error and no table is printed; with --nagios the
  // same message goes to standard output.
  EXPECT_EQ(out_.str(), "");
  EXPECT_THAT(err_.str(), HasSubstr("UNKNOWN: write /missing/check.prom: "));
  EXPECT_EQ(Run({"--nagios", "--prometheus", "/missing/check.prom"}),
            kCheckUnknown);
  EXPECT_THAT(out_.str(),
              ::testing::StartsWith("SSL CACHE UNKNOWN - write /missing/"));

  // A run that cannot check still leaves the collector its status.
  EXPECT_EQ(Run({"--cache", "/none", "--prometheus", "/metrics/check.prom"}),
            kCheckUnknown);
  // The first run left status 1 in this file, so finding 3 proves that the failed check replaced
  // the old result.
  EXPECT_THAT(fs_.files["/metrics/check.prom"],
              HasSubstr("\nwardenhall_ssl_check_status 3\n"));
}

// A line that is no entry is a finding of the run, and never stops it: an
// entry longer than 64 KiB is still checked, one too long to hold is
// passed over, and the entries after them are checked.
TEST_F(CheckCommandTest, LinesThatAreNoEntryAreAFindingOfTheRun) {
  // The 100000 characters of chain text push the entry past 64 KiB (65536 bytes) yet leave it far
  // below the 8 MiB limit.
  const std::string long_entry =
      "long.example;;" +
      cache_file::CommandValue(
          KeyPem(s_->key.get()),
          CertPem(MakeCert(Spec("long.example", 60), s_->key.get(),
                           s_->root.get(), s_->root_key.get())
                      .get()),
          std::string(100000, 'x')) +
      "\n";
  fs_.files[kCache] = Line("a.example", 60) + "no separator\n" + long_entry +
                      std::string(9 << 20, 'z') + "\n" + Line("b.example", 60);
  EXPECT_EQ(Run({}), kCheckWarning);
  EXPECT_EQ(err_.str(), "");
  EXPECT_EQ(out_.str(),
            "DOMAIN        STATUS    DAYS  FINDINGS\n"
            "a.example     OK          60  -\n"
            "long.example  OK          60  -\n"
            "b.example     OK          60  -\n"
            "(run)         WARNING      -  malformed_line: 2 lines of the "
            "cache are no entry (1 without a single \";;\", 1 longer than 8 "
            "MiB); the first is line 2\n"
            "WARNING: 3 entries: 0 critical, 0 warning, 3 ok\n");
}

// A monitoring host and a JSON reader get an option error in their own
// form; the usage goes to standard error.
TEST_F(CheckCommandTest, OptionErrorsInTheOutputsForm) {
  // The output form has to be recognised even though the options as a whole are rejected.
  EXPECT_EQ(Run({"--nagios", "--warning", "5"}), kCheckUnknown);
  EXPECT_EQ(out_.str(),
            "SSL CACHE UNKNOWN - bad options: --critical must not be more "
            "days than --warning\n");
  EXPECT_EQ(Run({"-json", "--bogus"}), kCheckUnknown);
  EXPECT_THAT(out_.str(), HasSubstr("\"status\":\"UNKNOWN\""));
  EXPECT_THAT(
      out_.str(),
      HasSubstr("\"error\":\"bad options: unknown argument --bogus\"}}"));
  EXPECT_THAT(err_.str(), HasSubstr("Usage: wardenhall-ssl-check"));
  // An explicit false turns JSON off, so the error leaves standard output empty. The -json case
  // above shows that a single dash works too.
  EXPECT_EQ(Run({"--json=false", "--bogus"}), kCheckUnknown);
  EXPECT_EQ(out_.str(), "");
}

TEST_F(CheckCommandTest, NoOutputShowsKeyMaterial) {
  // Keys the check cannot use, and a key pasted where the domain goes.
  const std::string key = KeyPem(s_->other_key.get());
  // Skips the PEM header line and takes the first 40 characters of the key text. The checks below
  // look for just the first 20, so a shortened leak is caught as well.
  const std::string body = key.substr(key.find('\n') + 1, 40);
  // Both replace calls overwrite exactly 9 characters, the length of "a.example" and "b.example",
  // so key text stands where the domain was and the rest of the entry stays valid.
  fs_.files[kCache] =
      Line("enc.example", 60, s_->key.get(), KeyForm::kEncryptedPkcs8) +
      "broken.example;;" +
      cache_file::CommandValue(key.substr(0, 90), "x", "") + "\n" +
      Line("a.example", 60).replace(0, 9, "-----BEGIN KEY----- " + body) +
      // Key text that reads as a host name: letters and digits only.
      Line("b.example", 60).replace(0, 9, "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49");
  for (const char* mode : {"--json", "--nagios", "--warning=20"}) {
    // The status is ignored; only the printed text matters, and both streams are searched.
    Run({mode});
    const std::string shown = out_.str() + err_.str();
    EXPECT_THAT(shown, Not(HasSubstr(body.substr(0, 20)))) << mode;
    EXPECT_THAT(shown, Not(HasSubstr("MIGHAgEAMBMGByqGSM49"))) << mode;
  }
  // A host name in lower case is shown as it is, however long its label.
  fs_.files[kCache] = Line("averyveryverylongbusinessname-shop.example", 60);
  Run({});
  EXPECT_THAT(out_.str(),
              HasSubstr("\naveryveryverylongbusinessname-shop.example  OK"));
}

}  // namespace
}  // namespace wh::check
