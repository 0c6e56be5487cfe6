#include "check/output.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/shown.h"

namespace wh::check {
namespace {

// The plugin host shows the status line in lists and notifications.
constexpr size_t kMaxStatusLineChars = 80;
// The long output's text, its lines' newlines included; the performance
// data comes after it.
constexpr size_t kMaxLongOutputBytes = 4096;
// Performance data is wrapped at this width (the first line's "| " counts).
constexpr size_t kPerfLineWidth = 80;

constexpr std::string_view kCut = ", ...";

// A finding class of status OK (root_included) is a note, not a problem:
// the status line leaves it out.
bool IsNote(FindingClass cls) { return ClassStatus(cls) == Status::kOk; }

// The text of a run finding or of an UNKNOWN message on one line of plugin
// output: the host takes "|" for the start of performance data and a
// newline for the end of a line, so both, and every other control byte,
// are written as \xHH, the program's escape for a byte (common/quote.h).
std::string PluginText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '|' || byte < 0x20 || byte == 0x7f) {
      fmt::format_to(std::back_inserter(out), "\\x{:02x}", byte);
    } else {
      out += c;
    }
  }
  return out;
}

// "SSL CACHE CRITICAL - 2 of 3 entries: expired 1, untrusted 1, ..." (the
// entries that are not OK, then the classes, critical ones first) or "SSL
// CACHE OK - 3 entries, fewest days left 60".
std::string StatusLine(const RunSummary& summary) {
  const Status status = summary.status();
  if (status == Status::kOk) {
    std::string line =
        fmt::format("SSL CACHE OK - {} entries", summary.entries());
    if (std::optional<int64_t> days = summary.fewest_days_left()) {
      line += fmt::format(", fewest days left {}", *days);
    }
    return line;
  }

  const std::string head =
      fmt::format("SSL CACHE {} - {} of {} entries", StatusName(status),
                  summary.status_count(Status::kCritical) +
                      summary.status_count(Status::kWarning),
                  summary.entries());
  // Critical classes first, then by count, most first; stable, so ties
  // stay in FindingClass order.
  std::vector<FindingClass> classes;
  for (int i = 0; i < kFindingClassCount; ++i) {
    const auto cls = static_cast<FindingClass>(i);
    if (!IsNote(cls) && summary.class_count(cls) > 0) classes.push_back(cls);
  }
  std::stable_sort(classes.begin(), classes.end(),
                   [&summary](FindingClass a, FindingClass b) {
                     if (ClassStatus(a) != ClassStatus(b)) {
                       return ClassStatus(a) > ClassStatus(b);
                     }
                     return summary.class_count(a) > summary.class_count(b);
                   });
  std::vector<std::string> parts;
  for (FindingClass cls : classes) {
    parts.push_back(
        fmt::format("{} {}", ClassName(cls), summary.class_count(cls)));
  }

  std::string line = head + ":";
  std::string all = line;
  for (size_t i = 0; i < parts.size(); ++i) {
    all += i == 0 ? " " : ", ";
    all += parts[i];
  }
  if (all.size() <= kMaxStatusLineChars) return all;
  // Whole classes while there is room left for the mark of the cut.
  std::string kept;
  for (const std::string& part : parts) {
    const size_t grown = line.size() + kept.size() + (kept.empty() ? 1 : 2) +
                         part.size() + kCut.size();
    if (grown > kMaxStatusLineChars) break;
    kept += kept.empty() ? " " : ", ";
    kept += part;
  }
  if (kept.empty()) {
    // Not even one class fits: "...: ..." when that does.
    if (line.size() + 4 > kMaxStatusLineChars) return head;
    return line + " ...";
  }
  return line + kept + std::string(kCut);
}

// The row's classes, its worst first (critical, warning, then notes),
// each status's in FindingClass order.
std::string RowClasses(const ClassSet& set) {
  std::vector<FindingClass> classes = set.List();
  std::stable_sort(classes.begin(), classes.end(),
                   [](FindingClass a, FindingClass b) {
                     return ClassStatus(a) > ClassStatus(b);
                   });
  std::string out;
  for (FindingClass cls : classes) {
    if (!out.empty()) out += ", ";
    out += ClassName(cls);
  }
  return out;
}

