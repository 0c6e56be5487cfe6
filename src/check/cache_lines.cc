/*
 * Cuts a byte stream into lines while holding little more than one line of it. Next searches
 * buffer_ for a line feed and calls Fill for another block when there is none. The views it hands
 * out point into buffer_, which the following call may shift or regrow.
 */
#include "check/cache_lines.h"

#include <cstring>

namespace wh::check {
namespace {

constexpr size_t kBlockBytes = 64 << 10;

}  // namespace

CacheLines::CacheLines(Reader& source, size_t max_line_bytes)
    : source_(source), max_line_bytes_(max_line_bytes) {}

Result<bool> CacheLines::Fill() {
  if (end_) return false;
  // Keep only the line begun; what came before it has been handed out.
  if (start_ > 0) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  const size_t held = buffer_.size();
  buffer_.resize(held + kBlockBytes);
  Result<size_t> got = source_.Read(buffer_.data() + held, kBlockBytes);
  if (!got) {
    // Takes back the room added for the block, so its filler bytes never pass for data.
    buffer_.resize(held);
    return got.error();
  }
  buffer_.resize(held + *got);
  if (*got == 0) end_ = true;
  return *got > 0;
}

Result<CacheLines::Kind> CacheLines::Next(std::string_view* line) {
  *line = {};
  bool overlong = false;
  for (;;) {
    // Resumes after the bytes already searched, so a line spread over many blocks is not rescanned
    // after each read.
    const size_t from = start_ + scanned_;
    const void* feed =
        from < buffer_.size()
            ? std::memchr(buffer_.data() + from, '\n', buffer_.size() - from)
            : nullptr;
    if (feed != nullptr) {
      const size_t end = static_cast<const char*>(feed) - buffer_.data();
      const size_t begin = start_;
      start_ = end + 1;
      scanned_ = 0;
      // The limit counts a carriage return too: with a limit of 8, eight characters followed by
      // "\r\n" are overlong.
      if (overlong || end - begin > max_line_bytes_) return kOverlong;
      size_t stop = end;
      if (stop > begin && buffer_[stop - 1] == '\r') --stop;
      *line = std::string_view(buffer_).substr(begin, stop - begin);
      return kLine;
    }
    scanned_ = buffer_.size() - start_;
    // Checked before each Fill, so the buffer holds at most the limit plus one block.
    if (scanned_ > max_line_bytes_) {
      // Too long to hold: drop what is held and read on to its end.
      overlong = true;
      buffer_.clear();
      start_ = 0;
      scanned_ = 0;
    }
    Result<bool> more = Fill();
    if (!more) return more.error();
    if (!*more) {
      if (overlong || buffer_.size() - start_ > max_line_bytes_) {
        // Marks everything as consumed, so the next call returns kEnd.
        start_ = buffer_.size();
        scanned_ = 0;
        return kOverlong;
      }
      if (start_ == buffer_.size()) return kEnd;
      // The last line, without a line feed.
      const size_t begin = start_;
      size_t stop = buffer_.size();
      start_ = stop;
      scanned_ = 0;
      if (stop > begin && buffer_[stop - 1] == '\r') --stop;
      *line = std::string_view(buffer_).substr(begin, stop - begin);
      return kLine;
    }
  }
}

}  // namespace wh::check
