// The check role's outputs: what a run prints for people (a table), for a
// monitoring plugin host (status line, long output, performance data), as
// JSON, and the textfile a metrics collector reads. Every output shows the
// same statuses; none shows key material (the rows hold none).
//
// Domains come from the cache and may hold any byte: each output shows them
// in its own safe form (the table quotes a domain that is not plain
// printable text, JSON and label values escape and replace invalid UTF-8).
//
// The table (WriteTable), worst first, then one summary line:
//
//   DOMAIN            STATUS    DAYS  FINDINGS
//   bad.example       CRITICAL    -3  expired, name_not_covered
//   ok.example        OK          60  -
//   (run)             WARNING      -  cache_stale
//   CRITICAL: 3 entries: 1 critical, 1 warning, 1 ok
//
// The monitoring-plugin output (FormatNagios): a status line of at most 80
// characters, then the long output (the entries that are not OK, worst
// first, and the run's findings, cut to 4 KiB), then the performance data
// after "|" on the last long-output line:
//
//   SSL CACHE CRITICAL - 2 of 3 entries: expired 1, expires_warning 1, ...
//   CRITICAL bad.example: expired, name_not_covered (-3 days left)
//   WARNING (run): cache_stale
//   | 'entries'=3;;;0 'ok'=1;;;0 'warning'=1;;;0 'critical'=1;;;0
//   'days_left_min'=-3;20:;7:;; 'key_missing'=0;;;0 ... 'duration'=0.250s;;;0
//
// The status line lists the classes by count; a class of status OK
// (root_included) is a note and is left out there, as are the classes that
// would pass 80 characters (", ..."). Each entry line lists the entry's
// classes, critical first, its notes last. The domain is shown only when it
// is host-name text, else as its length (common/shown.h), so that a domain
// can add neither "|" nor a line; "|" and control bytes in a run finding's
// detail or an UNKNOWN message are written as \xHH. When the entries do
// not fit in 4 KiB, the worst ones are shown, then the run's findings, then
// "... <k> more entries not shown".
//
// The Prometheus textfile (FormatPrometheus): gauges named
// wardenhall_ssl_check_*: entries by status, entries by finding class, the
// run's status, the earliest expiry (_timestamp_seconds), the run's time and
// duration; per-domain series only when asked for. Two domains with the
// same label value (named twice, or differing only in bytes that are not
// UTF-8) give one series, with the worse entry's values.
//
// Thread-safety: pure functions; WriteTable and WriteTextfile write only
// to what they are given.
#ifndef WARDENHALL_CHECK_OUTPUT_H_
#define WARDENHALL_CHECK_OUTPUT_H_

#include <ctime>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "check/expiry.h"
#include "check/report.h"
#include "check/summary.h"
#include "common/file_system.h"
#include "common/result.h"

namespace wh::check {

// How every output shows an entry's domain: as it is when it looks like a
// host name (common/shown.h's LooksLikeDomain) and holds no run of 20
// base64 characters with an upper-case letter (key text); otherwise
// double-quoted
// with ASCII escapes (common/quote.h) and every base64-like run hidden
// (WithoutBase64Runs), so a server block's expression stays recognisable
// while no key text and no control character gets through; a text longer
// than a host name may be (253 bytes) is not shown at all, only its size.
std::string ShownEntryName(std::string_view domain);

// What the outputs need to know of the run besides its rows.
struct RunFacts {
  ExpiryThresholds thresholds;  // for the performance data's ranges
  bool per_domain = false;      // per-domain Prometheus series
  time_t started = 0;           // when the run began (seconds since epoch)
  double duration_seconds = 0;  // how long it took
};

// Writes the table and its summary line, as above, to `out`.
void WriteTable(const RunSummary& summary, std::ostream& out);

// The plugin output of a run that checked the cache.
std::string FormatNagios(const RunSummary& summary, const RunFacts& facts);
// The plugin output of a run that could not check ("SSL CACHE UNKNOWN -
// <message>"), `message` already fit to be shown.
std::string FormatNagiosUnknown(std::string_view message);

// The textfile of a run that checked the cache.
std::string FormatPrometheus(const RunSummary& summary, const RunFacts& facts);
// The textfile of a run that could not check: the run's status (UNKNOWN),
// time and duration only.
std::string FormatPrometheusUnknown(const RunFacts& facts);
// Replaces `path` with `text` the crash-safe way (cache_file/replace.h):
// a temporary file in the same directory, mode 0644 (set through the
// descriptor, whatever the umask), renamed over it. Removes the temporary
// files a killed run left next to `path` first (cache_file/temp_files.h).
// Errors: "write <path>: <reason>", the path as ShownPath shows it.
wh::Status WriteTextfile(FileSystem& fs, const std::string& path,
                         std::string_view text);

// JSON: one object for the run,
//
//   {"entries":[<entry>,...],"run_findings":[<finding>,...],
//    "summary":{...}}
//
// written piece by piece as the entries are checked: JsonStart, then
// JsonEntry per entry, then JsonEnd.
std::string JsonStart();
// One entry object: {"domain":..,"status":..,"key":..|null,
// "days_left":..|null,"not_after":"YYYY-MM-DDThh:mm:ssZ"|null,
// "findings":[{"class":..,"status":..,"detail":..},...]}, preceded by a
// comma unless `first`.
std::string JsonEntry(const EntryReport& report, bool first);
// The run's findings and the summary, closing the object:
//   "summary":{"status":..,"entries":N,"ok":N,"warning":N,"critical":N,
//   "classes":{"<class>":N,...},"earliest_not_after":..|null,
//   "fewest_days_left":..|null,"started":"..Z","duration_seconds":X,
//   "error":..|null}
// `error` is set for a run that ends UNKNOWN (status "UNKNOWN").
std::string JsonEnd(const RunSummary& summary, const RunFacts& facts,
                    const std::optional<std::string>& error);

}  // namespace wh::check

#endif  // WARDENHALL_CHECK_OUTPUT_H_
