// Input of the store fuzz targets: the text of a store's file, then, after
// a NUL byte, input records, five NUL-separated fields each (domain, key,
// certificate, chain, ip); a short last record gets empty fields.
#ifndef WARDENHALL_FUZZ_STORE_INPUT_H_
#define WARDENHALL_FUZZ_STORE_INPUT_H_

#include <string>
#include <string_view>
#include <vector>

#include "cli/records.h"
#include "fuzz_check.h"

namespace wh::fuzz {

struct StoreInput {
  std::string file;
  std::vector<cli::CertData> records;
};

inline StoreInput SplitStoreInput(std::string_view input) {
  StoreInput out;
  std::vector<std::string> parts = SplitAtNul(input);
  out.file = parts.front();
  for (size_t i = 1; i < parts.size(); i += 5) {
    cli::CertData r;
    std::string* fields[] = {&r.domain, &r.key, &r.certificate, &r.chain,
                             &r.ip};
    for (size_t f = 0; f < 5 && i + f < parts.size(); ++f) {
      *fields[f] = parts[i + f];
    }
    out.records.push_back(std::move(r));
  }
  return out;
}

}  // namespace wh::fuzz

#endif  // WARDENHALL_FUZZ_STORE_INPUT_H_
