#include "check/output.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "check/output_runs.h"

namespace wh::check {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using wh::testing::Entry;
using wh::testing::ExampleRun;
using wh::testing::Facts;
using wh::testing::FC;
using wh::testing::Summary;

std::string FirstLine(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

// The lines between the status line and the performance data.
std::string LongOutput(const std::string& text) {
  const size_t start = text.find('\n') + 1;
  const size_t perf = text.find("\n| ", start - 1);
  return text.substr(start, perf + 1 - start);
}

TEST(FormatNagiosTest, FullExample) {
  EXPECT_EQ(
      FormatNagios(ExampleRun(), Facts()),
      "SSL CACHE CRITICAL - 2 of 3 entries: expired 1, expires_warning 1, "
      "...\n"
      "CRITICAL bad.example: expired, name_not_covered (-3 days left)\n"
      "WARNING soon.example: expires_warning, root_included (12 days left)\n"
      "WARNING (run): cache_stale: the panel's sources changed 95 minutes "
      "after the cache was written\n"
      "| 'entries'=3;;;0 'ok'=1;;;0 'warning'=1;;;0 'critical'=1;;;0\n"
      "'days_left_min'=-3;20:;7:;; 'key_missing'=0;;;0 'key_encrypted'=0;;;0\n"
      "'key_unparseable'=0;;;0 'key_kind_unsupported'=0;;;0 "
      "'cert_missing'=0;;;0\n"
      "'cert_unparseable'=0;;;0 'key_mismatch'=0;;;0 'expired'=1;;;0\n"
      "'expired_off_path'=0;;;0 'not_yet_valid'=0;;;0 "
      "'expires_critical'=0;;;0\n"
      "'expires_warning'=1;;;0 'chain_order'=0;;;0 "
      "'missing_intermediate'=0;;;0\n"
      "'untrusted'=0;;;0 'duplicate'=0;;;0 'root_included'=1;;;0\n"
      "'name_not_covered'=1;;;0 'not_host_name'=0;;;0 'weak_rsa_key'=0;;;0\n"
      "'weak_signature'=0;;;0 'no_dns_names'=0;;;0 'no_server_auth'=0;;;0\n"
      "'self_signed'=0;;;0 'not_in_cache'=0;;;0 'not_in_panel'=0;;;0\n"
      "'cert_differs'=0;;;0 'cache_stale'=1;;;0 'malformed_line'=0;;;0\n"
      "'duration'=0.250s;;;0\n");
}

TEST(FormatNagiosTest, OkExample) {
  EXPECT_EQ(FormatNagios(Summary({Entry("a.example", {}, 60),
                                  Entry("b.example", {FC::kRootIncluded}, 45)}),
                         Facts()),
            "SSL CACHE OK - 2 entries, fewest days left 45\n"
            "| 'entries'=2;;;0 'ok'=2;;;0 'warning'=0;;;0 'critical'=0;;;0\n"
            "'days_left_min'=45;20:;7:;; 'key_missing'=0;;;0 "
            "'key_encrypted'=0;;;0\n"
            "'key_unparseable'=0;;;0 'key_kind_unsupported'=0;;;0 "
            "'cert_missing'=0;;;0\n"
            "'cert_unparseable'=0;;;0 'key_mismatch'=0;;;0 'expired'=0;;;0\n"
            "'expired_off_path'=0;;;0 'not_yet_valid'=0;;;0 "
            "'expires_critical'=0;;;0\n"
            "'expires_warning'=0;;;0 'chain_order'=0;;;0 "
            "'missing_intermediate'=0;;;0\n"
            "'untrusted'=0;;;0 'duplicate'=0;;;0 'root_included'=1;;;0\n"
            "'name_not_covered'=0;;;0 'not_host_name'=0;;;0 "
            "'weak_rsa_key'=0;;;0\n"
            "'weak_signature'=0;;;0 'no_dns_names'=0;;;0 "
            "'no_server_auth'=0;;;0\n"
            "'self_signed'=0;;;0 'not_in_cache'=0;;;0 'not_in_panel'=0;;;0\n"
            "'cert_differs'=0;;;0 'cache_stale'=0;;;0 "
            "'malformed_line'=0;;;0\n"
            "'duration'=0.250s;;;0\n");
}

TEST(FormatNagiosTest, StatusLine) {
  const std::vector<FC> none;
  struct Case {
    const char* name;
    std::vector<EntryReport> entries;
    bool stale;  // a cache_stale run finding
    std::string want;
  } cases[] = {
      {"no entries", {}, false, "SSL CACHE OK - 0 entries"},
      {"no certificate read",
       {Entry("a.example", none)},
       false,
       "SSL CACHE OK - 1 entries"},
      {"notes only",
       {Entry("a.example", {FC::kRootIncluded}, 30)},
       false,
       "SSL CACHE OK - 1 entries, fewest days left 30"},
      {"critical classes first, then the most found",
       {Entry("a.example", {FC::kExpired}),
        Entry("b.example", {FC::kDuplicate}),
        Entry("c.example", {FC::kDuplicate})},
       false,
       "SSL CACHE CRITICAL - 3 of 3 entries: expired 1, duplicate 2"},
      {"ties in class order, exactly 80 characters kept whole",
       {Entry("a.example", {FC::kDuplicate, FC::kUntrusted}),
        Entry("b.example", {FC::kDuplicate}),
        Entry("c.example", {FC::kUntrusted}),
        Entry("d.example", {FC::kExpiredOffPath})},
       false,
       "SSL CACHE WARNING - 4 of 4 entries: untrusted 2, duplicate 2, "
       "expired_off_path 1"},
      {"one class more is cut at a whole class",
       {Entry("a.example", {FC::kDuplicate, FC::kUntrusted}),
        Entry("b.example", {FC::kDuplicate}),
        Entry("c.example", {FC::kUntrusted}),
        Entry("d.example", {FC::kExpiredOffPath}),
        Entry("e.example", {FC::kChainOrder})},
       false,
       "SSL CACHE WARNING - 5 of 5 entries: untrusted 2, duplicate 2, ..."},
      {"notes left out",
       {Entry("a.example", {FC::kExpired, FC::kRootIncluded}),
        Entry("b.example", {FC::kRootIncluded})},
       false,
       "SSL CACHE CRITICAL - 1 of 2 entries: expired 1"},
      {"run finding only",
       {Entry("a.example", none, 50)},
       true,
       "SSL CACHE WARNING - 0 of 1 entries: cache_stale 1"},
  };
  for (Case& c : cases) {
    RunSummary summary = Summary(c.entries);
    if (c.stale) summary.AddRunFinding(FC::kCacheStale, "");
    EXPECT_EQ(FirstLine(FormatNagios(summary, Facts())), c.want) << c.name;
  }
}

// Whatever the classes found, the status line keeps to 80 characters and
// lists whole classes, critical ones first and then the most found, ending with
// ", ..." when any is left out.
TEST(FormatNagiosTest, StatusLineKeepsTo80Characters) {
  for (int classes = 1; classes <= kFindingClassCount; ++classes) {
    std::vector<EntryReport> entries;
    // "<class> <count>", critical classes first, then most found first.
    std::vector<std::string> want;
    for (Status level : {Status::kCritical, Status::kWarning}) {
      for (int i = classes - 1; i >= 0; --i) {
        const auto cls = static_cast<FC>(i);
        if (ClassStatus(cls) != level) continue;
        const int count = i + 1;  // the later class, the more entries
        for (int n = 0; n < count; ++n) entries.push_back(Entry("x", {cls}));
        want.push_back(std::string(ClassName(cls)) + " " +
                       std::to_string(count));
      }
    }
    const std::string line = FirstLine(FormatNagios(Summary(entries), Facts()));

    ASSERT_LE(line.size(), 80u) << line;
    const size_t colon = line.find(": ");
    ASSERT_NE(colon, std::string::npos) << line;
    std::string_view listed = std::string_view(line).substr(colon + 2);
    bool cut = true;
    if (listed == "...") {
      listed = "";  // not even the first class fits
    } else if (listed.ends_with(", ...")) {
      listed.remove_suffix(5);
    } else {
      cut = false;
    }
    std::string joined;
    size_t shown = 0;
    while (shown < want.size() && joined.size() < listed.size()) {
      if (shown > 0) joined += ", ";
      joined += want[shown++];
    }
    EXPECT_EQ(listed, joined) << line;
    EXPECT_EQ(cut, shown < want.size()) << line;
  }
}

TEST(FormatNagiosTest, LongOutputCutAt4KiB) {
  // WARNING <236-byte domain>: untrusted\n is 256 bytes: 16 fill 4 KiB.
  struct Case {
    const char* name;
    size_t entries;
    size_t last_longer_by;  // bytes added to the last entry's domain
    const char* more;       // the last line, nullptr when all are shown
  } cases[] = {
      {"exactly 4 KiB", 16, 0, nullptr},
      {"one byte more", 16, 1, "... 1 more entries not shown\n"},
      {"many", 500, 0, "... 485 more entries not shown\n"},
  };
  for (const Case& c : cases) {
    std::vector<EntryReport> entries;
    for (size_t i = 0; i < c.entries; ++i) {
      const size_t bytes = 236 + (i + 1 == c.entries ? c.last_longer_by : 0);
      entries.push_back(
          Entry(std::string(bytes, 'a' + i % 26), {FC::kUntrusted}));
    }
    entries.push_back(Entry("ok.example", {}, 90));
    const std::string text =
        LongOutput(FormatNagios(Summary(entries), Facts()));

    EXPECT_LE(text.size(), 4096u) << c.name;
    const std::string line =
        "WARNING " + std::string(236, 'a') + ": untrusted\n";
    EXPECT_THAT(text, StartsWith(line)) << c.name;
    if (c.more == nullptr) {
      EXPECT_EQ(text.size(), c.entries * line.size()) << c.name;
      continue;
    }
    EXPECT_THAT(text, EndsWith(c.more)) << c.name;
    // No room wasted: one entry line more would not have fitted.
    EXPECT_GT(text.size() + line.size(), 4096u) << c.name;
  }
}

TEST(FormatNagiosTest, CutLongOutputKeepsTheRunFindingsAndTheWorstEntries) {
  std::vector<EntryReport> entries;
  for (int i = 0; i < 200; ++i) {
    entries.push_back(
        Entry(fmt::format("w{:03}.example", i), {FC::kUntrusted}, 30 - i % 7));
  }
  entries.push_back(Entry("expired.example", {FC::kExpired}, -2));
  RunSummary summary = Summary(entries);
  summary.AddRunFinding(FC::kCacheStale, "stale");

  const std::string text = LongOutput(FormatNagios(summary, Facts()));

  EXPECT_LE(text.size(), 4096u);
  EXPECT_THAT(text, StartsWith("CRITICAL expired.example: expired (-2 days "
                               "left)\nWARNING w006.example: untrusted (24 "
                               "days left)\n"));
  const size_t shown = std::count(text.begin(), text.end(), '\n') - 2;
  EXPECT_THAT(text, EndsWith(fmt::format("WARNING (run): cache_stale: stale\n"
                                         "... {} more entries not shown\n",
                                         201 - shown)));
}

// A domain is written by whoever controls it: it must not start the
// performance data, add a line, or hide in escapes. Only host-name text
// is shown, anything else as its length.
TEST(FormatNagiosTest, HostileDomainsAreShownAsTheirLength) {
  RunSummary summary = Summary({
      Entry("a|b.example", {FC::kExpired}, -1),
      Entry("x.example\nCRITICAL forged.example: expired", {FC::kExpired}, -1),
      Entry("q\"uote.example", {FC::kExpired}, -1),
      Entry("bad\xff.example", {FC::kExpired}, -1),
      Entry(std::string(300, 'a'), {FC::kExpired}, -1),
      Entry("*.Good_Host-1.example", {FC::kExpired}, -1),
  });
  summary.AddRunFinding(FC::kCacheStale, "x | y\nz");

  const std::string out = FormatNagios(summary, Facts());

  EXPECT_EQ(LongOutput(out),
            "CRITICAL <11 bytes, not shown>: expired (-1 days left)\n"
            "CRITICAL <42 bytes, not shown>: expired (-1 days left)\n"
            "CRITICAL <14 bytes, not shown>: expired (-1 days left)\n"
            "CRITICAL <12 bytes, not shown>: expired (-1 days left)\n"
            "CRITICAL <300 bytes, not shown>: expired (-1 days left)\n"
            "CRITICAL *.Good_Host-1.example: expired (-1 days left)\n"
            "WARNING (run): cache_stale: x \\x7c y\\x0az\n");
  // The one "|" starts the performance data.
  EXPECT_EQ(out.find('|'), out.find("\n| ") + 1);
  EXPECT_EQ(std::count(out.begin(), out.end(), '|'), 1);
}

TEST(FormatNagiosTest, PerformanceData) {
  struct Case {
    const char* name;
    std::optional<int64_t> days;
    int warning_days, critical_days;
    double seconds;
    const char* want;  // in the performance data; nullptr: no days item
    const char* duration;
  } cases[] = {
      {"thresholds", 5, 30, 10, 1.5, "'days_left_min'=5;30:;10:;; ",
       "'duration'=1.500s;;;0\n"},
      {"no certificate read", std::nullopt, 20, 7, 12.3456, nullptr,
       "'duration'=12.346s;;;0\n"},
      {"clock gone wrong", 60, 20, 7, std::nan(""),
       "'days_left_min'=60;20:;7:", "'duration'=0.000s;;;0\n"},
      {"clock went back", 60, 20, 7, -3,
       "'days_left_min'=60;20:;7:", "'duration'=0.000s;;;0\n"},
  };
  for (const Case& c : cases) {
    RunFacts facts = Facts();
    facts.thresholds = {c.warning_days, c.critical_days};
    facts.duration_seconds = c.seconds;
    const std::string out =
        FormatNagios(Summary({Entry("a.example", {}, c.days)}), facts);
    const std::string perf = out.substr(out.find("\n| ") + 1);
    if (c.want != nullptr) {
      EXPECT_THAT(perf, HasSubstr(c.want)) << c.name;
    } else {
      EXPECT_THAT(perf, Not(HasSubstr("days_left_min"))) << c.name;
    }
    EXPECT_THAT(perf, EndsWith(c.duration)) << c.name;
  }
}

TEST(FormatNagiosTest, Unknown) {
  struct Case {
    std::string_view message;
    const char* want;
  } cases[] = {
      {"read /var/cache/wardenhall-quillgate/ssl.cache: Permission denied",
       "SSL CACHE UNKNOWN - read /var/cache/wardenhall-quillgate/ssl.cache: "
       "Permission denied\n"},
      {"invalid boolean value \"x\"",
       "SSL CACHE UNKNOWN - invalid boolean value \"x\"\n"},
      {"a|b\nc\x7f", "SSL CACHE UNKNOWN - a\\x7cb\\x0ac\\x7f\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatNagiosUnknown(c.message), c.want) << c.message;
  }
}

}  // namespace
}  // namespace wh::check
