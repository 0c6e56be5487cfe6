// The report address (DSN) of the error-tracking project, and what the
// client derives from it: the envelope endpoint and the auth header.
//
// Form: "{scheme}://{public key}[:{secret}]@{host}[:{port}]{prefix}/{project}".
// The parser accepts the strict subset that every server-side reader agrees
// on: scheme http or https, a public key (and optional secret) of letters,
// digits and "_", a host (an IPv6 address in brackets), an optional decimal
// port 1..65535, and a project id of decimal digits as the last path segment
// with no trailing slash. Query and fragment parts are refused.
//
// The secret is parsed so that it can be refused a place anywhere: it is
// deprecated, never sent, and left out of PublicText().
//
// Thread-safety: values and pure functions.
#ifndef WARDENHALL_REPORTING_DSN_H_
#define WARDENHALL_REPORTING_DSN_H_

#include <string>
#include <string_view>

#include "common/result.h"

namespace wh::reporting {

struct Dsn {
  std::string scheme;       // "http" or "https"
  std::string public_key;   // never empty
  std::string secret_key;   // deprecated; empty when absent; never sent
  std::string host;         // an IPv6 address keeps its brackets
  std::string port;         // decimal; empty: the scheme's default
  std::string path_prefix;  // "" or "/a/b", without a trailing slash
  std::string project_id;   // decimal digits

  // "{scheme}://{host}[:{port}]{prefix}/api/{project}/envelope/".
  std::string EnvelopeUrl() const;
  // The DSN without its secret, for the envelope header.
  std::string PublicText() const;
  // The value of the X-Sentry-Auth header: protocol version 7, the public
  // key and `client` ("name/version"). Never the secret.
  std::string AuthHeader(std::string_view client) const;

  bool operator==(const Dsn&) const = default;
};

// Parses `text`. On failure the error (kInvalid) says which part is wrong,
// e.g. "invalid DSN: bad port \"x1\""; it never repeats the key or secret.
Result<Dsn> ParseDsn(std::string_view text);

}  // namespace wh::reporting

#endif  // WARDENHALL_REPORTING_DSN_H_
