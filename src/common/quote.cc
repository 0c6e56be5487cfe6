#include "common/quote.h"

#include <unicode/uchar.h>

#include <cstdint>

#include "common/utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace wh {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// True for the bytes copied as they are in both modes.
constexpr bool IsPlainAscii(unsigned char c) {
  return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
}

// Returns the length of the run of plain ASCII bytes at the start of
// [p, end).
size_t PlainRunLength(const char* p, const char* end) {
  const char* start = p;
#if defined(__SSE2__)
  const __m128i below = _mm_set1_epi8(0x20);
  const __m128i del = _mm_set1_epi8(0x7f);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed compares: bytes >= 0x80 are negative, so "< 0x20" catches them
    // along with the control characters.
    __m128i bad = _mm_or_si128(
        _mm_or_si128(_mm_cmplt_epi8(v, below), _mm_cmpeq_epi8(v, del)),
        _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    int mask = _mm_movemask_epi8(bad);
    if (mask != 0) return (p - start) + __builtin_ctz(mask);
    p += 16;
  }
#endif
  while (p < end && IsPlainAscii(static_cast<unsigned char>(*p))) ++p;
  return p - start;
}

void AppendHex(std::string* out, const char* prefix, uint32_t value,
               int digits) {
  out->append(prefix);
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out->push_back(kHex[(value >> shift) & 0xf]);
  }
}

void AppendEscapedRune(std::string* out, char32_t rune) {
  switch (rune) {
    case '\a': out->append("\\a"); return;
    case '\b': out->append("\\b"); return;
    case '\f': out->append("\\f"); return;
    case '\n': out->append("\\n"); return;
    case '\r': out->append("\\r"); return;
    case '\t': out->append("\\t"); return;
    case '\v': out->append("\\v"); return;
    default: break;
  }
  if (rune < 0x20) {
    AppendHex(out, "\\x", rune, 2);
  } else if (rune < 0x10000) {
    AppendHex(out, "\\u", rune, 4);
  } else {
    AppendHex(out, "\\U", rune, 8);
  }
}

}  // namespace

bool IsPrintableRune(char32_t rune) {
  if (rune == ' ') return true;
  constexpr uint32_t kPrintable = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK |
                                  U_GC_P_MASK | U_GC_S_MASK;
  return (U_GET_GC_MASK(static_cast<UChar32>(rune)) & kPrintable) != 0;
}

void AppendQuotedBody(std::string_view text, QuoteMode mode,
                      DoubleQuote double_quote, std::string* out) {
  size_t wanted = out->size() + text.size() + text.size() / 2;
  if (out->capacity() < wanted) out->reserve(wanted);

  const char* const end = text.data() + text.size();
  const char* p = text.data();
  while (p < end) {
    size_t run = PlainRunLength(p, end);
    if (run > 0) {
      out->append(p, run);
      p += run;
      if (p == end) break;
    }
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"') {
      out->append(double_quote == DoubleQuote::kEscape ? "\\\"" : "\\");
      ++p;
      continue;
    }
    if (c == '\\') {
      out->append("\\\\");
      ++p;
      continue;
    }
    char32_t rune = 0;
    size_t width = DecodeUtf8Rune(std::string_view(p, end - p), &rune);
    if (width == 0) {
      AppendHex(out, "\\x", c, 2);
      ++p;
      continue;
    }
    if (rune >= 0x80 && mode == QuoteMode::kUnicode && IsPrintableRune(rune)) {
      out->append(p, width);
    } else {
      AppendEscapedRune(out, rune);
    }
    p += width;
  }
}

std::string Quote(std::string_view text, QuoteMode mode) {
  std::string out;
  out.reserve(text.size() + text.size() / 2 + 2);
  out.push_back('"');
  AppendQuotedBody(text, mode, DoubleQuote::kEscape, &out);
  out.push_back('"');
  return out;
}

}  // namespace wh
