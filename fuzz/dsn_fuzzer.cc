// The report address (DSN) parser.
//
// Properties: errors are one line; a parsed address printed without its
// secret (PublicText) parses back to the same address less the secret; the
// secret does not appear in that text; the envelope
// address is built from the parsed parts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "reporting/dsn.h"

namespace wh::fuzz {

void FuzzOne(std::string_view text) {
  using namespace wh::reporting;
  Result<Dsn> dsn = ParseDsn(text);
  if (!dsn) {
    WH_FUZZ_CHECK(IsOneLine(dsn.error()), dsn.error().message());
    return;
  }
  WH_FUZZ_CHECK(!dsn->public_key.empty() && !dsn->project_id.empty(),
                std::string(text));
  Dsn public_only = *dsn;
  public_only.secret_key.clear();
  const std::string public_text = dsn->PublicText();
  Result<Dsn> again = ParseDsn(public_text);
  WH_FUZZ_CHECK(again && *again == public_only, public_text);
  if (!dsn->secret_key.empty()) {
    const std::string secret = ":" + dsn->secret_key + "@";
    WH_FUZZ_CHECK(public_text.find(secret) == std::string::npos, public_text);
  }
  const std::string url = dsn->EnvelopeUrl();
  WH_FUZZ_CHECK(url.rfind(dsn->scheme + "://" + dsn->host, 0) == 0 &&
                    url.ends_with("/api/" + dsn->project_id + "/envelope/"),
                url);
}

}  // namespace wh::fuzz
