// The table for people and the way every output shows a domain.

#include <algorithm>
#include <cctype>
#include <ostream>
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
// The table goes out in pieces of about this size.
constexpr size_t kFlushBytes = 64 << 10;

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

// Whether `text` holds a run of kMinHiddenBase64Run base64 characters
// with an upper-case letter in it: host names are written in lower case,
// and key text of that length always has some.
bool HasKeyLikeRun(std::string_view text) {
  size_t run = 0;
  bool upper = false;
  for (char c : text) {
    const bool base64 = std::isalnum(static_cast<unsigned char>(c)) ||
                        c == '+' || c == '/' || c == '=';
    if (!base64) {
      run = 0;
      upper = false;
      continue;
    }
    ++run;
    upper = upper || (c >= 'A' && c <= 'Z');
    if (run >= kMinHiddenBase64Run && upper) return true;
  }
  return false;
}

}  // namespace

std::string ShownEntryName(std::string_view domain) {
  if (LooksLikeDomain(domain) && !HasKeyLikeRun(domain)) {
    return std::string(domain);
  }
  if (domain.size() > kMaxShownDomainBytes) return NotShown(domain.size());
  return Quote(WithoutBase64Runs(domain), QuoteMode::kAscii);
}

void WriteTable(const RunSummary& summary, std::ostream& out) {
  const std::vector<const EntryRow*> order = summary.WorstFirst();
  const Row header{"DOMAIN", "STATUS", "DAYS", "FINDINGS"};
  auto entry_row = [](const EntryRow& entry) {
    return Row{ShownEntryName(entry.domain), StatusName(entry.status),
               DaysText(entry.days_left), ClassList(entry.classes.List())};
  };
  auto run_row = [](const Finding& finding) {
    return Row{"(run)", StatusName(finding.status), "-",
               fmt::format("{}: {}", ClassName(finding.cls), finding.detail)};
  };

  // The columns' widths first, then the rows one by one: a large cache's
  // table is never held whole.
  size_t name_width = header.name.size();
  size_t days_width = header.days.size();
  auto widen = [&](const Row& row) {
    name_width =
        std::max(name_width, std::min(row.name.size(), kMaxDomainColumn));
    days_width = std::max(days_width, row.days.size());
  };
  for (const EntryRow* entry : order) widen(entry_row(*entry));
  for (const Finding& finding : summary.run_findings()) widen(run_row(finding));

  std::string text;
  auto put = [&](const Row& row) {
    // STATUS is at most 8 characters ("CRITICAL"); DAYS is right-aligned.
    fmt::format_to(std::back_inserter(text), "{:<{}}  {:<8}  {:>{}}  {}\n",
                   row.name, name_width, row.status, row.days, days_width,
                   row.findings);
    if (text.size() >= kFlushBytes) {
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
      text.clear();
    }
  };
  put(header);
  for (const EntryRow* entry : order) put(entry_row(*entry));
  for (const Finding& finding : summary.run_findings()) put(run_row(finding));
  fmt::format_to(std::back_inserter(text),
                 "{}: {} entries: {} critical, {} warning, {} ok\n",
                 StatusName(summary.status()), summary.entries(),
                 summary.status_count(Status::kCritical),
                 summary.status_count(Status::kWarning),
                 summary.status_count(Status::kOk));
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace wh::check
