/*
 * Cuts a byte stream into lines inside one fixed buffer. NextView searches the unread bytes for a
 * line feed and calls Fill for more when there is none; Next copies the view it gets. Fill moves
 * the unread bytes to the front, which is why a view lasts only until the next call.
 */
#include "common/line_reader.h"

#include <algorithm>
#include <cstring>

namespace wh {
namespace {

// Twice the longest line, so that after moving a pending partial line to the
// front there is always room for a read of at least 64 KiB.
constexpr size_t kBufferBytes = 2 * (LineReader::kMaxLineBytes + 1);

}  // namespace

Result<size_t> StringReader::Read(char* buf, size_t n) {
  size_t count = std::min(n, data_.size());
  std::memcpy(buf, data_.data(), count);
  data_.remove_prefix(count);
  return count;
}

LineReader::LineReader(Reader& source)
    : source_(source), buf_(new char[kBufferBytes]) {}

Status LineReader::Fill() {
  if (start_ > 0) {
    std::memmove(buf_.get(), buf_.get() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  Result<size_t> got = source_.Read(buf_.get() + end_, kBufferBytes - end_);
  if (!got) return got.error();
  if (*got == 0) {
    eof_ = true;
  } else {
    end_ += *got;
  }
  return OkStatus();
}

Result<bool> LineReader::Next(std::string* line) {
  std::string_view view;
  Result<bool> more = NextView(&view);
  if (more && *more) line->assign(view);
  return more;
}

Result<bool> LineReader::NextView(std::string_view* line) {
  if (error_) return *error_;
  for (;;) {
    const char* begin = buf_.get() + start_;
    size_t pending = end_ - start_;
    const void* lf = nullptr;
    if (scanned_ < pending) {
      lf = std::memchr(begin + scanned_, '\n', pending - scanned_);
    }
    size_t length =
        lf != nullptr ? static_cast<const char*>(lf) - begin : pending;
    // Checked before asking for more data, so at most 65535 bytes are pending when Fill runs and
    // its read size is never 0, which would look like the end of the data.
    if (length > kMaxLineBytes) {
      error_ = Error::Invalid(
          "line too long: more than 65535 bytes before its line feed");
      return *error_;
    }
    if (lf != nullptr || (eof_ && pending > 0)) {
      // Taken before the carriage return is trimmed: "ab\r\n" yields "ab" but consumes 4 bytes.
      size_t consumed = lf != nullptr ? length + 1 : length;
      if (length > 0 && begin[length - 1] == '\r') --length;
      *line = std::string_view(begin, length);
      start_ += consumed;
      scanned_ = 0;
      return true;
    }
    if (eof_) return false;
    // Counted from start_, so it stays right when Fill moves the bytes.
    scanned_ = pending;
    Status filled = Fill();
    if (!filled) {
      error_ = filled.error();
      return *error_;
    }
  }
}

}  // namespace wh
