/*
 * Keeps domain entries as views into memory the store owns: loaded text lies in blocks_, added
 * strings in owned_. entries_ gives the order for saving, and index_ maps a domain to its position
 * there, so entries are blanked on removal and never shifted. InitCache opens the file and hands
 * it to Load; edits then go through the index, and Save writes what is left. A names-only load
 * fills entries_ without the index, which is enough for Print.
 */
#include "cli/ssl_cache_store.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "cache_file/format.h"
#include "cli/store_file.h"
#include "common/json_text.h"
#include "logging/log.h"

namespace wh::cli {
namespace {

// Loaded lines are copied into blocks of this size; a line (at most 64 KiB)
// always fits into a fresh one.
constexpr size_t kBlockBytes = 16 << 20;

}  // namespace

Result<SslCache> SslCache::Load(Reader& source, Values values) {
  SslCache cache;
  cache.names_only_ = values == kNamesOnly;
  Status read =
      ForEachLine(source, [&cache](int number, std::string_view line) {
        std::optional<cache_file::CacheLine> fields =
            cache_file::SplitLine(line);
        if (!fields) {
          WarnWrongFieldCount(number);
          return;
        }
        // An empty domain is the mark of a removed entry, so none may enter the store from the
        // file.
        if (fields->domain.empty()) return;
        if (cache.names_only_) {
          // Repeats are merged when listing; no index is needed before that.
          cache.entries_.push_back(Entry{cache.Keep(fields->domain), {}});
          return;
        }
        // The fields are views into `line`; the store keeps them in its copy.
        std::string_view kept = cache.Keep(line);
        // Relies on the domain starting the line and the value ending it: in "a.com;;xyz" (10
        // bytes) the domain is the first 5 bytes and the value starts at 10 - 3 = 7.
        cache.Set(kept.substr(0, fields->domain.size()),
                  kept.substr(line.size() - fields->value.size()));
      });
  if (!read) return read.error();
  return cache;
}

// A line that does not fit opens a new block and leaves the old tail unused. Growing blocks_ moves
// only the pointers, so views handed out earlier stay valid.
std::string_view SslCache::Keep(std::string_view line) {
  if (blocks_.empty() || block_size_ - block_used_ < line.size()) {
    block_size_ = std::max(kBlockBytes, line.size());
    blocks_.emplace_back(new char[block_size_]);
    block_used_ = 0;
  }
  char* at = blocks_.back().get() + block_used_;
  if (!line.empty()) std::memcpy(at, line.data(), line.size());
  block_used_ += line.size();
  return {at, line.size()};
}

// Both views must point into the store's own memory. A repeat changes the value but not the place:
// lines for a, b, a leave a, b, with a's second value.
void SslCache::Set(std::string_view domain, std::string_view value) {
  auto [it, inserted] = index_.try_emplace(domain, entries_.size());
  if (inserted) {
    entries_.push_back(Entry{domain, value});
  } else {
    entries_[it->second].value = value;
  }
}

void SslCache::Add(std::string domain, std::string value) {
  // The view is taken after the string is in owned_: a deque does not move its elements as it
  // grows, so even short strings, held inside the object, stay put.
  std::string_view kept_value = owned_.emplace_back(std::move(value));
  auto it = index_.find(domain);
  if (it != index_.end()) {
    entries_[it->second].value = kept_value;
    return;
  }
  Set(owned_.emplace_back(std::move(domain)), kept_value);
}

void SslCache::Remove(const std::vector<std::string>& domains) {
  for (const std::string& domain : domains) {
    auto it = index_.find(domain);
    if (it == index_.end()) continue;
    // The slot stays, since erasing it would shift the positions in index_. A domain added again
    // later gets a new entry at the end.
    entries_[it->second].domain = {};
    index_.erase(it);
  }
}

void SslCache::AddCerts(const std::vector<CertData>& records) {
  for (size_t n = 0; n < records.size(); ++n) {
    const CertData& record = records[n];
    switch (cache_file::CheckRecord(record.domain, record.key,
                                    record.certificate)) {
      case cache_file::RecordFault::kNone:
        Add(record.domain, cache_file::CommandValue(
                               record.key, record.certificate, record.chain));
        break;
      case cache_file::RecordFault::kEmptyDomain:
        log::Print(fmt::format("record {}: domain is empty, skipped", n));
        break;
      case cache_file::RecordFault::kMissingKeyOrCertificate:
        log::Print(fmt::format(
            "record {}: both \"key\" and \"certificate\" must be present, "
            "skipped",
            n));
        break;
      case cache_file::RecordFault::kDomainBreaksLine:
        log::Print(fmt::format(
            "record {}: domain holds a line break, \";;\", a NUL byte or a "
            "trailing \";\", skipped",
            n));
        break;
    }
  }
}

void SslCache::Print(std::ostream& out, bool json) const {
  std::vector<std::string_view> domains;
  domains.reserve(entries_.size());
  for (const Entry& entry : entries_) {
    if (!entry.domain.empty()) domains.push_back(entry.domain);
  }
  // std::unique drops only neighbours, so the sort must come first. Repeats come from a names-only
  // load; otherwise the index has merged them.
  std::sort(domains.begin(), domains.end());
  domains.erase(std::unique(domains.begin(), domains.end()), domains.end());

  std::string text;
  if (json) {
    text.push_back('[');
    for (size_t i = 0; i < domains.size(); ++i) {
      if (i > 0) text.push_back(',');
      AppendJsonString(domains[i], &text);
    }
    text.append("]\n");
  } else {
    for (std::string_view domain : domains) {
      text.append(domain);
      text.push_back('\n');
    }
  }
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Flushed before the test below, as a buffered write may fail only here.
  out.flush();
  if (json && !out) {
    log::Print(fmt::format("failed to encode domains to JSON: {}",
                           "write error on standard output"));
  }
}

Status SslCache::Save(cache_file::Output& out) const {
  // Names-only entries have empty values; writing them would replace the file with one that has
  // lost its certificates.
  if (names_only_) {
    return Error::Internal("the SSL cache was loaded without its values");
  }
  for (const Entry& entry : entries_) {
    if (entry.domain.empty()) continue;
    Status written = cache_file::WriteLine(entry.domain, entry.value, out);
    if (!written) return written;
  }
  return OkStatus();
}

// The view points into the store's memory and must not outlive it.
std::optional<std::string_view> SslCache::Find(std::string_view domain) const {
  auto it = index_.find(domain);
  if (it == index_.end()) return std::nullopt;
  return entries_[it->second].value;
}

Result<SslCache> InitCache(FileSystem& fs, const std::string& path,
                           SslCache::Values values) {
  Result<std::unique_ptr<File>> file =
      OpenStoreFile(fs, path, cache_file::kMaxCacheFileBytes);
  if (!file) return file.error();
  if (*file == nullptr) return SslCache();
  return SslCache::Load(**file, values);
}

}  // namespace wh::cli
