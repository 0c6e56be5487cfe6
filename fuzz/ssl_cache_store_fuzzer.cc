// The maintenance command's SSL cache store: loading a cache file, adding
// records and saving.
//
// Properties: a load's error is one line; loading for the names only lists
// the same domains; a saved store loads back to the same map (same domains,
// same values), both for a store as loaded and after records were added to
// it. Two exceptions are left as the file's rules make them: a loaded value
// that ends with a carriage return (its file line ended with two) reads back
// without it, and a value added from a record whose escaped text holds ";;"
// (the escaper leaves ";" as it is) is written but skipped by the next load.
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cache_file/format.h"
#include "cache_file/output.h"
#include "cli/ssl_cache_store.h"
#include "common/line_reader.h"
#include "fuzz_check.h"
#include "store_input.h"

namespace wh::fuzz {
namespace {

using cli::SslCache;

Result<SslCache> LoadText(std::string_view text, SslCache::Values values) {
  StringReader source(text);
  return SslCache::Load(source, values);
}

std::string Listing(const SslCache& cache) {
  std::ostringstream out;
  cache.Print(out, /*json=*/false);
  return out.str();
}

std::string Saved(const SslCache& cache) {
  cache_file::StringOutput out;
  Status saved = cache.Save(out);
  WH_FUZZ_CHECK(saved, saved ? "" : saved.error().message());
  return out.text;
}

// What a value reads back as from its saved line: the same bytes, but for
// a value that ends with a carriage return (kept from a file line that ended
// with two), which the line reader drops as the end of a CRLF line.
std::optional<std::string_view> ReadBackAs(
    std::optional<std::string_view> value) {
  if (value && value->ends_with('\r')) value->remove_suffix(1);
  return value;
}

// `saved` loads to a store with the domains and values of `cache`, less
// the entries whose value holds ";;": their lines do not split into two
// pieces, so the load skips them with a warning.
void CheckLoadsBack(const SslCache& cache, const std::string& saved) {
  Result<SslCache> again = LoadText(saved, SslCache::kKeepValues);
  WH_FUZZ_CHECK(again, again ? "" : again.error().message());
  const std::string listing = Listing(cache);
  size_t kept = 0;
  std::string_view domains = listing;
  while (!domains.empty()) {
    const size_t lf = domains.find('\n');
    const std::string_view domain = domains.substr(0, lf);
    const std::optional<std::string_view> value = cache.Find(domain);
    if (value &&
        value->find(cache_file::kFieldSeparator) != std::string_view::npos) {
      WH_FUZZ_CHECK(!again->Find(domain), domain);
    } else {
      WH_FUZZ_CHECK(again->Find(domain) == ReadBackAs(value), domain);
      ++kept;
    }
    domains.remove_prefix(lf == domains.npos ? domains.size() : lf + 1);
  }
  WH_FUZZ_CHECK(again->size() == kept, saved);
}

}  // namespace

void FuzzOne(std::string_view input) {
  QuietLog();
  const StoreInput in = SplitStoreInput(input);
  Result<SslCache> cache = LoadText(in.file, SslCache::kKeepValues);
  Result<SslCache> names = LoadText(in.file, SslCache::kNamesOnly);
  if (!cache) {
    WH_FUZZ_CHECK(IsOneLine(cache.error()), cache.error().message());
    WH_FUZZ_CHECK(!names && names.error() == cache.error(), "names differ");
    return;
  }
  WH_FUZZ_CHECK(names && Listing(*names) == Listing(*cache), "names differ");
  CheckLoadsBack(*cache, Saved(*cache));
  cache->AddCerts(in.records);
  CheckLoadsBack(*cache, Saved(*cache));
}

}  // namespace wh::fuzz
