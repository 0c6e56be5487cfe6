/*
 * Splits a DSN into its parts and builds from them the request URL, a printable form and the
 * authentication header. ParseDsn cuts the text at its separators, scheme first, then the part up
 * to the first slash, then the path, and returns at the first piece that fails its check. Key,
 * host, port and project id are held to narrow character sets, so the Dsn methods can join them
 * without escaping.
 */
#include "reporting/dsn.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "common/quote.h"

namespace wh::reporting {
namespace {

// all_of is true for an empty range, so the explicit test is what refuses an empty text here and
// in the checks below.
bool IsDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(),
                                   [](char c) { return c >= '0' && c <= '9'; });
}

bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '_';
}

bool IsWord(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), IsWordChar);
}

// A host name or IPv4 address: letters, digits, '.', '-', '_'.
bool IsHostName(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return IsWordChar(c) || c == '.' || c == '-';
  });
}

// The inside of "[...]": hex digits, ':' and '.' (for a mapped IPv4 tail).
bool IsIpv6Literal(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
           (c >= 'A' && c <= 'F') || c == ':' || c == '.';
  });
}

// A part of the DSN in an error, in double quotes with escapes, so that the
// error stays one line whatever the setting holds.
std::string Quoted(std::string_view part) {
  return Quote(part, QuoteMode::kUnicode);
}

Error Invalid(std::string_view what) {
  return Error::Invalid(fmt::format("invalid DSN: {}", what));
}

}  // namespace

Result<Dsn> ParseDsn(std::string_view text) {
  Dsn dsn;
  size_t sep = text.find("://");
  if (sep == std::string_view::npos) return Invalid("missing scheme");
  dsn.scheme = std::string(text.substr(0, sep));
  if (dsn.scheme != "http" && dsn.scheme != "https") {
    return Invalid("unsupported scheme " + Quoted(dsn.scheme));
  }
  std::string_view rest = text.substr(sep + 3);
  if (rest.find_first_of("?#") != std::string_view::npos) {
    return Invalid("query or fragment not allowed");
  }

  size_t path_start = rest.find('/');
  std::string_view authority = rest.substr(0, path_start);
  std::string_view path = path_start == std::string_view::npos
                              ? std::string_view()
                              : rest.substr(path_start);

  // Splits at the last "@"; an earlier one stays in the user part, where IsWord refuses it.
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos || at == 0) {
    return Invalid("missing public key");
  }
  std::string_view user = authority.substr(0, at);
  std::string_view host_port = authority.substr(at + 1);
  size_t colon = user.find(':');
  std::string_view key = user.substr(0, colon);
  if (!IsWord(key)) return Invalid("bad public key");
  dsn.public_key = std::string(key);
  // No colon means no secret, but a colon with nothing after it is an error. The messages for key
  // and secret leave out the text itself, so a secret does not reach a log through them.
  if (colon != std::string_view::npos) {
    std::string_view secret = user.substr(colon + 1);
    if (!IsWord(secret)) return Invalid("bad secret key");
    dsn.secret_key = std::string(secret);
  }

  std::string_view host;
  std::string_view port_part;  // what follows the host, ":port" or ""
  // An IPv6 address has colons of its own, so the port is looked for only after the "]". The host
  // keeps its brackets, which lets the methods below append ":port" directly.
  if (!host_port.empty() && host_port.front() == '[') {
    size_t close = host_port.find(']');
    if (close == std::string_view::npos ||
        !IsIpv6Literal(host_port.substr(1, close - 1))) {
      return Invalid("bad host " + Quoted(host_port));
    }
    host = host_port.substr(0, close + 1);
    port_part = host_port.substr(close + 1);
    if (!port_part.empty() && port_part.front() != ':') {
      return Invalid("bad host " + Quoted(host_port));
    }
  } else {
    // Cuts at the first colon, so an IPv6 address without brackets fails the host or port check.
    size_t port_colon = host_port.find(':');
    host = host_port.substr(0, port_colon);
    if (port_colon != std::string_view::npos) {
      port_part = host_port.substr(port_colon);
    }
    if (host.empty()) return Invalid("missing host");
    if (!IsHostName(host)) return Invalid("bad host " + Quoted(host));
  }
  dsn.host = std::string(host);
  if (!port_part.empty()) {
    std::string_view port = port_part.substr(1);
    // Five digits at most, so strtol cannot overflow; 0 marks text that is no port and fails the
    // range test, as does 70000. A colon with no digits ends up here too.
    long number = IsDigits(port) && port.size() <= 5
                      ? std::strtol(std::string(port).c_str(), nullptr, 10)
                      : 0;
    if (number < 1 || number > 65535) {
      return Invalid("bad port " + Quoted(port));
    }
    dsn.port = std::string(port);
  }

  // The project id is what follows the last slash, so a missing path and a trailing slash both
  // leave it empty and are refused.
  size_t last_slash = path.rfind('/');
  std::string_view project = last_slash == std::string_view::npos
                                 ? std::string_view()
                                 : path.substr(last_slash + 1);
  if (project.empty()) return Invalid("missing project id");
  if (!IsDigits(project)) {
    return Invalid("project id " + Quoted(project) + " is not a number");
  }
  dsn.project_id = std::string(project);
  // For "/42" the last slash is at 0 and the prefix is empty; the prefix never ends in the slash
  // before the id.
  dsn.path_prefix = std::string(path.substr(0, last_slash));
  return dsn;
}

std::string Dsn::EnvelopeUrl() const {
  return fmt::format("{}://{}{}{}{}/api/{}/envelope/", scheme, host,
                     port.empty() ? "" : ":", port, path_prefix, project_id);
}

// The DSN without its secret key; ParseDsn accepts the result.
std::string Dsn::PublicText() const {
  return fmt::format("{}://{}@{}{}{}{}/{}", scheme, public_key, host,
                     port.empty() ? "" : ":", port, path_prefix, project_id);
}

// Carries the public key only; `client` goes in unchanged, so it must already suit a header value.
std::string Dsn::AuthHeader(std::string_view client) const {
  return fmt::format("Sentry sentry_version=7, sentry_client={}, sentry_key={}",
                     client, public_key);
}

}  // namespace wh::reporting
