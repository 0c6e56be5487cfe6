#include "hostfacts/lower_case.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace wh {

std::string ToLower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    if (bytes[i] < 0x80) {
      char c = static_cast<char>(bytes[i++]);
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a')
                                         : c);
      continue;
    }
    const int32_t start = i;
    UChar32 rune;
    U8_NEXT(bytes, i, length, rune);
    if (rune < 0) {
      out.append(text.substr(start, i - start));
      continue;
    }
    UChar32 lower = u_tolower(rune);
    char buf[U8_MAX_LENGTH];
    int32_t n = 0;
    U8_APPEND_UNSAFE(buf, n, lower);
    out.append(buf, n);
  }
  return out;
}

}  // namespace wh
