/*
 * Matches the cache's lines, one by one, with the panel's listings and reports where the two
 * disagree. Load takes a snapshot of the listings and links those of one domain into a chain of
 * positions. Each CompareEntry call takes the next position of its domain's chain and marks it in
 * seen_, then compares certificates. Unseen reads those marks, so it is meaningful only after the
 * last cache line, while Staleness needs nothing but the times Load stored.
 */
#include "check/sources.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <climits>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "cache_file/format.h"
#include "cache_file/unescape.h"
#include "check/ossl_ptr.h"
#include "common/limits.h"
#include "common/shown.h"
#include "hostfacts/pem.h"

namespace wh::check {
namespace {

constexpr std::string_view kCertType = "CERTIFICATE";

// The DER bytes of the first certificate block of the PEM text `text`.
std::optional<std::string> FirstCertificate(std::string_view text) {
  // Blocks of other types, such as a private key stored ahead of the certificate, are passed over.
  while (std::optional<PemBlock> block = DecodePem(&text)) {
    if (block->type == kCertType) return std::move(block->bytes);
  }
  return std::nullopt;
}

// `to - from`, saturated: the times of files that customers may set can lie
// further apart than nanoseconds hold.
std::chrono::nanoseconds Span(WallTime from, WallTime to) {
  using std::chrono::nanoseconds;
  // One second below the limit, which leaves room for the nanosecond part added at the end.
  constexpr int64_t kMaxSeconds = INT64_MAX / 1'000'000'000 - 1;
  int64_t seconds = 0;
  // The subtraction overflows only for times of opposite sign, so comparing them tells which end
  // to saturate to.
  if (__builtin_sub_overflow(to.sec, from.sec, &seconds)) {
    return to > from ? nanoseconds::max() : nanoseconds::min();
  }
  if (seconds > kMaxSeconds) return nanoseconds::max();
  if (seconds < -kMaxSeconds) return nanoseconds::min();
  // The nanosecond part may be negative: from 1.9 s to 3.1 s is 2 s less 0.8 s, 1.2 s.
  return std::chrono::seconds(seconds) + nanoseconds(to.nsec - from.nsec);
}

}  // namespace

Result<SourceIndex> SourceIndex::Load(const Panel& panel, FileSystem& fs) {
  SourceIndex index(fs);
  Result<WallTime> modified = panel.LastModified();
  if (!modified) {
    return modified.error().Wrap("can't read the time of the panel's sources");
  }
  index.last_modified_ = *modified;
  index.interval_ = panel.GetInterval();

  Result<std::vector<CertPath>> users = panel.GetUserCertsPath();
  if (!users) return users.error().Wrap("can't list the panel's entries");
  std::vector<CertPath> listed = std::move(*users);
  if (Result<CertPath> own = panel.GetPanelCertPath()) {
    listed.push_back(std::move(*own));
  }

  index.listed_.reserve(listed.size());
  index.next_.reserve(listed.size());
  std::unordered_map<std::string, size_t> last;  // domain -> its last listing
  for (CertPath& entry : listed) {
    // Skipped before a position is given out, so positions stay equal to indexes in listed_.
    if (cache_file::DomainBreaksLine(entry.domain)) continue;
    const size_t at = index.listed_.size();
    // For the listings a, b, a this gives first_ {a: 0, b: 1} and next_ {2, kNone, kNone}; `last`
    // holds each chain's tail, so linking needs no walk.
    auto [it, first] = last.try_emplace(entry.domain, at);
    if (first) {
      index.first_.emplace(entry.domain, at);
    } else {
      index.next_[it->second] = at;
      it->second = at;
    }
    // Moved only now, because the lookups above still read entry.domain.
    index.listed_.push_back(std::move(entry));
    index.next_.push_back(kNone);
  }
  index.seen_.assign(index.listed_.size(), false);
  return index;
}

// With a domain listed at 0 and 2, successive calls return 0, 2 and then 2 again.
size_t SourceIndex::Take(std::string_view domain) {
  auto it = first_.find(std::string(domain));
  if (it == first_.end()) return kNone;
  // The listings of a domain are taken in order, so the first unseen one
  // is the next; once all are taken, the last one stays.
  size_t at = it->second;
  while (seen_[at] && next_[at] != kNone) at = next_[at];
  seen_[at] = true;
  return at;
}

void SourceIndex::CompareEntry(std::string_view domain, std::string_view value,
                               EntryReport* report) {
  // Taken before the value is looked at, so a domain whose cached certificate is unreadable still
  // counts as seen.
  const size_t at = Take(domain);
  if (at == kNone) {
    report->Add(FindingClass::kNotInPanel,
                "the panel does not list this domain");
    return;
  }
  std::optional<std::string> cached =
      FirstCertificate(cache_file::Unescape(value));
  if (!cached || !ParseCertificate(*cached)) return;
  if (std::optional<std::string> detail = Difference(listed_[at], *cached)) {
    report->Add(FindingClass::kCertDiffers, std::move(*detail));
  }
}

std::optional<std::string> SourceIndex::Difference(const CertPath& entry,
                                                   std::string_view cached) {
  std::vector<std::string> shown;  // the files read, for the detail
  for (const std::string& path : entry.paths) {
    if (path.empty()) continue;  // names no file
    Result<std::string_view> text =
        fs_->ReadFileInto(path, kMaxPemFileBytes, &buffer_);
    // Ends the comparison at once, even if a later path would hold the certificate.
    if (!text) {
      return fmt::format("the panel's file {} cannot be read: {}",
                         ShownPath(path), text.error());
    }
    // The first file with a certificate decides; later files are not opened, even when this one
    // differs.
    if (std::optional<std::string> der = FirstCertificate(*text)) {
      if (*der == cached) return std::nullopt;
      return "the panel's certificate file holds another certificate";
    }
    shown.push_back(ShownPath(path));
  }
  // Reached only when no file read held a certificate; zero means that the listing had no paths or
  // only empty ones.
  switch (shown.size()) {
    case 0:
      return "the panel lists no file for this domain";
    case 1:
      return fmt::format("the panel's file {} holds no certificate", shown[0]);
    default:
      return fmt::format("none of the panel's files {} holds a certificate",
                         fmt::join(shown, ", "));
  }
}

std::vector<EntryReport> SourceIndex::Unseen() const {
  std::vector<EntryReport> unseen;
  for (size_t at = 0; at < listed_.size(); ++at) {
    // Later listings of a domain are skipped even if untaken, so a domain yields at most one
    // report. The at() finds its key because Load enters every listed domain in first_.
    const std::string& domain = listed_[at].domain;
    // A domain's first listing is the first one a cache line takes.
    if (seen_[at] || domain.empty() || first_.at(domain) != at) continue;
    EntryReport report;
    report.domain = domain;
    report.Add(FindingClass::kNotInCache,
               "the panel serves this domain with TLS; the cache has no entry");
    unseen.push_back(std::move(report));
  }
  return unseen;
}

std::optional<std::string> SourceIndex::Staleness(WallTime cache_modified,
                                                  WallTime now) const {
  if (last_modified_.IsZero() || cache_modified.IsZero()) return std::nullopt;
  // The service had two intervals to notice the change and rebuild.
  const std::chrono::nanoseconds grace = 2 * interval_;
  // Negative when the cache is the newer one, which the test below treats as fresh.
  const std::chrono::nanoseconds later = Span(cache_modified, last_modified_);
  // With an interval of 5 minutes, a cache written at 12:00 and sources changed at 12:30 give
  // nothing at 12:40, and "30 minutes" from just after that.
  if (later <= grace || Span(last_modified_, now) <= grace) {
    return std::nullopt;
  }
  // Rounds down to whole minutes, so 90 seconds show as 1.
  const auto minutes =
      std::chrono::duration_cast<std::chrono::minutes>(later).count();
  return fmt::format(
      "the panel's sources changed {} minute{} after the cache was written",
      minutes, minutes == 1 ? "" : "s");
}

}  // namespace wh::check
