// The JSON output, written as the entries are checked.

#include <ctime>
#include <string>

#include <fmt/format.h>

#include "check/output.h"
#include "common/json_text.h"

namespace wh::check {
namespace {

// A time whose year gmtime_r cannot represent gives an empty string, which ends up in the output
// as "" and not as null.
std::string Timestamp(time_t when) {
  struct tm parts {};
  if (gmtime_r(&when, &parts) == nullptr) return "";
  char text[32];
  const size_t n = strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return std::string(text, n);
}

void AppendTimestampOrNull(const std::optional<time_t>& when,
                           std::string* out) {
  if (when) {
    AppendJsonString(Timestamp(*when), out);
  } else {
    out->append("null");
  }
}

void AppendNumberOrNull(const std::optional<int64_t>& number,
                        std::string* out) {
  out->append(number ? std::to_string(*number) : "null");
}

// Writes "[]" when there are no findings. The detail member is present even when its text is
// empty, so each finding has the same three members.
void AppendFindings(const std::vector<Finding>& findings, std::string* out) {
  out->push_back('[');
  for (size_t i = 0; i < findings.size(); ++i) {
    if (i > 0) out->push_back(',');
    out->append("{\"class\":");
    AppendJsonString(ClassName(findings[i].cls), out);
    out->append(",\"status\":");
    AppendJsonString(StatusName(findings[i].status), out);
    out->append(",\"detail\":");
    AppendJsonString(findings[i].detail, out);
    out->push_back('}');
  }
  out->push_back(']');
}

}  // namespace

// Leaves both the object and its entries array open: the text is valid JSON only once JsonEnd has
// been appended, which a run that ends in an error needs as well.
std::string JsonStart() { return "{\"entries\":["; }

std::string JsonEntry(const EntryReport& report, bool first) {
  std::string out;
  if (!first) out.push_back(',');
  out.append("{\"domain\":");
  // The shown form is taken first and JSON-escaped second, so double quotes that ShownEntryName
  // puts around a domain become part of the string's value.
  AppendJsonString(ShownEntryName(report.domain), &out);
  out.append(",\"status\":");
  AppendJsonString(StatusName(report.status), &out);
  out.append(",\"key\":");
  if (report.key_kind.empty()) {
    out.append("null");
  } else {
    AppendJsonString(report.key_kind, &out);
  }
  out.append(",\"days_left\":");
  AppendNumberOrNull(report.days_left, &out);
  out.append(",\"not_after\":");
  AppendTimestampOrNull(report.not_after, &out);
  out.append(",\"findings\":");
  AppendFindings(report.findings, &out);
  out.push_back('}');
  return out;
}

std::string JsonEnd(const RunSummary& summary, const RunFacts& facts,
                    const std::optional<std::string>& error) {
  // Closes the array JsonStart opened; with no entry between the two, the result reads
  // "entries":[].
  std::string out = "],\"run_findings\":";
  AppendFindings(summary.run_findings(), &out);
  out.append(",\"summary\":{\"status\":");
  // An error overrides the status of the summary, while the counts below are still written as the
  // summary holds them.
  AppendJsonString(StatusName(error ? Status::kUnknown : summary.status()),
                   &out);
  fmt::format_to(std::back_inserter(out),
                 ",\"entries\":{},\"ok\":{},\"warning\":{},\"critical\":{}",
                 summary.entries(), summary.status_count(Status::kOk),
                 summary.status_count(Status::kWarning),
                 summary.status_count(Status::kCritical));
  out.append(",\"classes\":{");
  // Classes with a count of zero are written too, so the members are the same in every run. The
  // cast needs FindingClass to number its values from 0 to kFindingClassCount - 1 without gaps.
  for (int i = 0; i < kFindingClassCount; ++i) {
    const auto cls = static_cast<FindingClass>(i);
    if (i > 0) out.push_back(',');
    AppendJsonString(ClassName(cls), &out);
    fmt::format_to(std::back_inserter(out), ":{}", summary.class_count(cls));
  }
  out.append("},\"earliest_not_after\":");
  AppendTimestampOrNull(summary.earliest_not_after(), &out);
  out.append(",\"fewest_days_left\":");
  AppendNumberOrNull(summary.fewest_days_left(), &out);
  out.append(",\"started\":");
  AppendJsonString(Timestamp(facts.started), &out);
  fmt::format_to(std::back_inserter(out), ",\"duration_seconds\":{:.3f}",
                 facts.duration_seconds);
  out.append(",\"error\":");
  if (error) {
    AppendJsonString(*error, &out);
  } else {
    out.append("null");
  }
  // The first brace closes the summary, the second the object that JsonStart opened.
  out.append("}}\n");
  return out;
}

}  // namespace wh::check
