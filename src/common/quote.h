// Double-quoted, escaped text: the "%q" of the program's messages and the
// base of the two escapers that turn key and certificate files into SSL cache
// values.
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
// Runs of plain printable ASCII are copied in bulk, so PEM text costs little
// more than a copy.
//
// Thread-safety: pure functions.
#ifndef WARDENHALL_COMMON_QUOTE_H_
#define WARDENHALL_COMMON_QUOTE_H_

#include <string>
#include <string_view>

namespace wh {

enum class QuoteMode {
  kUnicode,  // printable non-ASCII characters are copied as UTF-8
  kAscii,    // every non-ASCII character is escaped
};

// How a double quote in the text is written by AppendQuotedBody.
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

// True for the characters the quoting copies unchanged in kUnicode mode:
// general categories L, M, N, P, S and the ASCII space.
bool IsPrintableRune(char32_t rune);

}  // namespace wh

#endif  // WARDENHALL_COMMON_QUOTE_H_
