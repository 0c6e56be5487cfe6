// Decoding of PEM text (the textual encoding of RFC 7468): blocks of the form
//   -----BEGIN TYPE-----
//   optional "Key: value" header lines
//   base64 data
//   -----END TYPE-----
// Text outside blocks is ignored and a block that is not well formed is
// passed over, so a file may mix keys, certificates and commentary.
//
// Thread-safety: pure functions.
#ifndef WARDENHALL_HOSTFACTS_PEM_H_
#define WARDENHALL_HOSTFACTS_PEM_H_

#include <optional>
#include <string>
#include <string_view>

namespace wh {

struct PemBlock {
  std::string type;   // the text between "BEGIN " and the closing dashes
  std::string bytes;  // the decoded base64 content
};

// Decodes the first well-formed block of `*data` and advances `*data` past
// it (to the start of the line after its END line). Returns nullopt, leaving
// `*data` unchanged, when no further well-formed block exists. Each call
// takes time linear in the text it reads, so decoding every block of a
// text takes time linear in its length, whatever the text holds.
std::optional<PemBlock> DecodePem(std::string_view* data);

}  // namespace wh

#endif  // WARDENHALL_HOSTFACTS_PEM_H_
