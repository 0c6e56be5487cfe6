#include "common/quote.h"

#include <unicode/uchar.h>

#include <cstdint>
#include <cstring>

#include "common/utf8.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define WH_QUOTE_X86 1
#endif

namespace wh {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// What an ASCII byte becomes: the byte itself (length 1) or its escape. The
// text is padded to 8 bytes so that it is copied with one fixed-size store
// whatever its length.
struct AsciiEscape {
  char text[8] = {};
  unsigned char length = 0;
};

struct AsciiEscapeTable {
  AsciiEscape entries[0x80];
};

constexpr AsciiEscapeTable MakeAsciiEscapes(DoubleQuote double_quote) {
  AsciiEscapeTable table{};
  auto set = [&](unsigned char c, const char* text) {
    AsciiEscape& e = table.entries[c];
    e.length = 0;
    while (text[e.length] != '\0') {
      e.text[e.length] = text[e.length];
      ++e.length;
    }
  };
  for (unsigned char c = 0; c < 0x80; ++c) {
    if (c < 0x20) {
      const char hex[] = {'\\', 'x', kHex[c >> 4], kHex[c & 0xf], '\0'};
      set(c, hex);
    } else {
      table.entries[c].text[0] = static_cast<char>(c);
      table.entries[c].length = 1;
    }
  }
  set('\a', "\\a");
  set('\b', "\\b");
  set('\f', "\\f");
  set('\n', "\\n");
  set('\r', "\\r");
  set('\t', "\\t");
  set('\v', "\\v");
  set('"', double_quote == DoubleQuote::kEscape ? "\\\"" : "\\");
  set('\\', "\\\\");
  set(0x7f, "\\u007f");
  return table;
}

constexpr AsciiEscapeTable kEscapeQuote =
    MakeAsciiEscapes(DoubleQuote::kEscape);
constexpr AsciiEscapeTable kDropQuote =
    MakeAsciiEscapes(DoubleQuote::kDropQuote);

const AsciiEscape* TableFor(DoubleQuote double_quote) {
  return double_quote == DoubleQuote::kEscape ? kEscapeQuote.entries
                                              : kDropQuote.entries;
}

// True for the bytes that are copied as they are whatever the mode: printable
// ASCII other than the double quote and the backslash.
constexpr bool IsPlainByte(unsigned char c) {
  return c < 0x80 && kEscapeQuote.entries[c].length == 1;
}

// Writes a backslash, `prefix` and `digits` lower-case hex digits of `value`
// at `dst`; returns the number of bytes written.
size_t PutHex(char* dst, char prefix, uint32_t value, int digits) {
  dst[0] = '\\';
  dst[1] = prefix;
  for (int i = 0; i < digits; ++i) {
    dst[2 + i] = kHex[(value >> ((digits - 1 - i) * 4)) & 0xf];
  }
  return 2 + static_cast<size_t>(digits);
}

// Escapes the one character at *p (REQUIRES: *p < end) to *d and advances
// both. Writes at most 10 bytes.
inline void EscapeChar(const char*& p, const char* end, char*& d,
                       QuoteMode mode, const AsciiEscape* table) {
  unsigned char c = static_cast<unsigned char>(*p);
  if (c < 0x80) {
    const AsciiEscape& escape = table[c];
    std::memcpy(d, escape.text, sizeof(escape.text));
    d += escape.length;
    ++p;
    return;
  }
  char32_t rune = 0;
  size_t width = DecodeUtf8Rune(std::string_view(p, end - p), &rune);
  if (width == 0) {
    d += PutHex(d, 'x', c, 2);
    ++p;
    return;
  }
  if (mode == QuoteMode::kUnicode && IsPrintableRune(rune)) {
    std::memcpy(d, p, width);
    d += width;
  } else if (rune < 0x10000) {
    d += PutHex(d, 'u', rune, 4);
  } else {
    d += PutHex(d, 'U', rune, 8);
  }
  p += width;
}

// All blocks are 32 bytes wide; a mask has bit i set for byte i.
constexpr size_t kBlock = 32;

// The longest escape of one byte is DEL's "\u007f" (6 bytes). A block of
// bytes that all take the longest escape, followed by the overrun of the
// last tail copy (one block), must fit in the slack; so must a block walked
// one character at a time, which may run 3 bytes past its end and writes up
// to 8 bytes past its last escape.
static_assert(kEscapeSlack >= 6 * kBlock + 2 * kBlock);
static_assert(kEscapeSlack >= 6 * (kBlock + 3) + 8 + kBlock);

// Writes the block of ASCII bytes at `p` (its copy is already at `d`) with
// the bytes marked in `special` escaped; returns the end of the output.
// REQUIRES: special != 0, no byte of the block >= 0x80, kBlock readable
// bytes after the block.
//
// Each escape is stored whole and followed by a copy of the rest of the
// block, so that the usual block (one newline) costs two fixed-size copies
// and no loop over bytes; a later escape overwrites the copy made after an
// earlier one.
inline char* EscapeAsciiBlock(const char* p, char* d, uint32_t special,
                              const AsciiEscape* table) {
  size_t extra = 0;
  do {
    unsigned i = static_cast<unsigned>(__builtin_ctz(special));
    special &= special - 1;
    const AsciiEscape& escape = table[static_cast<unsigned char>(p[i])];
    std::memcpy(d + i + extra, escape.text, sizeof(escape.text));
    extra += escape.length - 1u;
    std::memcpy(d + i + 1 + extra, p + i + 1, kBlock);
  } while (special != 0);
  return d + kBlock + extra;
}

// The escaper over one kind of block scanner. `Scan` copies the 32 bytes
// at its source to its destination and returns the mask of bytes that are
// not plain; `High` returns the mask of bytes >= 0x80.
//
// Plain blocks cost one copy. Blocks whose special bytes are all ASCII go
// through EscapeAsciiBlock; a block with a byte >= 0x80 is walked one
// character at a time. Within the last two blocks of the text (where the
// tail copies would read past its end) blocks are only copied up to their
// first special byte.
template <typename Scanner>
inline EscapeProgress EscapeLoop(std::string_view text, QuoteMode mode,
                                 DoubleQuote double_quote, char* dst,
                                 size_t capacity) {
  const AsciiEscape* table = TableFor(double_quote);
  const char* p = text.data();
  const char* const end = p + text.size();
  char* d = dst;
  auto room = [&] { return capacity - static_cast<size_t>(d - dst); };
  auto left = [&] { return static_cast<size_t>(end - p); };

  while (p != end && room() >= kEscapeSlack) {
    if (left() >= 2 * kBlock) {
      uint32_t special = Scanner::Scan(p, d);
      if (special == 0) {
        p += kBlock;
        d += kBlock;
      } else if (Scanner::High(p) == 0) {
        d = EscapeAsciiBlock(p, d, special, table);
        p += kBlock;
      } else {
        const char* block_end = p + kBlock;
        while (p < block_end) EscapeChar(p, end, d, mode, table);
      }
      continue;
    }
    if (left() >= kBlock) {
      uint32_t special = Scanner::Scan(p, d);
      size_t plain =
          special == 0 ? kBlock : static_cast<size_t>(__builtin_ctz(special));
      p += plain;
      d += plain;
      if (p == end) break;
    }
    EscapeChar(p, end, d, mode, table);
  }
  return {static_cast<size_t>(p - text.data()), static_cast<size_t>(d - dst)};
}

struct PortableScanner {
  static uint32_t Scan(const char* p, char* d) {
    std::memcpy(d, p, kBlock);
    uint32_t mask = 0;
    for (unsigned i = 0; i < kBlock; ++i) {
      if (!IsPlainByte(static_cast<unsigned char>(p[i]))) mask |= 1u << i;
    }
    return mask;
  }
  static uint32_t High(const char* p) {
    uint32_t mask = 0;
    for (unsigned i = 0; i < kBlock; ++i) {
      if (static_cast<unsigned char>(p[i]) >= 0x80) mask |= 1u << i;
    }
    return mask;
  }
};

EscapeProgress EscapePortable(std::string_view text, QuoteMode mode,
                              DoubleQuote double_quote, char* dst,
                              size_t capacity) {
  return EscapeLoop<PortableScanner>(text, mode, double_quote, dst, capacity);
}

#if defined(WH_QUOTE_X86) && defined(__SSE2__)
#define WH_QUOTE_SSE2 1

// Plain bytes are 0x20..0x7e except '"' and '\\'. Adding 0x60 maps
// 0x20..0x7e onto the signed bytes -128..-34 and every other byte above
// -34, so one signed compare finds the bytes out of range.
struct Sse2Scanner {
  static uint32_t Special16(__m128i v) {
    __m128i shifted = _mm_add_epi8(v, _mm_set1_epi8(0x60));
    __m128i bad = _mm_or_si128(
        _mm_cmpgt_epi8(shifted, _mm_set1_epi8(-34)),
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                     _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
    return static_cast<uint32_t>(_mm_movemask_epi8(bad));
  }
  static uint32_t Scan(const char* p, char* d) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), b);
    return Special16(a) | Special16(b) << 16;
  }
  static uint32_t High(const char* p) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    return static_cast<uint32_t>(_mm_movemask_epi8(a)) |
           static_cast<uint32_t>(_mm_movemask_epi8(b)) << 16;
  }
};

