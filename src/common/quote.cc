#include "common/quote.h"

#include <unicode/uchar.h>

#include <algorithm>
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

// Blocks are 64 bytes: a PEM line is 64 characters and a newline. Bit i of
// a block mask stands for byte i of the block.
constexpr size_t kBlock = 64;

// The most a step writes past `d`: a block with up to 64 escapes of at most
// 6 bytes ("\u007f"), each followed by a block copy.
static_assert(kEscapeSlack >= (kBlock - 1) + 5 * kBlock + 1 + kBlock);

// Copies n <= 64 bytes from src to dst with a few fixed-size moves that
// may overlap; reads and writes nothing outside the n bytes.
inline void CopyShort(const char* src, size_t n, char* dst) {
  if (n >= 32) {
    std::memcpy(dst, src, 32);
    std::memcpy(dst + n - 32, src + n - 32, 32);
  } else if (n >= 16) {
    std::memcpy(dst, src, 16);
    std::memcpy(dst + n - 16, src + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(dst, src, 8);
    std::memcpy(dst + n - 8, src + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(dst, src, 4);
    std::memcpy(dst + n - 4, src + n - 4, 4);
  } else if (n != 0) {
    dst[0] = src[0];
    dst[n / 2] = src[n / 2];
    dst[n - 1] = src[n - 1];
  }
}

// The steps of the escaper over one kind of block scanner:
//   Scan(p, d)    copies the block at p to d and returns the mask of its
//                 bytes that are not plain (0 when all are);
//   AnyScan(p, d) copies the block at p to d and returns a value that is
//                 not 0 when some byte of it is not plain;
//   Special(p)    returns the mask of the block's bytes that are not plain;
//   High(p)       returns the mask of the block's bytes >= 0x80;
//   Copy(p, d)    copies the block at p to d;
//   Fill(d)       writes a block of plain bytes at d.
//
// PEM text is mostly lines of 64 plain characters and a newline. They run
// through an inner loop with one check per line (the block and the byte
// after it together) that is told beforehand how many lines fit within the
// bounds, so that it tests neither bound per line. Any other step is
// general: a plain block is kept and the byte after it written with the
// table; in a block with special bytes that are all ASCII, each is escaped
// and followed by a copy of the rest of the block, and the next step starts
// after the last of them; otherwise the step keeps the copy up to the first
// special byte and escapes that one character.
//
// Steps run while p < stop and d <= d_last. REQUIRES: stop + kBlock <=
// readable_end; text ends at `end` (for the decoding of UTF-8).
template <typename Scanner>
inline void EscapeSteps(const Scanner& scanner, const char*& p,
                        const char* stop, const char* readable_end,
                        const char* end, char*& d, const char* d_last,
                        QuoteMode mode, const AsciiEscape* table) {
  constexpr size_t kLineIn = kBlock + 1;   // 64 characters and '\n'
  constexpr size_t kLineOut = kBlock + 2;  // ... and backslash, 'n'
  while (p < stop && d <= d_last) {
    // Line i (from 0) of a run may start while p + i * kLineIn < stop and
    // d + i * kLineOut <= d_last.
    size_t lines = std::min(static_cast<size_t>(stop - p - 1) / kLineIn,
                            static_cast<size_t>(d_last - d) / kLineOut) +
                   1;
    do {
      uint64_t bad = scanner.AnyScan(p, d) |
                     (static_cast<unsigned char>(p[kBlock]) ^ uint64_t{'\n'});
      if (bad != 0) break;
      std::memcpy(d + kBlock, "\\n", 2);
      d += kLineOut;
      p += kLineIn;
    } while (--lines != 0);
    if (lines == 0) continue;

    uint64_t special = scanner.Scan(p, d);
    if (special == 0) {
      unsigned char c = static_cast<unsigned char>(p[kBlock]);
      if (c < 0x80) {
        const AsciiEscape& escape = table[c];
        std::memcpy(d + kBlock, escape.text, sizeof(escape.text));
        d += kBlock + escape.length;
        p += kBlock + 1;
      } else {
        p += kBlock;
        d += kBlock;
      }
      continue;
    }
    if (static_cast<size_t>(readable_end - p) >= 2 * kBlock &&
        scanner.High(p) == 0) {
      unsigned last = 63u - static_cast<unsigned>(__builtin_clzll(special));
      size_t extra = 0;
      do {
        unsigned i = static_cast<unsigned>(__builtin_ctzll(special));
        special &= special - 1;
        const AsciiEscape& escape = table[static_cast<unsigned char>(p[i])];
        std::memcpy(d + i + extra, escape.text, sizeof(escape.text));
        extra += escape.length - 1u;
        scanner.Copy(p + i + 1, d + i + 1 + extra);
      } while (special != 0);
      p += last + 1;
      d += last + 1 + extra;
      continue;
    }
    size_t plain = static_cast<size_t>(__builtin_ctzll(special));
    p += plain;
    d += plain;
    EscapeChar(p, end, d, mode, table);
  }
}

template <typename Scanner>
inline EscapeProgress EscapeLoop(std::string_view text, QuoteMode mode,
                                 DoubleQuote double_quote, char* dst,
                                 size_t capacity) {
  if (capacity < kEscapeSlack) return {0, 0};
  const AsciiEscape* table = TableFor(double_quote);
  const Scanner scanner;
  const char* p = text.data();
  const char* const end = p + text.size();
  char* d = dst;
  const char* const d_last = dst + (capacity - kEscapeSlack);

  if (text.size() > kBlock) {
    EscapeSteps(scanner, p, end - kBlock, end, end, d, d_last, mode, table);
  }
  if (p == end || d > d_last) {
    return {static_cast<size_t>(p - text.data()), static_cast<size_t>(d - dst)};
  }
  if (text.size() >= kBlock) {
    // The rest (at most kBlock bytes) lies within the text's last block:
    // one mask of that block finds its special bytes, and the plain runs
    // between them are copied without reading past the end. It writes at
    // most 6 bytes per byte (plus a table entry's padding), within the
    // slack.
    const char* const last_block = end - kBlock;
    const uint64_t special = scanner.Special(last_block);
    for (;;) {
      uint64_t ahead = special >> static_cast<unsigned>(p - last_block);
      size_t run = ahead == 0 ? static_cast<size_t>(end - p)
                              : static_cast<size_t>(__builtin_ctzll(ahead));
      CopyShort(p, run, d);
      p += run;
      d += run;
      if (p == end) break;
      EscapeChar(p, end, d, mode, table);
      if (p == end) break;
    }
  } else {
    // A text shorter than a block: staged with 2 * kBlock plain bytes after
    // it, which the steps may take one for one past the end and which are
    // then taken off again.
    alignas(32) char stage[4 * kBlock];
    char* const stage_end = stage + kBlock;
    const size_t left = static_cast<size_t>(end - p);
    scanner.Fill(stage_end);
    scanner.Fill(stage_end + kBlock);
    std::memcpy(stage_end - left, p, left);
    const char* const stage_begin = stage_end - left;
    const char* q = stage_begin;
    EscapeSteps(scanner, q, stage_end, stage_end + 2 * kBlock, stage_end, d,
                d_last, mode, table);
    if (q > stage_end) {
      d -= q - stage_end;
      q = stage_end;
    }
    p += q - stage_begin;
  }
  return {static_cast<size_t>(p - text.data()), static_cast<size_t>(d - dst)};
}

struct PortableScanner {
  uint64_t Scan(const char* p, char* d) const {
    std::memcpy(d, p, kBlock);
    return Special(p);
  }
  uint64_t AnyScan(const char* p, char* d) const { return Scan(p, d); }
  uint64_t Special(const char* p) const {
    uint64_t mask = 0;
    for (unsigned i = 0; i < kBlock; ++i) {
      if (!IsPlainByte(static_cast<unsigned char>(p[i]))) {
        mask |= uint64_t{1} << i;
      }
    }
    return mask;
  }
  uint64_t High(const char* p) const {
    uint64_t mask = 0;
    for (unsigned i = 0; i < kBlock; ++i) {
      if (static_cast<unsigned char>(p[i]) >= 0x80) mask |= uint64_t{1} << i;
    }
    return mask;
  }
  void Copy(const char* p, char* d) const { std::memcpy(d, p, kBlock); }
  void Fill(char* d) const { std::memset(d, 'A', kBlock); }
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
  __m128i offset = _mm_set1_epi8(0x60);
  __m128i top = _mm_set1_epi8(-34);
  __m128i quote = _mm_set1_epi8('"');
  __m128i backslash = _mm_set1_epi8('\\');

  static __m128i Load(const char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  static void Store(char* d, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
  }
  uint64_t SpecialBits(__m128i v) const {
    __m128i bad = _mm_or_si128(
        _mm_cmpgt_epi8(_mm_add_epi8(v, offset), top),
        _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    return static_cast<uint32_t>(_mm_movemask_epi8(bad));
  }
  uint64_t Scan(const char* p, char* d) const {
    uint64_t mask = 0;
    for (unsigned i = 0; i < kBlock; i += 16) {
      __m128i v = Load(p + i);
      Store(d + i, v);
      mask |= SpecialBits(v) << i;
    }
    return mask;
  }
  uint64_t AnyScan(const char* p, char* d) const { return Scan(p, d); }
  uint64_t Special(const char* p) const {
    uint64_t mask = 0;
    for (unsigned i = 0; i < kBlock; i += 16) {
      mask |= SpecialBits(Load(p + i)) << i;
    }
    return mask;
  }
  uint64_t High(const char* p) const {
    uint64_t mask = 0;
    for (unsigned i = 0; i < kBlock; i += 16) {
      uint64_t bits = static_cast<uint32_t>(_mm_movemask_epi8(Load(p + i)));
      mask |= bits << i;
    }
    return mask;
  }
  void Copy(const char* p, char* d) const { std::memcpy(d, p, kBlock); }
  void Fill(char* d) const { std::memset(d, 'A', kBlock); }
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

// A byte is special when it is below 0x20 or at least 0x80, that is below
// 0x20 as a signed byte, which a saturating subtraction of 0x20 turns into
// its sign bit; or when it equals the entry of `specials` for its low
// nibble: '"' (0x22), '\\' (0x5c), DEL (0x7f), and 0 elsewhere, which no
// byte with that low nibble equals but NUL, special anyway. Only the sign
// bit of each byte of Special() counts.
struct Avx2Scanner {
  WH_TARGET_AVX2 Avx2Scanner()
      : specials(_mm256_setr_epi8(0, 0, '"', 0, 0, 0, 0, 0, 0, 0, 0, 0, '\\', 0,
                                  0, 0x7f, 0, 0, '"', 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                  '\\', 0, 0, 0x7f)),
        space(_mm256_set1_epi8(0x20)) {}

  WH_TARGET_AVX2 static __m256i Load(const char* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  WH_TARGET_AVX2 static void Store(char* d, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), v);
  }
  WH_TARGET_AVX2 static uint64_t Mask(__m256i lo, __m256i hi) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(lo)) |
           uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(hi))} << 32;
  }
  WH_TARGET_AVX2 __m256i SpecialBytes(__m256i v) const {
    return _mm256_or_si256(
        _mm256_subs_epi8(v, space),
        _mm256_cmpeq_epi8(v, _mm256_shuffle_epi8(specials, v)));
  }
  WH_TARGET_AVX2 uint64_t Scan(const char* p, char* d) const {
    __m256i a = Load(p), b = Load(p + 32);
    Store(d, a);
    Store(d + 32, b);
    __m256i sa = SpecialBytes(a), sb = SpecialBytes(b);
    // One mask of both halves first: most blocks are plain.
    if (_mm256_movemask_epi8(_mm256_or_si256(sa, sb)) == 0) return 0;
    return Mask(sa, sb);
  }
  WH_TARGET_AVX2 uint64_t AnyScan(const char* p, char* d) const {
    __m256i a = Load(p), b = Load(p + 32);
    Store(d, a);
    Store(d + 32, b);
    return static_cast<uint32_t>(_mm256_movemask_epi8(
        _mm256_or_si256(SpecialBytes(a), SpecialBytes(b))));
  }
  WH_TARGET_AVX2 uint64_t Special(const char* p) const {
    return Mask(SpecialBytes(Load(p)), SpecialBytes(Load(p + 32)));
  }
  WH_TARGET_AVX2 uint64_t High(const char* p) const {
    return Mask(Load(p), Load(p + 32));
  }
  WH_TARGET_AVX2 void Copy(const char* p, char* d) const {
    __m256i a = Load(p), b = Load(p + 32);
    Store(d, a);
    Store(d + 32, b);
  }
  WH_TARGET_AVX2 void Fill(char* d) const {
    __m256i plain = _mm256_set1_epi8('A');
    Store(d, plain);
    Store(d + 32, plain);
  }

  __m256i specials;
  __m256i space;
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
  constexpr uint32_t kPrintable =
      U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK;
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
