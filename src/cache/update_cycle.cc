#include "cache/update_cycle.h"

#include <optional>
#include <string_view>
#include <utility>

#include "cache/time_text.h"
#include "cache_file/escape.h"
#include "cache_file/format.h"
#include "cache_file/replace.h"
#include "cache_file/temp_files.h"
#include "common/limits.h"
#include "common/quote.h"
#include "common/read_ahead.h"
#include "common/shown.h"
#include "logging/log.h"
#include "panel/panel_files.h"

namespace wh {
namespace {

constexpr uint32_t kCacheFileMode = 0600;
// Cache lines are written in blocks of at least this size (the last one
// excepted); room for one more line of the usual size is kept besides.
constexpr size_t kWriteBlockBytes = size_t{256} << 10;
constexpr size_t kLineAllowance = size_t{64} << 10;

// The content of one key or certificate file, read into *buffer.
Result<std::string_view> ReadCertFile(FileSystem& fs, const std::string& path,
                                      std::string* buffer) {
  if (path.empty()) return Error::Invalid("empty path");
  return fs.ReadFileInto(path, kMaxPemFileBytes, buffer);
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
  // The panel's own entry comes last; it is kept apart rather than added
  // to the domains' list, which would move that whole list once more.
  std::vector<CertPath> entries;
  if (Result<std::vector<CertPath>> users = panel.GetUserCertsPath()) {
    entries = std::move(*users);
  } else {
    log::Errorf("get user certs path failed: {}", users.error());
  }
  std::optional<CertPath> own_entry;
  if (Result<CertPath> own = panel.GetPanelCertPath()) {
    own_entry = std::move(*own);
  } else {
    log::Errorf("get panel certs path failed: {}", own.error());
  }

  cache_file::ReplaceOptions options;
  options.mode = kCacheFileMode;
  if (!settings_.test_mode) {
    options.set_mode = true;
    options.owner = cache_file::ReplaceOptions::Owner{
        static_cast<uid_t>(settings_.uid), static_cast<gid_t>(settings_.gid)};
    // The zero time (no source could be examined) has no file-time form;
    // the file keeps the times of its writing.
    if (!panel_time.IsZero()) {
      options.times = cache_file::ReplaceOptions::Times{&clock_, panel_time};
    }
  }
  options.on_discard_error = [](const Error& error) {
    log::Errorf("can't remove temporary file: {}", error);
  };
  options.describe = [](cache_file::ReplaceStep step, const std::string& tmp,
                        const Error& error) {
    switch (step) {
      case cache_file::ReplaceStep::kCreate:
        return error.Wrap("can't create file");
      case cache_file::ReplaceStep::kSync:
      case cache_file::ReplaceStep::kClose:
        // The misspelling is the established text.
        return Error(
            error.kind(),
            fmt::format("can't write temporaty file ({}): {}", tmp, error));
      default:
        return error;
    }
  };

  size_t count = 0;
  Status replaced = cache_file::Replace(
      fs_, target, options, [&](WritableFile& file) -> Status {
        Result<size_t> written =
            WriteLines(entries,
                       own_entry ? std::span<const CertPath>(&*own_entry, 1)
                                 : std::span<const CertPath>(),
                       file);
        if (!written) return written.error();
        count = *written;
        return OkStatus();
      });
  if (!replaced) return replaced.error();
  return count;
}

Result<size_t> SslCacheUpdater::WriteLines(std::span<const CertPath> domains,
                                           std::span<const CertPath> panel,
                                           WritableFile& file) {
  // Lines are gathered into blocks of about kWriteBlockBytes, each written
  // with one call; the escaper writes straight into the block. The lines
  // held are written before any log line, so a write that fails ends the
  // rebuild with the same lines logged as writing each line at once would:
  // none of an entry after the lines that could not be written.
  cache_file::LineBuffer block;
  block.Reserve(kWriteBlockBytes + kLineAllowance);
  size_t line_start = 0;  // where the line being put together begins
  size_t count = 0;

  // The files' texts in the order the lines take them: read ahead on
  // threads of their own, or each in turn, when its line takes it, into
  // the same memory.
  size_t files = 0;
  for (std::span<const CertPath> part : {domains, panel}) {
    for (const CertPath& entry : part) files += entry.paths.size();
  }
  std::vector<const std::string*> paths;
  paths.reserve(files);
  for (std::span<const CertPath> part : {domains, panel}) {
    for (const CertPath& entry : part) {
      if (cache_file::DomainBreaksLine(entry.domain)) continue;
      for (const std::string& path : entry.paths) paths.push_back(&path);
    }
  }
  ReadAhead<Result<std::string_view>> texts(
      std::move(paths), settings_.read_ahead_threads,
      [this](const std::string& path, std::string* buffer) {
        return ReadCertFile(fs_, path, buffer);
      });
  LogReadAheadStart(texts.start_error());

  const auto write_held_lines = [&]() -> Status {
    if (line_start == 0) return OkStatus();
    Status written = file.Append(block.view().substr(0, line_start));
    if (!written) return written.error().Wrap("can't write string");
    block.DropFront(line_start);
    line_start = 0;
    return OkStatus();
  };
  for (std::span<const CertPath> part : {domains, panel}) {
    for (const CertPath& entry : part) {
      if (cache_file::DomainBreaksLine(entry.domain)) {
        if (Status held = write_held_lines(); !held) return held.error();
        log::Errorf(
            "skipping domain {}: a domain must not hold a line feed, a "
            "carriage return, a NUL byte or \";;\", nor end with \";\"",
            Quote(ShownDomain(entry.domain), QuoteMode::kUnicode));
        continue;
      }
      cache_file::StartLine(entry.domain, &block);
      bool first = true;
      for (size_t k = 0; k < entry.paths.size(); ++k) {
        Result<std::string_view> text = texts.Next();
        if (!text) {
          if (Status held = write_held_lines(); !held) return held.error();
          log::Error(text.error());
          continue;
        }
        cache_file::AppendServiceValue(*text, first, &block);
        first = false;
      }
      cache_file::EndLine(&block);
      line_start = block.size();
      ++count;
      if (line_start >= kWriteBlockBytes) {
        if (Status held = write_held_lines(); !held) return held.error();
      }
    }
  }
  if (Status held = write_held_lines(); !held) return held.error();
  return count;
}

void SslCacheUpdater::RemoveLeftovers() {
  cache_file::RemoveLeftoverTemporaries(fs_, cache_path_);
}

Result<std::string> LoadCertForCache(FileSystem& fs, const std::string& path) {
  std::string buffer;
  Result<std::string_view> text = ReadCertFile(fs, path, &buffer);
  if (!text) return text.error();
  return cache_file::ServiceEscape(*text);
}

}  // namespace wh