EscapeProgress EscapeSse2(std::string_view text, QuoteMode mode,
                          DoubleQuote double_quote, char* dst,
                          size_t capacity) {
  return EscapeLoop<Sse2Scanner>(text, mode, double_quote, dst, capacity);
}
#endif

#if defined(WH_QUOTE_X86)
#define WH_QUOTE_AVX2 1
#define WH_TARGET_AVX2 __attribute__((target("avx2")))

struct Avx2Scanner {
  WH_TARGET_AVX2 static uint32_t Scan(const char* p, char* d) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), v);
    __m256i shifted = _mm256_add_epi8(v, _mm256_set1_epi8(0x60));
    __m256i bad = _mm256_or_si256(
        _mm256_cmpgt_epi8(shifted, _mm256_set1_epi8(-34)),
        _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('"')),
                        _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\'))));
    return static_cast<uint32_t>(_mm256_movemask_epi8(bad));
  }
  WH_TARGET_AVX2 static uint32_t High(const char* p) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    return static_cast<uint32_t>(_mm256_movemask_epi8(v));
  }
};

// `flatten` pulls the loop and the scanner into this one AVX2 function, so
// that the shared loop is compiled for AVX2 here and for the base
// instruction set elsewhere.
WH_TARGET_AVX2 __attribute__((flatten)) EscapeProgress EscapeAvx2(
    std::string_view text, QuoteMode mode, DoubleQuote double_quote, char* dst,
    size_t capacity) {
  return EscapeLoop<Avx2Scanner>(text, mode, double_quote, dst, capacity);
}
#endif

