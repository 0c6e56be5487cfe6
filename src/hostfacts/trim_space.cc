/*
 * Trims by decoding UTF-8 runes inward from both ends and returns a view into the caller's text,
 * so nothing is copied.
 */
#include "hostfacts/trim_space.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace wh {
namespace {

bool IsSpaceRune(UChar32 rune) {
  switch (rune) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
      return true;
    default:
      return rune > 0xFF && u_isUWhiteSpace(rune);
  }
}

}  // namespace

std::string_view TrimSpace(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  int32_t begin = 0;
  int32_t end = static_cast<int32_t>(text.size());
  while (begin < end) {
    int32_t next = begin;
    UChar32 rune;
    // Ill-formed bytes yield a negative rune, which IsSpaceRune refuses, so trimming stops there.
    U8_NEXT(bytes, next, end, rune);
    if (!IsSpaceRune(rune)) break;
    begin = next;
  }
  // For text of blanks alone, `begin` has already reached `end` and the result is empty.
  while (end > begin) {
    int32_t prev = end;
    UChar32 rune;
    U8_PREV(bytes, begin, prev, rune);
    if (!IsSpaceRune(rune)) break;
    end = prev;
  }
  return text.substr(begin, end - begin);
}

}  // namespace wh
