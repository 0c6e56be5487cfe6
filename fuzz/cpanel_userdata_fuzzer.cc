// The decoding of cPanel's per-domain TLS records (JSON) and of their "ssl"
// integer.
//
// Properties: a record's errors are one short line; every decoded text
// field is valid UTF-8 (stray bytes become U+FFFD); a decoded record written
// back as plain JSON decodes to the same record; a decoded integer written
// in decimal, bare or in double quotes, decodes to the same integer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "panel/cpanel_userdata.h"

namespace wh::fuzz {

// An error names the place and the kind of the problem, never the record's
// text, so whatever the input it stays short.
constexpr size_t kMaxErrorBytes = 256;

void FuzzOne(std::string_view text) {
  // The integer rule on any text. Its errors give the text's length only:
  // a record may hold a key.
  Result<int64_t> number = DecodeUserdataInt(text);
  if (!number) {
    WH_FUZZ_CHECK(number.error().message().size() <= kMaxErrorBytes,
                  number.error().message());
  }
  if (number) {
    const std::string decimal = std::to_string(*number);
    Result<int64_t> bare = DecodeUserdataInt(decimal);
    Result<int64_t> quoted = DecodeUserdataInt("\"" + decimal + "\"");
    WH_FUZZ_CHECK(bare && *bare == *number, decimal);
    WH_FUZZ_CHECK(quoted && *quoted == *number, decimal);
  }

  Result<SslUserdata> record = DecodeSslUserdata(text);
  if (!record) {
    WH_FUZZ_CHECK(IsOneLine(record.error()), record.error().message());
    WH_FUZZ_CHECK(record.error().message().size() <= kMaxErrorBytes,
                  record.error().message());
    return;
  }
  for (const std::string* field :
       {&record->servername, &record->key_file, &record->certificate_file,
        &record->ca_certificate_file}) {
    WH_FUZZ_CHECK(IsValidUtf8(*field), *field);
  }
  const nlohmann::json plain = {
      {"servername", record->servername},
      {"sslcertificatekeyfile", record->key_file},
      {"sslcertificatefile", record->certificate_file},
      {"sslcacertificatefile", record->ca_certificate_file},
      {"ssl", record->ssl},
  };
  const std::string written = plain.dump();
  Result<SslUserdata> again = DecodeSslUserdata(written);
  WH_FUZZ_CHECK(again && *again == *record, written);
}

}  // namespace wh::fuzz
