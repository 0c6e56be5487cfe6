/*
 * Gathers small writes into full blocks for the file and keeps the first failed append in error_,
 * which stops further output. The last partial block stays in memory until Flush is called.
 */
#include "cache_file/output.h"

#include <algorithm>
#include <cstring>

namespace wh::cache_file {

BufferedWriter::BufferedWriter(WritableFile& file)
    : file_(file), buf_(new char[kBufferBytes]) {}

Status BufferedWriter::Write(std::string_view data) {
  if (!error_) return error_;
  while (!data.empty()) {
    // Only with nothing buffered, or these bytes would overtake earlier ones.
    if (used_ == 0 && data.size() >= kBufferBytes) {
      error_ = file_.Append(data);
      return error_;
    }
    size_t n = std::min(data.size(), kBufferBytes - used_);
    std::memcpy(buf_.get() + used_, data.data(), n);
    used_ += n;
    data.remove_prefix(n);
    if (used_ == kBufferBytes) {
      if (Status flushed = Flush(); !flushed) return flushed;
    }
  }
  return OkStatus();
}

Status BufferedWriter::Flush() {
  if (!error_) return error_;
  if (used_ == 0) return OkStatus();
  error_ = file_.Append(std::string_view(buf_.get(), used_));
  if (error_) used_ = 0;
  return error_;
}

}  // namespace wh::cache_file
