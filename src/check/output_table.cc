// The table for people and the way every output shows a domain.

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "check/output.h"
#include "common/quote.h"
#include "common/shown.h"

namespace wh::check {
namespace {

// The domain column is as wide as the widest name shown, up to this; a
// longer name pushes its row's other columns to the right.
constexpr size_t kMaxDomainColumn = 40;

std::string ClassList(const std::vector<FindingClass>& classes) {
  if (classes.empty()) return "-";
  std::string text;
  for (FindingClass cls : classes) {
    if (!text.empty()) text.append(", ");
    text.append(ClassName(cls));
  }
  return text;
}

std::string DaysText(const std::optional<int64_t>& days) {
  return days ? std::to_string(*days) : "-";
}

struct Row {
  std::string name;
  std::string_view status;
  std::string days;
  std::string findings;
};

}  // namespace

std::string ShownEntryName(std::string_view domain) {
  if (LooksLikeDomain(domain)) return std::string(domain);
  if (domain.size() > kMaxShownDomainBytes) return NotShown(domain.size());
  return Quote(WithoutBase64Runs(domain), QuoteMode::kAscii);
}

std::string FormatTable(const RunSummary& summary) {
  std::vector<Row> rows;
  rows.reserve(summary.entries() + summary.run_findings().size() + 1);
  rows.push_back(Row{"DOMAIN", "STATUS", "DAYS", "FINDINGS"});
  for (const EntryRow* entry : summary.WorstFirst()) {
    rows.push_back(Row{ShownEntryName(entry->domain), StatusName(entry->status),
                       DaysText(entry->days_left),
                       ClassList(entry->classes.List())});
  }
  for (const Finding& finding : summary.run_findings()) {
    rows.push_back(
        Row{"(run)", StatusName(finding.status), "-",
            fmt::format("{}: {}", ClassName(finding.cls), finding.detail)});
  }

  size_t name_width = 0;
  size_t days_width = 0;
  for (const Row& row : rows) {
    name_width =
        std::max(name_width, std::min(row.name.size(), kMaxDomainColumn));
    days_width = std::max(days_width, row.days.size());
  }
  std::string text;
  for (const Row& row : rows) {
    // STATUS is at most 8 characters ("CRITICAL"); DAYS is right-aligned.
    fmt::format_to(std::back_inserter(text), "{:<{}}  {:<8}  {:>{}}  {}\n",
                   row.name, name_width, row.status, row.days, days_width,
                   row.findings);
  }
  fmt::format_to(std::back_inserter(text),
                 "{}: {} entries: {} critical, {} warning, {} ok\n",
                 StatusName(summary.status()), summary.entries(),
                 summary.status_count(Status::kCritical),
                 summary.status_count(Status::kWarning),
                 summary.status_count(Status::kOk));
  return text;
}

}  // namespace wh::check
