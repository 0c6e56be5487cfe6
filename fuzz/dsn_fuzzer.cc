// The report address (DSN) parser.
//
// Properties: errors are one line; a parsed address printed without its
// secret (PublicText) parses back to the same address less the secret; the
// user part of that text is the public key alone, never the secret; the
// envelope address is built from the parsed parts.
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
  // The user part of the printed address is the public key alone. (The
  // path may hold any text, the secret's too, so the check looks only at
  // the part between "://" and the next "/".)
  const size_t authority_start = public_text.find("://") + 3;
  const std::string authority = public_text.substr(
      authority_start,
      public_text.find('/', authority_start) - authority_start);
  WH_FUZZ_CHECK(authority.substr(0, authority.rfind('@')) == dsn->public_key,
                public_text);
  const std::string url = dsn->EnvelopeUrl();
  WH_FUZZ_CHECK(url.rfind(dsn->scheme + "://" + dsn->host, 0) == 0 &&
                    url.ends_with("/api/" + dsn->project_id + "/envelope/"),
                url);
}

}  // namespace wh::fuzz
