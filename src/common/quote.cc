#include "common/quote.h"

#include <unicode/uchar.h>

#include <cstdint>
#include <cstring>

#include "common/utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace wh {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// The escaped form of every ASCII byte that is not copied as it is; length
// 0 for the bytes that are. The text is padded to 8 bytes so that it can be
// copied with one fixed-size store.
struct AsciiEscape {
  char text[8] = {};
  unsigned char length = 0;
};

struct AsciiEscapeTable {
  AsciiEscape entries[0x80];
};

constexpr AsciiEscapeTable MakeAsciiEscapes() {
  AsciiEscapeTable table{};
  auto set = [&](unsigned char c, const char* text) {
    AsciiEscape& e = table.entries[c];
    e.length = 0;
    while (text[e.length] != '\0') {
      e.text[e.length] = text[e.length];
      ++e.length;
    }
  };
  for (unsigned char c = 0; c < 0x20; ++c) {
    const char hex[] = {'\\', 'x', kHex[c >> 4], kHex[c & 0xf], '\0'};
    set(c, hex);
  }
  set('\a', "\\a");
  set('\b', "\\b");
  set('\f', "\\f");
  set('\n', "\\n");
  set('\r', "\\r");
  set('\t', "\\t");
  set('\v', "\\v");
  set('"', "\\\"");
  set('\\', "\\\\");
  set(0x7f, "\\u007f");
  return table;
}

constexpr AsciiEscapeTable kAsciiEscapes = MakeAsciiEscapes();

// Writes `prefix` and `digits` lower-case hex digits of `value` at `dst`;
// returns the number of bytes written.
size_t PutHex(char* dst, char prefix, uint32_t value, int digits) {
  dst[0] = '\\';
  dst[1] = prefix;
  for (int i = 0; i < digits; ++i) {
    dst[2 + i] = kHex[(value >> ((digits - 1 - i) * 4)) & 0xf];
  }
  return 2 + static_cast<size_t>(digits);
}

// Output is staged in a local block and handed to the string in large
// appends; after a check that the stage holds less than kStageBytes, one
// step writes at most kSlack bytes.
constexpr size_t kStageBytes = 8192;
constexpr size_t kSlack = 64;

#if defined(__SSE2__)
// Returns a vector with 0xff in each byte of `v` that is not plain printable
// ASCII (0x20..0x7e except '"' and '\\'). Adding 0x60 maps 0x20..0x7e onto
// the signed bytes -128..-34 and every other byte above -34.
inline __m128i NonPlainBytes(__m128i v) {
  __m128i shifted = _mm_add_epi8(v, _mm_set1_epi8(0x60));
  __m128i out_of_range = _mm_cmpgt_epi8(shifted, _mm_set1_epi8(-34));
  return _mm_or_si128(out_of_range,
                      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                   _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
}

inline __m128i Load16(const char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline void Store16(char* dst, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), v);
}

// Copies the 64 bytes at `p` to `dst`; returns true when all are plain.
inline bool CopyPlain64(const char* p, char* dst) {
  __m128i a = Load16(p), b = Load16(p + 16), c = Load16(p + 32),
          d = Load16(p + 48);
  Store16(dst, a);
  Store16(dst + 16, b);
  Store16(dst + 32, c);
  Store16(dst + 48, d);
  __m128i bad = _mm_or_si128(_mm_or_si128(NonPlainBytes(a), NonPlainBytes(b)),
                             _mm_or_si128(NonPlainBytes(c), NonPlainBytes(d)));
  return _mm_movemask_epi8(bad) == 0;
}

// Copies the 16 bytes at `p` to `dst` and returns a mask with bit i set when
// byte i is not plain.
inline unsigned CopyBlock16(const char* p, char* dst) {
  __m128i v = Load16(p);
  Store16(dst, v);
  return static_cast<unsigned>(_mm_movemask_epi8(NonPlainBytes(v)));
}
#else
inline unsigned CopyBlock16(const char* p, char* dst) {
  std::memcpy(dst, p, 16);
  unsigned mask = 0;
  for (unsigned i = 0; i < 16; ++i) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (c >= 0x80 || kAsciiEscapes.entries[c].length != 0) mask |= 1u << i;
  }
  return mask;
}

inline bool CopyPlain64(const char* p, char* dst) {
  unsigned mask = 0;
  for (int i = 0; i < 64; i += 16) mask |= CopyBlock16(p + i, dst + i);
  return mask == 0;
}
#endif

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

  char stage[kStageBytes + kSlack];
  size_t n = 0;
  const char* const end = text.data() + text.size();
  const char* p = text.data();
  while (p < end) {
    if (n >= kStageBytes) {
      out->append(stage, n);
      n = 0;
    }
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x80 && kAsciiEscapes.entries[c].length == 0) {
      // A plain run: whole 64-byte blocks (a PEM line), else a 16-byte
      // block up to its first byte to escape, else one byte near the end.
      if (end - p >= 64 && CopyPlain64(p, stage + n)) {
        p += 64;
        n += 64;
      } else if (end - p >= 16) {
        unsigned mask = CopyBlock16(p, stage + n);
        unsigned plain = mask == 0 ? 16 : __builtin_ctz(mask);
        p += plain;
        n += plain;
      } else {
        stage[n++] = static_cast<char>(c);
        ++p;
      }
      continue;
    }
    if (c < 0x80) {
      if (c == '"' && double_quote == DoubleQuote::kDropQuote) {
        stage[n++] = '\\';
      } else {
        const AsciiEscape& escape = kAsciiEscapes.entries[c];
        std::memcpy(stage + n, escape.text, sizeof(escape.text));
        n += escape.length;
      }
      ++p;
      continue;
    }
    char32_t rune = 0;
    size_t width = DecodeUtf8Rune(std::string_view(p, end - p), &rune);
    if (width == 0) {
      n += PutHex(stage + n, 'x', c, 2);
      ++p;
    } else {
      if (mode == QuoteMode::kUnicode && IsPrintableRune(rune)) {
        std::memcpy(stage + n, p, width);
        n += width;
      } else if (rune < 0x10000) {
        n += PutHex(stage + n, 'u', rune, 4);
      } else {
        n += PutHex(stage + n, 'U', rune, 8);
      }
      p += width;
    }
  }
  out->append(stage, n);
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
