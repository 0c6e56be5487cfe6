// The comparison of the SSL cache with what the panel lists now (--sources):
// the panel's adapter (panel/panel.h) is asked, read-only, for its entries
// (every hosted domain's, then the panel host's own: the order in which the
// service writes them), as the service would ask it before a rebuild; the
// cache's entries are then compared as they stream past.
//
//   Result<SourceIndex> index = SourceIndex::Load(*panel, fs);
//   for (each cache line) index->CompareEntry(domain, value, &report);
//   for (EntryReport& missing : index->Unseen()) summary.Add(missing);
//   if (auto stale = index->Staleness(cache_mtime, now)) ...
//
// Classes (check/report.h): not_in_panel (a cache entry the panel does not
// list), cert_differs (the entry's first certificate is not the first
// certificate of the panel's files for that domain, read now), not_in_cache
// (a domain the panel lists that no cache entry had), cache_stale (the
// panel's sources changed more than two of the service's intervals after
// the cache was last written, and that long ago).
//
// Certificates are compared by their DER bytes, so line endings, line
// lengths and the cache's escapes do not count. The panel's files of an
// entry are read in list order (an empty path is passed over, as the
// service does) until one holds a certificate block; a file that cannot be
// read before that, or files without any, make cert_differs too, its
// detail naming the file (common/shown.h) and the error, never content. A
// cache value whose first certificate cannot be read is not compared:
// CheckEntry reports it.
//
// A domain the panel lists twice gets two cache lines from the service, in
// the panel's order, so the k-th cache line of a domain is compared with
// its k-th listing (a line past the listings with the last one). A listing
// whose domain would break the cache's line format is left out, as the
// service leaves it out of the cache.
//
// The panel's files are read through the file system with the bound of a
// PEM file (common/limits.h).
//
// Thread-safety: one thread at a time.
#ifndef WARDENHALL_CHECK_SOURCES_H_
#define WARDENHALL_CHECK_SOURCES_H_

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "check/report.h"
#include "common/file_system.h"
#include "common/result.h"
#include "common/wall_time.h"
#include "panel/panel.h"

namespace wh::check {

class SourceIndex {
 public:
  // Asks `panel` for the time of its sources, its domains' entries and its
  // own entry (`fs` is borrowed and must outlive the index). The own entry
  // is left out when the adapter cannot give it, as the service leaves it
  // out. Errors: the adapter's, wrapped "can't read the time of the panel's
  // sources" or "can't list the panel's entries".
  static Result<SourceIndex> Load(const Panel& panel, FileSystem& fs);

  // Adds not_in_panel or cert_differs to `report` for the cache line of
  // `domain` with value `value` (escaped, as in the cache line), and
  // remembers the domain as seen.
  void CompareEntry(std::string_view domain, std::string_view value,
                    EntryReport* report);

  // One report of class not_in_cache per listed domain that no
  // CompareEntry call named, in the panel's order; an empty domain is not
  // reported.
  std::vector<EntryReport> Unseen() const;

  // The cache_stale detail ("the panel's sources changed N minutes after
  // the cache was written"), or nullopt when the cache is fresh enough or
  // either time is the zero time (nothing to compare).
  std::optional<std::string> Staleness(WallTime cache_modified,
                                       WallTime now) const;

 private:
  explicit SourceIndex(FileSystem& fs) : fs_(&fs) {}

  // The listing that a cache line of `domain` is compared with, marked
  // seen; kNone when the panel does not list the domain.
  size_t Take(std::string_view domain);
  // Why the panel's files of `entry` do not give the certificate of DER
  // `cached`, or nullopt when their first certificate is that one.
  std::optional<std::string> Difference(const CertPath& entry,
                                        std::string_view cached);

  static constexpr size_t kNone = static_cast<size_t>(-1);

  FileSystem* fs_;
  std::vector<CertPath> listed_;                   // in the service's order
  std::unordered_map<std::string, size_t> first_;  // domain -> listed_
  std::vector<size_t> next_;  // the domain's next listing, or kNone
  std::vector<bool> seen_;    // a cache line was compared with the listing
  std::string buffer_;        // the panel's file being read
  WallTime last_modified_ = WallTime::Zero();
  std::chrono::nanoseconds interval_{};
};

}  // namespace wh::check

#endif  // WARDENHALL_CHECK_SOURCES_H_
