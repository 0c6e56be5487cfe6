// The per-domain TLS record that cPanel keeps in each user's data directory
// ("/var/cpanel/userdata/<user>/<domain>_SSL.cache"), a JSON object:
//
//   {"servername": "example.com", "ssl": 1,
//    "sslcertificatekeyfile": "/var/cpanel/ssl/installed/keys/x.key",
//    "sslcertificatefile": "/var/cpanel/ssl/installed/certs/x.crt",
//    "sslcacertificatefile": "/var/cpanel/ssl/installed/cabundles/x.cabundle"}
//
// Decoding rules, as the panel's files have been seen to need them:
//   - keys match the fields exactly or else regardless of letter case; when
//     both spellings are present the exact one wins, among equals the later;
//     other keys are ignored;
//   - a text field takes a JSON string, and null leaves it as it is; any
//     other value fails the record;
//   - "ssl" is decoded from its raw JSON text: a leading double quote drops
//     the first and last characters (no unescaping), and the rest must be a
//     whole base-10 integer with an optional sign. So 1, "1", "+1" and "01"
//     give 1, while 1.0, true, null, "" and words fail the record;
//   - a document that is null gives an empty record; any other document that
//     is not an object fails.
//
// Thread-safety: pure functions.
#ifndef WARDENHALL_PANEL_CPANEL_USERDATA_H_
#define WARDENHALL_PANEL_CPANEL_USERDATA_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace wh {

struct SslUserdata {
  std::string servername;           // "servername": the domain
  std::string key_file;             // "sslcertificatekeyfile"
  std::string certificate_file;     // "sslcertificatefile"
  std::string ca_certificate_file;  // "sslcacertificatefile", optional
  int64_t ssl = 0;                  // "ssl": 1 when served with TLS

  bool operator==(const SslUserdata&) const = default;
};

// Decodes one record file's text. Errors (kInvalid) name what was wrong
// and never repeat a value: the JSON reader's message for text that is not
// JSON, "invalid character at the start: byte order mark", "expected an
// object, got <type>", or for example "\"ssl\": invalid integer <3 bytes,
// not shown>" and "\"servername\": expected a string, got number".
Result<SslUserdata> DecodeSslUserdata(std::string_view json);

// The integer rule of "ssl", applied to a value's raw JSON text. Errors
// (kInvalid): "invalid integer <N bytes, not shown>", "integer out of
// range <N bytes, not shown>" (common/shown.h's NotShown of the text).
Result<int64_t> DecodeUserdataInt(std::string_view raw);

}  // namespace wh

#endif  // WARDENHALL_PANEL_CPANEL_USERDATA_H_
