// The host names of an SSL cache entry and of a certificate, and whether a
// certificate's name covers an entry's.
//
// An entry's name is a host name when it is one or more labels of letters,
// digits and hyphens (1 to 63 characters, no hyphen first or last), at most
// 253 characters, optionally after a leading "*." (a server's wildcard
// name). An internationalised name is taken in its ASCII (punycode) form
// by the UTS #46 rules (ICU). Anything else (a regular expression of a
// server block, "_", an address with a port) is no host name.
//
// A certificate name covers a host name when the two are equal ignoring
// ASCII case, or when it is a wildcard "*.<rest>" and the host name is one
// label followed by ".<rest>": a wildcard stands for exactly one label,
// never for the bare <rest>, and only with at least two labels in <rest>
// ("*.com" covers nothing).
//
//   std::optional<std::string> host = AsciiHostName("Bücher.example");
//   // "xn--bcher-kva.example"
//   NameCovers("*.example.com", "www.example.com");  // true
//
// Thread-safety: pure functions.
#ifndef WARDENHALL_CHECK_HOST_NAME_H_
#define WARDENHALL_CHECK_HOST_NAME_H_

#include <optional>
#include <string>
#include <string_view>

namespace wh::check {

// Returns `name` in lower-case ASCII form, or nullopt when it is no host
// name by the rule above.
std::optional<std::string> AsciiHostName(std::string_view name);

// Whether the certificate name `pattern` covers `host` (an AsciiHostName
// result).
bool NameCovers(std::string_view pattern, std::string_view host);

}  // namespace wh::check

#endif  // WARDENHALL_CHECK_HOST_NAME_H_
