#include "cache/escape.h"

#include "common/quote.h"

namespace wh {
namespace {

// One and a half times the input: enough for PEM text, whose only escapes
// are its newlines (one in 65 bytes), without a second allocation.
size_t ReserveFor(std::string_view text) {
  return text.size() + text.size() / 2;
}

}  // namespace

void AppendCustomQuote(std::string_view text, std::string* out) {
  // Quoting with the double quote written as a lone backslash is the same
  // as quoting and then deleting every '"': the quoted form holds no other
  // '"' (UTF-8 continuation and lead bytes are never 0x22).
  AppendQuotedBody(text, QuoteMode::kUnicode, DoubleQuote::kDropQuote, out);
}

void AppendCommandQuote(std::string_view text, std::string* out) {
  // The body of the quoted literal is the literal with its first and last
  // character (the enclosing quotes) cut off.
  AppendQuotedBody(text, QuoteMode::kAscii, DoubleQuote::kEscape, out);
}

std::string CustomQuote(std::string_view text) {
  std::string out;
  out.reserve(ReserveFor(text));
  AppendCustomQuote(text, &out);
  return out;
}

std::string customQuote(std::string_view text) {
  std::string out;
  out.reserve(ReserveFor(text));
  AppendCommandQuote(text, &out);
  return out;
}

}  // namespace wh
