// Hand-made check runs for the tests of the outputs (check/output.h): the
// entries' reports are written out as the check would give them, without
// any certificate, and added to a RunSummary.
//
//   RunSummary summary = Summary({Entry("bad.example", {FC::kExpired}, -3),
//                                 Entry("ok.example", {}, 60)});
//   EXPECT_EQ(FormatNagios(summary, Facts()), "...");
//
// Thread-safety: values and pure functions.
#ifndef WARDENHALL_TESTS_CHECK_OUTPUT_RUNS_H_
#define WARDENHALL_TESTS_CHECK_OUTPUT_RUNS_H_

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "check/output.h"
#include "check/report.h"
#include "check/summary.h"

namespace wh::testing {

using check::EntryReport;
using check::RunFacts;
using check::RunSummary;
using FC = check::FindingClass;

inline constexpr time_t kNow = 1'800'000'000;  // 2027-01-15
inline constexpr time_t kDay = 86'400;

// An entry with a finding of each class, and `days_left` to an end of
// validity that many days after kNow when a certificate was read.
inline EntryReport Entry(std::string domain, const std::vector<FC>& classes,
                         std::optional<int64_t> days_left = std::nullopt) {
  EntryReport report;
  report.domain = std::move(domain);
  for (FC cls : classes) report.Add(cls, "");
  report.days_left = days_left;
  if (days_left) report.not_after = kNow + *days_left * kDay;
  return report;
}

inline RunSummary Summary(const std::vector<EntryReport>& reports) {
  RunSummary summary;
  for (const EntryReport& report : reports) summary.Add(report);
  return summary;
}

// A run begun at kNow that took a quarter of a second, with the default
// thresholds.
inline RunFacts Facts(bool per_domain = false) {
  RunFacts facts;
  facts.per_domain = per_domain;
  facts.started = kNow;
  facts.duration_seconds = 0.25;
  return facts;
}

// The run of output.h's examples: one entry of each status (the warning
// one with a note) and a stale cache.
inline RunSummary ExampleRun() {
  RunSummary summary = Summary({
      Entry("bad.example", {FC::kExpired, FC::kNameNotCovered}, -3),
      Entry("soon.example", {FC::kRootIncluded, FC::kExpiresWarning}, 12),
      Entry("ok.example", {}, 60),
  });
  summary.AddRunFinding(
      FC::kCacheStale,
      "the panel's sources changed 95 minutes after the cache was written");
  return summary;
}

}  // namespace wh::testing

#endif  // WARDENHALL_TESTS_CHECK_OUTPUT_RUNS_H_
