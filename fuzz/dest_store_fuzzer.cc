// The maintenance command's default destinations store: loading the file,
// setting addresses from records and saving.
//
// Properties: a load's error is one line; a saved store loads back to the
// same map, both as loaded and after records set addresses; every address
// a record set is valid; every domain is lower case already (lower-casing
// again changes nothing).
#include <string>
#include <string_view>

#include "cache_file/output.h"
#include "cli/dest_store.h"
#include "cli/ip_address.h"
#include "common/line_reader.h"
#include "fuzz_check.h"
#include "hostfacts/lower_case.h"
#include "store_input.h"

namespace wh::fuzz {
namespace {

using cli::DestMap;

void CheckLoadsBack(const DestMap& dest) {
  cache_file::StringOutput out;
  Status saved = dest.Save(out);
  WH_FUZZ_CHECK(saved, saved ? "" : saved.error().message());
  StringReader source(out.text);
  Result<DestMap> again = DestMap::Load(source);
  WH_FUZZ_CHECK(again && again->entries() == dest.entries(), out.text);
  for (const auto& [address, domain] : dest.entries()) {
    WH_FUZZ_CHECK(ToLower(domain) == domain, domain);
  }
}

}  // namespace

void FuzzOne(std::string_view input) {
  QuietLog();
  const StoreInput in = SplitStoreInput(input);
  StringReader source(in.file);
  Result<DestMap> dest = DestMap::Load(source);
  if (!dest) {
    WH_FUZZ_CHECK(IsOneLine(dest.error()), dest.error().message());
    return;
  }
  CheckLoadsBack(*dest);
  const auto loaded = dest->entries();
  dest->SetDestinations(in.records);
  for (const auto& [address, domain] : dest->entries()) {
    auto before = loaded.find(address);
    if (before == loaded.end() || before->second != domain) {
      WH_FUZZ_CHECK(cli::IsValidIpAddress(address), address);
    }
  }
  CheckLoadsBack(*dest);
}

}  // namespace wh::fuzz
