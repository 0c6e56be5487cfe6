// The JSON records reader of the maintenance command.
//
// Properties: an error is one of the documented texts, which name a place,
// a record number or a key but never quote the input (records carry private
// keys); records read from a document, written back as a plain JSON array,
// read back the same.
#include <re2/re2.h>

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/records.h"
#include "common/line_reader.h"
#include "fuzz_check.h"

namespace wh::fuzz {
namespace {

const RE2& ErrorForms() {
  static const RE2 re(
      R"re(EOF|unexpected EOF|invalid JSON at byte \d+|)re"
      R"re(the document is an? \w+, not an array of records|)re"
      R"re(record \d+ is an? \w+, not an object|)re"
      R"re(record \d+: "(domain|key|certificate|chain|ip)" is an? \w+, )re"
      R"re(not a string|input larger than \d+ bytes|more than \d+ records)re");
  return re;
}

}  // namespace

void FuzzOne(std::string_view text) {
  StringReader source(text);
  Result<std::vector<cli::CertData>> records = cli::LoadCerts(source);
  if (!records) {
    WH_FUZZ_CHECK(RE2::FullMatch(records.error().message(), ErrorForms()),
                  records.error().message());
    return;
  }
  nlohmann::json array = nlohmann::json::array();
  for (const cli::CertData& r : *records) {
    array.push_back({{"domain", r.domain},
                     {"key", r.key},
                     {"certificate", r.certificate},
                     {"chain", r.chain},
                     {"ip", r.ip}});
  }
  const std::string written = array.dump();
  StringReader again_source(written);
  Result<std::vector<cli::CertData>> again = cli::LoadCerts(again_source);
  WH_FUZZ_CHECK(again && *again == *records, written);
}

}  // namespace wh::fuzz
