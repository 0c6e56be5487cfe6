// The maintenance command's view of the SSL cache file: a store keyed by
// domain that is loaded from the file, edited, listed and written back
// whole.
//
// A file line is "<domain>;;<value>" (cache_file/format.h). Loading splits
// each line with cache_file::SplitLine: a line of exactly two pieces is an
// entry (one with an empty domain is dropped silently); any other line gets
// the warning "line N: wrong number of fields, skipped" on the log. Lines
// follow the line reader's rules (common/line_reader.h), so a line longer
// than 65,535 bytes fails the whole load. A later line or record for a domain
// replaces the earlier value. Domains and values are kept exactly as read.
//
// Memory: each line is copied once into large blocks owned by the store,
// and the index points into them, so a loaded store takes about the size of
// the file plus a small index; added values are kept as built. Saving
// writes the entries in the order they were first loaded or added.
//
//   Result<SslCache> cache = InitCache(fs, path, SslCache::kKeepValues);
//   cache->Remove({"old.example"});
//   cache->AddCerts(records);
//   Status saved = SaveContent(fs, *cache, path, uid, gid);
//
// Thread-safety: a store is used by one thread.
#ifndef WARDENHALL_CLI_SSL_CACHE_STORE_H_
#define WARDENHALL_CLI_SSL_CACHE_STORE_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cli/records.h"
#include "cli/save_content.h"
#include "common/file_system.h"
#include "common/line_reader.h"
#include "common/result.h"

namespace wh::cli {

class SslCache final : public Saver {
 public:
  // What a load keeps. A store loaded with kNamesOnly can only list its
  // domains: it holds no values and no index, Save fails, and the editing
  // and look-up calls below require kKeepValues. Listing runs need nothing
  // more, and skip the work.
  enum Values { kKeepValues, kNamesOnly };

  SslCache() = default;
  SslCache(SslCache&&) = default;
  SslCache& operator=(SslCache&&) = default;

  // Reads the lines of `source` into a new store (warnings as above).
  // Errors: the reader's error or the line reader's "line too long: ...".
  static Result<SslCache> Load(Reader& source, Values values);

  // Sets one entry, replacing any earlier value. REQUIRES: !domain.empty().
  void Add(std::string domain, std::string value);
  // Deletes each named domain (exact match, letter case included); names
  // not present are passed over.
  void Remove(const std::vector<std::string>& domains);
  // Adds the records that carry a domain, a key and a certificate
  // (cache_file::CheckRecord), in input order; the value is
  // cache_file::CommandValue: the key, the certificate and, when not empty,
  // the chain, each escaped with CommandEscape and joined by backslash and
  // "n". Other records get a warning on the log and are skipped:
  //   "record N: domain is empty, skipped"
  //   "record N: both \"key\" and \"certificate\" must be present, skipped"
  //   "record N: domain holds a line break, \";;\", a NUL byte or a trailing
  //    \";\", skipped" (its line would not read back as it was written)
  // N is the record's position in the input, from 0.
  void AddCerts(const std::vector<CertData>& records);

  // Writes the domains sorted by byte order, each once, one per line, or
  // with `json` as one compact JSON array of strings and a line feed, with
  // <, > and & written as \u003c, \u003e and \u0026 (and U+2028, U+2029
  // escaped; a byte that is not UTF-8 becomes \ufffd). Write errors of the
  // plain form are ignored; for JSON they give the warning "failed to
  // encode domains to JSON: write error on standard output". Never fails.
  void Print(std::ostream& out, bool json) const;

  // Writes every entry as "<domain>;;<value>\n" (cache_file::WriteLine).
  // Returns the first write error, or an internal error for a store loaded
  // with kNamesOnly.
  Status Save(cache_file::Output& out) const override;

  // The value of `domain`, if it is present.
  std::optional<std::string_view> Find(std::string_view domain) const;
  size_t size() const { return index_.size(); }

 private:
  struct Entry {
    std::string_view domain;  // empty once removed
    std::string_view value;
  };

  // Copies `line` into the store's blocks and returns the copy.
  std::string_view Keep(std::string_view line);
  void Set(std::string_view domain, std::string_view value);

  bool names_only_ = false;
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t block_used_ = 0;
  size_t block_size_ = 0;
  std::deque<std::string> owned_;  // domains and values added by records
  std::vector<Entry> entries_;     // in the order first loaded or added
  std::unordered_map<std::string_view, size_t> index_;  // into entries_
};

// Opens `path` through `fs` and loads it. A missing file gives an empty
// store. Errors: the open error ("open <path>: ..."), a read error, or
// "line too long: ...". The file is closed before returning.
Result<SslCache> InitCache(FileSystem& fs, const std::string& path,
                           SslCache::Values values);

}  // namespace wh::cli

#endif  // WARDENHALL_CLI_SSL_CACHE_STORE_H_
