// The IP address validator of the default destinations, against the C
// library's inet_pton.
//
// Properties: a text inet_pton accepts (IPv4 or IPv6) is valid; a valid
// text, with the leading zeros of each number taken off (which the
// validator allows and inet_pton does not), is accepted by inet_pton; a
// text holding a NUL byte is never valid.
#include <arpa/inet.h>

#include <cctype>
#include <string>
#include <string_view>

#include "cli/ip_address.h"
#include "fuzz_check.h"

namespace wh::fuzz {
namespace {

bool PtonAccepts(const std::string& text) {
  unsigned char address[16];
  return inet_pton(AF_INET, text.c_str(), address) == 1 ||
         inet_pton(AF_INET6, text.c_str(), address) == 1;
}

// "010.0.0.001" -> "10.0.0.1", "::00ff:0" -> "::ff:0".
std::string WithoutLeadingZeros(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) {
      out.push_back(text[i++]);
      continue;
    }
    size_t end = i;
    while (end < text.size() &&
           std::isxdigit(static_cast<unsigned char>(text[end]))) {
      ++end;
    }
    while (i + 1 < end && text[i] == '0') ++i;
    out.append(text.substr(i, end - i));
    i = end;
  }
  return out;
}

}  // namespace

void FuzzOne(std::string_view text) {
  const bool valid = cli::IsValidIpAddress(text);
  if (text.find('\0') != std::string_view::npos) {
    WH_FUZZ_CHECK(!valid, "valid with a NUL byte");
    return;
  }
  const std::string c_text(text);
  if (PtonAccepts(c_text)) WH_FUZZ_CHECK(valid, "inet_pton accepts, not valid");
  if (valid) {
    const std::string plain = WithoutLeadingZeros(text);
    WH_FUZZ_CHECK(PtonAccepts(plain), "valid, inet_pton refuses " + plain);
  }
}

}  // namespace wh::fuzz
