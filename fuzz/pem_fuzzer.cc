// The PEM decoder and the certificate common-name reader.
//
// Bit 0 of the input's first byte chooses what the rest is: PEM text as a
// file holds it, or the DER bytes of a certificate, which the target wraps
// into a CERTIFICATE block so that the fuzzer works on the certificate
// itself rather than on its base64.
//
// Properties: decoding walks forward, each block leaving a shorter suffix
// of the text; a decoded block written back as PEM decodes to the same
// block and nothing after it; the common-name reader's errors are one line.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "hostfacts/cert_name.h"
#include "hostfacts/pem.h"

namespace wh::fuzz {
namespace {

std::string Base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<uint8_t>(bytes[i + 2]);
    out.push_back(kAlphabet[n >> 18 & 63]);
    out.push_back(kAlphabet[n >> 12 & 63]);
    out.push_back(i + 1 < bytes.size() ? kAlphabet[n >> 6 & 63] : '=');
    out.push_back(i + 2 < bytes.size() ? kAlphabet[n & 63] : '=');
  }
  return out;
}

// A PEM block in the usual layout: 64 base64 characters per line.
std::string EncodePem(std::string_view type, std::string_view bytes) {
  std::string out = "-----BEGIN " + std::string(type) + "-----\n";
  const std::string base64 = Base64(bytes);
  for (size_t i = 0; i < base64.size(); i += 64) {
    out += base64.substr(i, 64) + "\n";
  }
  out += "-----END " + std::string(type) + "-----\n";
  return out;
}

}  // namespace

void FuzzOne(std::string_view input) {
  if (input.empty()) return;
  const std::string_view rest = input.substr(1);
  const std::string text =
      (input[0] & 1) ? EncodePem("CERTIFICATE", rest) : std::string(rest);

  std::string_view cursor = text;
  for (;;) {
    const std::string_view before = cursor;
    std::optional<PemBlock> block = DecodePem(&cursor);
    if (!block) {
      WH_FUZZ_CHECK(cursor == before, "moved without a block");
      break;
    }
    WH_FUZZ_CHECK(
        cursor.size() < before.size() &&
            cursor.data() + cursor.size() == text.data() + text.size(),
        "did not advance through the text");
    const std::string again_text = EncodePem(block->type, block->bytes);
    std::string_view again_cursor = again_text;
    std::optional<PemBlock> again = DecodePem(&again_cursor);
    WH_FUZZ_CHECK(again && again->type == block->type &&
                      again->bytes == block->bytes && again_cursor.empty(),
                  again_text);
  }

  Result<std::string> name = CertCommonName(text);
  if (!name) WH_FUZZ_CHECK(IsOneLine(name.error()), name.error().message());
}

}  // namespace wh::fuzz