// "CRITICAL bad.example: expired, name_not_covered (-3 days left)". The
// domain comes from the cache, written by whoever controls a hosted
// domain: it is shown only when every output shows it as it is (host-name
// text, no key text: ShownEntryName), else as its length (common/shown.h),
// so it can carry neither "|" nor a newline.
std::string EntryLine(const EntryRow& row) {
  std::string name = ShownEntryName(row.domain);
  if (name != row.domain) name = NotShown(row.domain.size());
  std::string line = fmt::format("{} {}: {}", StatusName(row.status), name,
                                 RowClasses(row.classes));
  if (row.days_left) line += fmt::format(" ({} days left)", *row.days_left);
  line += '\n';
  return line;
}

std::string MoreLine(size_t left_out) {
  return fmt::format("... {} more entries not shown\n", left_out);
}

// The entries that are not OK, worst first, then the run's findings,
// within kMaxLongOutputBytes. When the entries do not all fit, the run's
// findings (few and short) are kept, the worst entries fill the room left
// and a last line counts the entries left out.
std::string LongOutput(const RunSummary& summary) {
  // Lines for as many entries as can fit; the others are only counted.
  std::vector<std::string> entries;
  size_t not_ok = 0;
  size_t size = 0;
  for (const EntryRow* row : summary.WorstFirst()) {
    if (row->status == Status::kOk) break;  // the OK rows come last
    ++not_ok;
    if (size > kMaxLongOutputBytes) continue;
    entries.push_back(EntryLine(*row));
    size += entries.back().size();
  }
  std::string run;
  for (const Finding& finding : summary.run_findings()) {
    run += fmt::format("{} (run): {}", StatusName(finding.status),
                       ClassName(finding.cls));
    if (!finding.detail.empty()) run += ": " + PluginText(finding.detail);
    run += '\n';
  }
  size += run.size();

  std::string out;
  if (size <= kMaxLongOutputBytes && entries.size() == not_ok) {
    for (const std::string& line : entries) out += line;
    return out + run;
  }
  // An entry is taken when the line counting the ones after it still fits.
  size_t used = run.size();
  size_t shown = 0;
  while (shown < entries.size()) {
    const size_t after = not_ok - shown - 1;
    if (used + entries[shown].size() + MoreLine(after).size() >
        kMaxLongOutputBytes) {
      break;
    }
    used += entries[shown].size();
    out += entries[shown];
    ++shown;
  }
  return out + run + MoreLine(not_ok - shown);
}

// 'label'=value;warn;crit;min;max items, wrapped at kPerfLineWidth, the
// first line starting with "| ".
std::string PerfData(const RunSummary& summary, const RunFacts& facts) {
  std::vector<std::string> items;
  const auto count = [&items](std::string_view label, size_t value) {
    items.push_back(fmt::format("'{}'={};;;0", label, value));
  };
  count("entries", summary.entries());
  count("ok", summary.status_count(Status::kOk));
  count("warning", summary.status_count(Status::kWarning));
  count("critical", summary.status_count(Status::kCritical));
  if (std::optional<int64_t> days = summary.fewest_days_left()) {
    // Days have no unit of measure in the plugin guidelines. The ranges
    // alert below the thresholds, as the entries' own check does for a
    // certificate of ordinary lifetime (check/expiry.h).
    items.push_back(fmt::format("'days_left_min'={};{}:;{}:;;", *days,
                                facts.thresholds.warning_days,
                                facts.thresholds.critical_days));
  }
  for (int i = 0; i < kFindingClassCount; ++i) {
    const auto cls = static_cast<FindingClass>(i);
    count(ClassName(cls), summary.class_count(cls));
  }
  // A value is digits, sign and point only: a clock that went wrong
  // (negative, NaN) counts as no time at all.
  const double seconds =
      std::isfinite(facts.duration_seconds) && facts.duration_seconds > 0
          ? facts.duration_seconds
          : 0.0;
  items.push_back(fmt::format("'duration'={:.3f}s;;;0", seconds));

  std::string out = "| " + items.front();
  size_t line_start = 0;
  for (size_t i = 1; i < items.size(); ++i) {
    if (out.size() - line_start + 1 + items[i].size() > kPerfLineWidth) {
      out += '\n';
      line_start = out.size();
    } else {
      out += ' ';
    }
    out += items[i];
  }
  out += '\n';
  return out;
}

}  // namespace

std::string FormatNagios(const RunSummary& summary, const RunFacts& facts) {
  return StatusLine(summary) + "\n" + LongOutput(summary) +
         PerfData(summary, facts);
}

std::string FormatNagiosUnknown(std::string_view message) {
  return "SSL CACHE UNKNOWN - " + PluginText(message) + "\n";
}

}  // namespace wh::check
