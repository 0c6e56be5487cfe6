#include "common/utf8.h"

namespace wh {

size_t DecodeUtf8Rune(std::string_view s, char32_t* rune) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  auto cont = [&](size_t i, unsigned char lo, unsigned char hi) {
    return i < s.size() && byte(i) >= lo && byte(i) <= hi;
  };
  unsigned char b0 = byte(0);
  if (b0 < 0x80) {
    *rune = b0;
    return 1;
  }
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    if (!cont(1, 0x80, 0xbf)) return 0;
    *rune = (char32_t{b0} & 0x1f) << 6 | (byte(1) & 0x3f);
    return 2;
  }
  if (b0 >= 0xe0 && b0 <= 0xef) {
    // E0 needs A0.. (no overlong form), ED stops at 9F (no surrogates).
    unsigned char lo = b0 == 0xe0 ? 0xa0 : 0x80;
    unsigned char hi = b0 == 0xed ? 0x9f : 0xbf;
    if (!cont(1, lo, hi) || !cont(2, 0x80, 0xbf)) return 0;
    *rune = (char32_t{b0} & 0x0f) << 12 | (char32_t{byte(1)} & 0x3f) << 6 |
            (byte(2) & 0x3f);
    return 3;
  }
  if (b0 >= 0xf0 && b0 <= 0xf4) {
    // F0 needs 90.. (no overlong form), F4 stops at 8F (max U+10FFFF).
    unsigned char lo = b0 == 0xf0 ? 0x90 : 0x80;
    unsigned char hi = b0 == 0xf4 ? 0x8f : 0xbf;
    if (!cont(1, lo, hi) || !cont(2, 0x80, 0xbf) || !cont(3, 0x80, 0xbf)) {
      return 0;
    }
    *rune = (char32_t{b0} & 0x07) << 18 | (char32_t{byte(1)} & 0x3f) << 12 |
            (char32_t{byte(2)} & 0x3f) << 6 | (byte(3) & 0x3f);
    return 4;
  }
  return 0;
}

}  // namespace wh
