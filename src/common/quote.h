// Double-quoted, escaped text: how the program's messages quote a value, and
// the base of the two escapers that turn key and certificate files into SSL
// cache values.
//
// The text is walked one UTF-8 sequence at a time:
//   - a byte that does not start a valid UTF-8 sequence becomes \xHH;
//   - a double quote becomes \" and a backslash \\;
//   - a printable character (Unicode general category L, M, N, P or S, or the
//     ASCII space) is copied; in kAscii mode only U+0020..U+007E are copied;
//   - anything else is escaped: \a \b \f \n \r \t \v, \xHH below U+0020,
//     \uHHHH below U+10000, \UHHHHHHHH above (hex digits in lower case).
// The result never holds a raw control character.
//
// The work is done by EscapeInto, which writes straight into memory the
// caller owns and checks and copies the text 64 bytes at a time (AVX2 where
// the CPU has it, else SSE2, else plain C++; chosen once). A PEM line, 64
// characters and a newline, takes one step, so PEM text costs a small
// multiple of a copy. The std::string forms below are built on it.
//
//   std::unique_ptr<char[]> buf(new char[cap]);
//   while (!text.empty()) {
//     EscapeProgress step = EscapeInto(text, mode, quote, buf.get() + size,
//                                      cap - size);
//     text.remove_prefix(step.consumed);
//     size += step.written;
//     if (!text.empty()) /* grow buf so that cap - size >= kEscapeSlack */;
//   }
//
// Thread-safety: pure functions.
#ifndef WARDENHALL_COMMON_QUOTE_H_
#define WARDENHALL_COMMON_QUOTE_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace wh {

enum class QuoteMode {
  kUnicode,  // printable non-ASCII characters are copied as UTF-8
  kAscii,    // every non-ASCII character is escaped
};

// How a double quote in the text is written.
enum class DoubleQuote {
  kEscape,  // as backslash and double quote, as in a quoted literal
  // As a lone backslash: what is left of the escape once every double-quote
  // character has been removed from a quoted literal.
  kDropQuote,
};

// Returns `text` as a double-quoted literal, e.g. Quote("a\"b\n", kUnicode)
// gives "\"a\\\"b\\n\"".
std::string Quote(std::string_view text, QuoteMode mode);

// Appends the escaped form of `text` to *out, without the enclosing double
// quotes. Reserves room for one and a half times the input first.
void AppendQuotedBody(std::string_view text, QuoteMode mode,
                      DoubleQuote double_quote, std::string* out);

// Free room EscapeInto needs in its output to take a step: one 64-byte
// block of the worst text (six bytes out per byte in) plus the overrun of
// its fixed-size stores.
inline constexpr size_t kEscapeSlack = 512;

struct EscapeProgress {
  size_t consumed;  // bytes of the text escaped, always whole characters
  size_t written;   // bytes of escaped text at the start of the output
};

// Escapes a prefix of `text` into dst[0, capacity) as AppendQuotedBody does
// and returns how much it consumed and wrote. It stops at the end of the
// text or once fewer than kEscapeSlack bytes of the output are free; the
// caller then grows its buffer and calls again with the rest of the text,
// which gives the same bytes as one call on the whole text. Makes progress
// whenever the text is not empty and capacity >= kEscapeSlack.
//
// Bytes of dst between `written` and `capacity` may be overwritten: the
// escaper stores whole blocks and trims afterwards. Nothing outside
// dst[0, capacity) is touched. REQUIRES: dst does not overlap text.
EscapeProgress EscapeInto(std::string_view text, QuoteMode mode,
                          DoubleQuote double_quote, char* dst, size_t capacity);

// The implementations EscapeInto chooses from. Exposed so that tests can run
// each one the CPU supports; code calls EscapeInto.
enum class EscapeEngine {
  kPortable,  // plain C++, any CPU
  kSse2,      // x86-64
  kAvx2,      // x86-64 with AVX2, checked at run time
};

// True when `engine` can run on this machine.
bool EscapeEngineSupported(EscapeEngine engine);

// EscapeInto with the given implementation.
// REQUIRES: EscapeEngineSupported(engine).
EscapeProgress EscapeIntoWith(EscapeEngine engine, std::string_view text,
                              QuoteMode mode, DoubleQuote double_quote,
                              char* dst, size_t capacity);

// True for the characters the quoting copies unchanged in kUnicode mode:
// general categories L, M, N, P, S and the ASCII space.
bool IsPrintableRune(char32_t rune);

}  // namespace wh

#endif  // WARDENHALL_COMMON_QUOTE_H_
