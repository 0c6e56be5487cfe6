#include "cache/update_cycle.h"

#include <string_view>
#include <utility>

#include "cache/escape.h"
#include "cache/temp_files.h"
#include "cache/time_text.h"
#include "common/base_name.h"
#include "common/limits.h"
#include "common/quote.h"
#include "common/uuid.h"
#include "logging/log.h"

namespace wh {
namespace {

constexpr uint32_t kCacheFileMode = 0600;
constexpr std::string_view kValueSeparator = "\\n";

Result<std::string> ReadCertFile(FileSystem& fs, const std::string& path) {
  if (path.empty()) return Error::Invalid("empty path");
  return fs.ReadFile(path, kMaxPemFileBytes);
}

}  // namespace

SslCacheUpdater::SslCacheUpdater(FileSystem& fs, Clock& clock,
                                 CacheFileSettings settings,
                                 std::string cache_path)
    : fs_(fs),
      clock_(clock),
      settings_(settings),
      cache_path_(std::move(cache_path)) {}

Status SslCacheUpdater::UpdateSSLCache(Panel& panel, bool force) {
  Result<WallTime> panel_time = panel.LastModified();
  if (!panel_time) return panel_time.error();
  log::Debugf("got mtime {}", TimeText{*panel_time});

  // An equal time is no change: the cache was built from these sources.
  if (!force && !(*panel_time > last_update_)) return OkStatus();

  Result<size_t> count = MakeSSLCache(panel, *panel_time, cache_path_);
  if (!count) return count.error().Wrap("make and write ssl cache failed");
  last_update_ = *panel_time;
  log::Debugf("ssl cache updated {} certificates at {}", *count,
              TimeText{last_update_});
  return OkStatus();
}

Result<size_t> SslCacheUpdater::MakeSSLCache(Panel& panel, WallTime panel_time,
                                             const std::string& target) {
  const std::string tmp_path = target + NewUuidV4();

  std::vector<CertPath> entries;
  if (Result<std::vector<CertPath>> users = panel.GetUserCertsPath()) {
    entries = std::move(*users);
  } else {
    log::Errorf("get user certs path failed: {}", users.error());
  }
  if (Result<CertPath> own = panel.GetPanelCertPath()) {
    entries.push_back(std::move(*own));
  } else {
    log::Errorf("get panel certs path failed: {}", own.error());
  }

  Result<std::unique_ptr<WritableFile>> created =
      fs_.CreateExclusive(tmp_path, kCacheFileMode);
  if (!created) return created.error().Wrap("can't create file");
  std::unique_ptr<WritableFile> file = std::move(*created);

  Result<size_t> count = WriteLines(entries, *file);
  if (!count) {
    file.reset();
    Discard(tmp_path);
    return count.error();
  }
  // The data must be on the disk before the rename makes it the cache.
  if (Status synced = file->Sync(); !synced) {
    file.reset();
    Discard(tmp_path);
    return TemporaryFileError(tmp_path, synced.error());
  }

  // Mode, owner and times go through the descriptor while the file is
  // still open: whoever can write in the cache directory could otherwise
  // swap the name for a link to any file between two calls by name.
  if (!settings_.test_mode) {
    Status st = file->Chmod(kCacheFileMode);
    if (st) {
      st = file->Chown(static_cast<uid_t>(settings_.uid),
                       static_cast<gid_t>(settings_.gid));
    }
    // The zero time (no source could be examined) has no file-time form;
    // the file keeps the times of its writing.
    if (st && !panel_time.IsZero()) {
      st = file->SetTimes(clock_.Now(), panel_time);
    }
    if (!st) {
      file.reset();
      Discard(tmp_path);
      return st.error();
    }
  }

  Status closed = file->Close();
  file.reset();
  if (!closed) {
    Discard(tmp_path);
    return TemporaryFileError(tmp_path, closed.error());
  }

  if (Status renamed = fs_.Rename(tmp_path, target); !renamed) {
    Discard(tmp_path);
    return renamed.error();
  }
  // Without this the rename may not survive a crash; the caller retries.
  if (Status synced_dir = fs_.SyncDir(DirName(target)); !synced_dir) {
    return synced_dir.error();
  }
  return *count;
}

Result<size_t> SslCacheUpdater::WriteLines(const std::vector<CertPath>& entries,
                                           WritableFile& file) {
  // One line is held at a time; the buffer keeps its memory between lines
  // and the escaper writes into it directly.
  LineBuffer line;
  size_t count = 0;
  for (const CertPath& entry : entries) {
    if (DomainBreaksLine(entry.domain)) {
      log::Errorf(
          "skipping domain {}: a domain must not hold a line feed, a carriage "
          "return, a NUL byte or \";;\", nor end with \";\"",
          Quote(entry.domain, QuoteMode::kUnicode));
      continue;
    }
    line.Clear();
    line.Append(entry.domain);
    line.Append(";;");
    bool first = true;
    for (const std::string& path : entry.paths) {
      Result<std::string> text = ReadCertFile(fs_, path);
      if (!text) {
        log::Error(text.error());
        continue;
      }
      if (!first) line.Append(kValueSeparator);
      line.AppendCustomQuote(*text);
      first = false;
    }
    line.Append("\n");
    if (Status written = file.Append(line.view()); !written) {
      return written.error().Wrap("can't write string");
    }
    ++count;
  }
  return count;
}

void SslCacheUpdater::RemoveLeftovers() {
  RemoveLeftoverTemporaries(fs_, cache_path_);
}

Error SslCacheUpdater::TemporaryFileError(const std::string& tmp_path,
                                          const Error& err) {
  return Error(err.kind(), fmt::format("can't write temporaty file ({}): {}",
                                       tmp_path, err));
}

void SslCacheUpdater::Discard(const std::string& tmp_path) {
  if (Status removed = fs_.Remove(tmp_path); !removed) {
    log::Errorf("can't remove temporary file: {}", removed.error());
  }
}

Result<std::string> LoadCertForCache(FileSystem& fs, const std::string& path) {
  Result<std::string> text = ReadCertFile(fs, path);
  if (!text) return text.error();
  return CustomQuote(*text);
}

}  // namespace wh
