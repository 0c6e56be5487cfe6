#include "cache_file/escape.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/quote.h"

namespace wh::cache_file {
namespace {

// One and a half times the input: enough for PEM text, whose only escapes
// are its newlines (one in 65 bytes), without a second allocation.
size_t ReserveFor(std::string_view text) {
  return text.size() + text.size() / 2;
}

}  // namespace

void AppendServiceEscaped(std::string_view text, std::string* out) {
  // Quoting with the double quote written as a lone backslash is the same
  // as quoting and then deleting every '"': the quoted form holds no other
  // '"' (UTF-8 continuation and lead bytes are never 0x22).
  AppendQuotedBody(text, QuoteMode::kUnicode, DoubleQuote::kDropQuote, out);
}

void AppendCommandEscaped(std::string_view text, std::string* out) {
  // The body of the quoted literal is the literal with its first and last
  // character (the enclosing quotes) cut off.
  AppendQuotedBody(text, QuoteMode::kAscii, DoubleQuote::kEscape, out);
}

std::string ServiceEscape(std::string_view text) {
  std::string out;
  out.reserve(ReserveFor(text) + kEscapeSlack);
  AppendServiceEscaped(text, &out);
  return out;
}

std::string CommandEscape(std::string_view text) {
  std::string out;
  out.reserve(ReserveFor(text) + kEscapeSlack);
  AppendCommandEscaped(text, &out);
  return out;
}

void LineBuffer::Append(std::string_view bytes) {
  if (capacity_ - size_ < bytes.size()) Reserve(bytes.size());
  // A null data() with size 0 is not a valid memcpy source.
  if (!bytes.empty()) {
    std::memcpy(data_.get() + size_, bytes.data(), bytes.size());
  }
  size_ += bytes.size();
}

void LineBuffer::AppendServiceEscaped(std::string_view text) {
  AppendEscaped(text, /*command=*/false);
}

void LineBuffer::AppendCommandEscaped(std::string_view text) {
  AppendEscaped(text, /*command=*/true);
}

void LineBuffer::AppendEscaped(std::string_view text, bool command) {
  const QuoteMode mode = command ? QuoteMode::kAscii : QuoteMode::kUnicode;
  const DoubleQuote quote =
      command ? DoubleQuote::kEscape : DoubleQuote::kDropQuote;
  size_t free = ReserveFor(text) + kEscapeSlack;
  for (;;) {
    if (capacity_ - size_ < free) Reserve(free);
    EscapeProgress step =
        EscapeInto(text, mode, quote, data_.get() + size_, capacity_ - size_);
    text.remove_prefix(step.consumed);
    size_ += step.written;
    if (text.empty()) return;
    free = std::max(ReserveFor(text), kEscapeSlack) + kEscapeSlack;
  }
}

void LineBuffer::DropFront(size_t n) {
  if (n == 0) return;
  std::memmove(data_.get(), data_.get() + n, size_ - n);
  size_ -= n;
}

void LineBuffer::Reserve(size_t free) {
  if (capacity_ - size_ >= free) return;
  size_t capacity = std::max(size_ + free, 2 * capacity_);
  // Not value-initialised: the bytes are written before they are read.
  std::unique_ptr<char[]> data(new char[capacity]);
  if (size_ != 0) std::memcpy(data.get(), data_.get(), size_);
  data_ = std::move(data);
  capacity_ = capacity;
}

}  // namespace wh::cache_file
