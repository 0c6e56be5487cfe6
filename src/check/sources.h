// The comparison of the SSL cache with what the panel lists now (--sources):
// the panel's adapter (panel/panel.h) is asked, read-only, for its entries
// (the panel host's own and every hosted domain's), as the service would
// ask it before a rebuild; the cache's entries are then compared as they
// stream past.
//
//   Result<SourceIndex> index = SourceIndex::Load(*panel, fs);
//   for (each cache entry) index->CompareEntry(domain, value, &report);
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
// The panel's files are read through the file system with the bound of a
// PEM file (common/limits.h); one that cannot be read is reported in the
// finding's detail by its place only, never its content.
//
// Thread-safety: one thread at a time.
#ifndef WARDENHALL_CHECK_SOURCES_H_
#define WARDENHALL_CHECK_SOURCES_H_

#include <chrono>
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
  // Asks `panel` for its entries and its sources' newest change. Errors:
  // the adapter's, wrapped "can't list the panel's entries".
  static Result<SourceIndex> Load(const Panel& panel, FileSystem& fs);

  // Adds not_in_panel or cert_differs to `report` for the cache entry
  // `domain` with value `value` (escaped, as in the cache line), and
  // remembers the domain as seen.
  void CompareEntry(std::string_view domain, std::string_view value,
                    EntryReport* report);

  // One report of class not_in_cache per listed domain that no
  // CompareEntry call named, in the panel's order.
  std::vector<EntryReport> Unseen() const;

  // The cache_stale detail ("the panel's sources changed N minutes after
  // the cache was written"), or nullopt when the cache is fresh enough.
  std::optional<std::string> Staleness(WallTime cache_modified,
                                       WallTime now) const;

 private:
  SourceIndex(FileSystem& fs) : fs_(&fs) {}

  FileSystem* fs_;
  std::vector<CertPath> listed_;
  std::unordered_map<std::string, size_t> index_;  // domain -> listed_
  std::vector<bool> seen_;
  WallTime last_modified_;
  std::chrono::nanoseconds interval_{};
};

}  // namespace wh::check

#endif  // WARDENHALL_CHECK_SOURCES_H_
