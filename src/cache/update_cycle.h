// The cache update cycle: decides when the SSL cache is rebuilt and
// rebuilds it from what the panel lists.
//
// The service makes one SslCacheUpdater at start-up, once the panel is
// detected (SslCacheUpdaters in service/service_host.h). Its first call is
// forced and rebuilds whatever the panel reports; later calls rebuild only
// when the panel's newest source time has moved strictly past the time the
// last successful rebuild was based on (`last_update`, the zero time until
// then). A check that finds no change makes one Panel::LastModified call and
// nothing else: no file is opened, nothing is written.
//
// A rebuild writes one line per entry in the cache file's format
// (cache_file/format.h),
//
//   <domain>;;<file 1 escaped>\n<file 2 escaped>...   (then a newline)
//
// where "\n" between values is the two characters backslash and n and each
// file's text is escaped with ServiceEscape (cache_file/escape.h). Entries
// are the panel's domains in the order listed (repeats kept), then the panel
// host's own entry. The file is replaced with cache_file::Replace
// (cache_file/replace.h): written under a temporary name next to the cache
// (the cache path with a random UUID appended), created exclusively,
// without following a symbolic link, mode 0600, written in blocks of about
// 256 KiB of whole lines (the lines held are written before any log line,
// so a failed write leaves the log as a write per line would), synced,
// given its mode, owner and times (not in test mode), closed, renamed over
// the cache and the directory synced. Readers see the old cache or the new
// one, never a part of either.
//
// Failures that do not stop a rebuild are logged at Error level and skipped:
// a panel list that cannot be had, an empty path, a file that cannot be
// read, and a domain that would break the line format (see MakeSSLCache).
// Any other failure after the temporary file exists removes it (it holds
// private keys) and leaves the old cache whole.
//
//   SslCacheUpdater updater(HostFileSystem(), SystemClock(),
//                           CacheFileSettings{.test_mode = false,
//                                             .uid = 990, .gid = 990});
//   updater.RemoveLeftovers();
//   Status st = updater.UpdateSSLCache(panel, /*force=*/true);
//
// Thread-safety: not thread-safe. The service calls it from one thread at a
// time (the main thread for the forced rebuild, then only the worker, or
// the main thread again where no worker thread could be started).
#ifndef WARDENHALL_CACHE_UPDATE_CYCLE_H_
#define WARDENHALL_CACHE_UPDATE_CYCLE_H_

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "cache/cache_file_settings.h"
#include "cache_file/format.h"
#include "common/file_system.h"
#include "common/result.h"
#include "common/wall_time.h"
#include "panel/panel.h"

namespace wh {

class SslCacheUpdater {
 public:
  // `fs` reads the key and certificate files and writes the cache; `clock`
  // gives the access time of a rebuilt cache. Both are borrowed and must
  // outlive the updater; `settings` is copied.
  SslCacheUpdater(FileSystem& fs, Clock& clock, CacheFileSettings settings,
                  std::string cache_path = cache_file::kSslCachePath);

  SslCacheUpdater(const SslCacheUpdater&) = delete;
  SslCacheUpdater& operator=(const SslCacheUpdater&) = delete;

  // Asks the panel for its newest source time and rebuilds the cache when
  // `force` is set or that time is strictly after last_update(); on success
  // last_update() becomes the panel time (also when that is earlier, which
  // only a forced call can meet). Errors: the LastModified error unchanged
  // (nothing rebuilt), or "make and write ssl cache failed: <error>" with
  // last_update() unchanged, so the next check tries again.
  Status UpdateSSLCache(Panel& panel, bool force);

  // Writes the cache file `target` from the panel's lists and returns the
  // number of lines written. A failed GetUserCertsPath or GetPanelCertPath
  // is logged ("get user certs path failed: <error>", "get panel certs path
  // failed: <error>") and the rebuild goes on with what the other gave; as
  // the Panel contract returns a list or an error, a failed user query
  // contributes no entries. Both failing gives an empty cache. Lines skipped
  // for a bad domain (one holding a line feed, a carriage return, a NUL byte
  // or ";;", or ending with ";", which would break the format) are logged and
  // not counted; entries whose files are
  // all unreadable are counted and end right after ";;".
  //
  // Outside test mode the file gets mode 0600, the configured owner and
  // group, the clock's time as access time and `panel_time` as modification
  // time, in this order; when `panel_time` is the zero time (no source
  // could be examined) the times are left as written, since the zero time
  // has no file-time form.
  //
  // Errors: "can't create file: <error>"; "can't write string: <error>" (a
  // line could not be written); "can't write temporaty file (<tmp>):
  // <error>" (sync or close failed; the misspelling is the established
  // text); the mode, owner, times, rename or
  // directory-sync error unchanged. On every error but the last the old
  // cache is untouched and no temporary file is left behind (a failure to
  // remove it is logged as "can't remove temporary file: <error>"); after a
  // failed directory sync the new cache is in place but may not survive a
  // crash, and the caller's next check rebuilds it.
  Result<size_t> MakeSSLCache(Panel& panel, WallTime panel_time,
                              const std::string& target);

  // Removes the temporary files that earlier runs left next to the cache
  // (killed during a rebuild, they may hold private keys): regular files in
  // the cache's directory named the cache's name followed by a version-4
  // UUID, that no live writer holds locked. Logs each removal at Error
  // level ("removed leftover temporary file <path>") and each failure
  // ("can't remove leftover temporary file: <error>", "can't list leftover
  // temporary files: <error>"); a missing directory is passed over
  // silently (cache_file::RemoveLeftoverTemporaries). Touches nothing else.
  // Called once at start-up, before the forced rebuild.
  void RemoveLeftovers();

  // The panel time of the last successful rebuild; the zero time before
  // the first.
  WallTime last_update() const { return last_update_; }
  const std::string& cache_path() const { return cache_path_; }

 private:
  // Writes one line per entry to `file`, the domains' then the panel's,
  // gathered into blocks; the entry count or the write error.
  Result<size_t> WriteLines(std::span<const CertPath> domains,
                            std::span<const CertPath> panel,
                            WritableFile& file);

  FileSystem& fs_;
  Clock& clock_;
  const CacheFileSettings settings_;
  std::string cache_path_;
  WallTime last_update_ = WallTime::Zero();
};

// Returns the whole content of `path`, read from `fs`, escaped with
// cache_file::ServiceEscape. Errors: "empty path" for an empty path
// (kInvalid); the read error unchanged ("open <path>: ...").
Result<std::string> LoadCertForCache(FileSystem& fs, const std::string& path);

}  // namespace wh

#endif  // WARDENHALL_CACHE_UPDATE_CYCLE_H_
