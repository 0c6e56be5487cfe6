#include "check/output.h"

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "cache_file/replace.h"
#include "cache_file/temp_files.h"
#include "common/shown.h"
#include "common/utf8.h"

namespace wh::check {
namespace {

constexpr char kPrefix[] = "wardenhall_ssl_check_";

// The textfile is read by the metrics collector's account, not only root's.
constexpr uint32_t kTextfileMode = 0644;

// "# HELP" and "# TYPE" of one gauge family; every metric here is a gauge.
void Family(std::string* out, std::string_view name, std::string_view help) {
  fmt::format_to(std::back_inserter(*out),
                 "# HELP {0}{1} {2}\n# TYPE {0}{1} gauge\n", kPrefix, name,
                 help);
}

template <typename T>
void Sample(std::string* out, std::string_view name, const T& value) {
  fmt::format_to(std::back_inserter(*out), "{}{} {}\n", kPrefix, name, value);
}

// `label_value` is written as it is: the caller escapes it.
template <typename T>
void Sample(std::string* out, std::string_view name, std::string_view label,
            std::string_view label_value, const T& value) {
  fmt::format_to(std::back_inserter(*out), "{}{}{{{}=\"{}\"}} {}\n", kPrefix,
                 name, label, label_value, value);
}

// A label value of the text format: backslash, double quote and newline
// escaped, and each byte that does not start a valid UTF-8 sequence
// replaced by U+FFFD, since the format is UTF-8.
std::string LabelValue(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const char c = text.front();
    if (static_cast<unsigned char>(c) < 0x80) {
      if (c == '\\') {
        out += "\\\\";
      } else if (c == '"') {
        out += "\\\"";
      } else if (c == '\n') {
        out += "\\n";
      } else {
        out += c;
      }
      text.remove_prefix(1);
      continue;
    }
    char32_t rune = 0;
    const size_t width = DecodeUtf8Rune(text, &rune);
    if (width == 0) {
      out += "\xEF\xBF\xBD";
      text.remove_prefix(1);
    } else {
      out.append(text.substr(0, width));
      text.remove_prefix(width);
    }
  }
  return out;
}

std::string_view StatusLabel(Status status) {
  switch (status) {
    case Status::kOk:
      return "ok";
    case Status::kWarning:
      return "warning";
    case Status::kCritical:
      return "critical";
    case Status::kUnknown:
      break;
  }
  return "unknown";
}

void StatusMetric(std::string* out, Status status) {
  Family(out, "status",
         "Status of the last check of the SSL cache: 0 OK, 1 WARNING, "
         "2 CRITICAL, 3 UNKNOWN.");
  Sample(out, "status", static_cast<int>(status));
}

void RunTimeMetrics(std::string* out, const RunFacts& facts) {
  Family(out, "last_run_timestamp_seconds",
         "When the last check of the SSL cache began, in seconds since the "
         "epoch.");
  Sample(out, "last_run_timestamp_seconds",
         static_cast<int64_t>(facts.started));
  Family(out, "duration_seconds",
         "How long the last check of the SSL cache took, in seconds.");
  Sample(out, "duration_seconds", facts.duration_seconds);
}

// The domain as a label shows it: as it is, with every base64-like run
// hidden as the other outputs hide it, so that no key text reaches the
// file; a text longer than a host name may be only by its size.
std::string DomainLabel(std::string_view domain) {
  if (domain.size() > kMaxShownDomainBytes) return NotShown(domain.size());
  return WithoutBase64Runs(domain);
}

// Per-domain series, worst entry first. A label value may repeat (the
// cache names a domain twice, or two names are shown alike), and a
// collector refuses a file with a series twice: the worst of those rows
// stands for all of them.
void DomainMetrics(std::string* out, const RunSummary& summary) {
  std::vector<std::pair<std::string, const EntryRow*>> series;
  std::unordered_set<std::string> seen;
  for (const EntryRow* row : summary.WorstFirst()) {
    std::string label = LabelValue(DomainLabel(row->domain));
    if (!seen.insert(label).second) continue;
    series.emplace_back(std::move(label), row);
  }
  if (series.empty()) return;

  Family(out, "domain_status",
         "Status of the check of the SSL cache entry: 0 OK, 1 WARNING, "
         "2 CRITICAL.");
  for (const auto& [label, row] : series) {
    Sample(out, "domain_status", "domain", label,
           static_cast<int>(row->status));
  }
  bool family = false;
  for (const auto& [label, row] : series) {
    if (!row->not_after) continue;
    if (!family) {
      Family(out, "domain_expiry_timestamp_seconds",
             "End of validity of the first certificate to expire on the SSL "
             "cache entry's path, in seconds since the epoch.");
      family = true;
    }
    Sample(out, "domain_expiry_timestamp_seconds", "domain", label,
           static_cast<int64_t>(*row->not_after));
  }
}

}  // namespace

std::string FormatPrometheus(const RunSummary& summary, const RunFacts& facts) {
  std::string out;
  Family(&out, "entries", "SSL cache entries by the status of their check.");
  for (Status status : {Status::kOk, Status::kWarning, Status::kCritical}) {
    Sample(&out, "entries", "status", StatusLabel(status),
           summary.status_count(status));
  }
  Family(&out, "findings",
         "SSL cache entries with a finding of the class; cache_stale counts "
         "1, malformed_line the lines that are no entry.");
  for (int i = 0; i < kFindingClassCount; ++i) {
    const auto cls = static_cast<FindingClass>(i);
    Sample(&out, "findings", "class", ClassName(cls), summary.class_count(cls));
  }
  StatusMetric(&out, summary.status());
  if (std::optional<time_t> earliest = summary.earliest_not_after()) {
    Family(&out, "earliest_expiry_timestamp_seconds",
           "Earliest end of validity of a certificate on an SSL cache "
           "entry's path, in seconds since the epoch.");
    Sample(&out, "earliest_expiry_timestamp_seconds",
           static_cast<int64_t>(*earliest));
  }
  RunTimeMetrics(&out, facts);
  if (facts.per_domain) DomainMetrics(&out, summary);
  return out;
}

std::string FormatPrometheusUnknown(const RunFacts& facts) {
  std::string out;
  StatusMetric(&out, Status::kUnknown);
  RunTimeMetrics(&out, facts);
  return out;
}

wh::Status WriteTextfile(FileSystem& fs, const std::string& path,
                         std::string_view text) {
  // A run killed while writing left its temporary file behind.
  cache_file::RemoveLeftoverTemporaries(fs, path);
  cache_file::ReplaceOptions options;
  options.mode = kTextfileMode;
  options.set_mode = true;  // whatever the umask
  wh::Status written = cache_file::Replace(
      fs, path, options,
      [text](WritableFile& file) { return file.Append(text); });
  if (!written) return written.error().Wrap("write " + ShownPath(path));
  return OkStatus();
}

}  // namespace wh::check
