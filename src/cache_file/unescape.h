// The inverse of the SSL cache file's two value escapers
// (cache_file/escape.h): turns a value read from a cache line back into the
// text of its key and certificate files.
//
// Both escapers write the same escapes for everything but the double quote,
// so one reader serves both:
//
//   escape                       read as
//   \\ \n \r \t \a \b \f \v      backslash and the control characters
//   \xHH                         the byte 0xHH
//   \uHHHH, \UHHHHHHHH           the code point in UTF-8
//   \"                           a double quote (the command's form)
//   \ before anything else       a double quote (the service's lone
//                                backslash), the next byte read normally
//   any other byte               itself (the service copies printable
//                                non-ASCII text as UTF-8)
//
// The value's separator between two file texts (backslash and "n",
// cache_file/format.h) is read like an escaped line feed, so the value of
// a key and a certificate reads back as the two texts joined by one line
// feed; for PEM files that is exactly a concatenation of their blocks.
//
// Unescape(CommandEscape(t)) == t for every text t, and
// Unescape(ServiceEscape(t)) == t for every text without a double quote.
// The service's form of a double quote cannot always be told apart from an
// escape ("n gives \n), so such a text may read back differently; PEM text
// never holds one.
//
//   std::optional<CacheLine> line = SplitLine(text);
//   std::string files = Unescape(line->value);
//
// Thread-safety: pure function.
#ifndef WARDENHALL_CACHE_FILE_UNESCAPE_H_
#define WARDENHALL_CACHE_FILE_UNESCAPE_H_

#include <string>
#include <string_view>

namespace wh::cache_file {

// Returns `value` with its escapes read as above. Never fails: a backslash
// that starts no complete escape (a short \x, an out-of-range \U) is the
// service's lone backslash.
std::string Unescape(std::string_view value);

}  // namespace wh::cache_file

#endif  // WARDENHALL_CACHE_FILE_UNESCAPE_H_