using EscapeFn = EscapeProgress (*)(std::string_view, QuoteMode, DoubleQuote,
                                    char*, size_t);

EscapeFn EngineFn(EscapeEngine engine) {
  switch (engine) {
    case EscapeEngine::kPortable:
      return EscapePortable;
    case EscapeEngine::kSse2:
#if defined(WH_QUOTE_SSE2)
      return EscapeSse2;
#else
      return nullptr;
#endif
    case EscapeEngine::kAvx2:
#if defined(WH_QUOTE_AVX2)
      return __builtin_cpu_supports("avx2") ? EscapeAvx2 : nullptr;
#else
      return nullptr;
#endif
  }
  return nullptr;
}

EscapeFn ChooseEngine() {
  for (EscapeEngine engine : {EscapeEngine::kAvx2, EscapeEngine::kSse2}) {
    if (EscapeFn fn = EngineFn(engine)) return fn;
  }
  return EscapePortable;
}

}  // namespace

bool IsPrintableRune(char32_t rune) {
  if (rune == ' ') return true;
  constexpr uint32_t kPrintable = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK |
                                  U_GC_P_MASK | U_GC_S_MASK;
  return (U_GET_GC_MASK(static_cast<UChar32>(rune)) & kPrintable) != 0;
}

bool EscapeEngineSupported(EscapeEngine engine) {
  return EngineFn(engine) != nullptr;
}

EscapeProgress EscapeIntoWith(EscapeEngine engine, std::string_view text,
                              QuoteMode mode, DoubleQuote double_quote,
                              char* dst, size_t capacity) {
  return EngineFn(engine)(text, mode, double_quote, dst, capacity);
}

EscapeProgress EscapeInto(std::string_view text, QuoteMode mode,
                          DoubleQuote double_quote, char* dst,
                          size_t capacity) {
  static const EscapeFn escape = ChooseEngine();
  return escape(text, mode, double_quote, dst, capacity);
}

void AppendQuotedBody(std::string_view text, QuoteMode mode,
                      DoubleQuote double_quote, std::string* out) {
  size_t size = out->size();
  // One and a half times the input holds PEM text (a newline in 65 bytes)
  // in one step; the string doubles when the text needs more.
  size_t want = size + text.size() + text.size() / 2 + kEscapeSlack;
  for (;;) {
    out->resize(want);
    EscapeProgress step =
        EscapeInto(text, mode, double_quote, out->data() + size, want - size);
    text.remove_prefix(step.consumed);
    size += step.written;
    if (text.empty()) break;
    want = 2 * want;
  }
  out->resize(size);
}

std::string Quote(std::string_view text, QuoteMode mode) {
  std::string out;
  out.reserve(text.size() + text.size() / 2 + 2 + kEscapeSlack);
  out.push_back('"');
  AppendQuotedBody(text, mode, DoubleQuote::kEscape, &out);
  out.push_back('"');
  return out;
}

}  // namespace wh
