// The SSL cache's lines for the check, read as a stream. Unlike the
// program's other line reader (common/line_reader.h), which stops at a line
// longer than 64 KiB, this one passes over a line it cannot hold and goes
// on: an entry the service wrote from large files (a chain file that is a
// whole CA bundle) is still checked, and one line that is too long even
// for this reader costs that line only, never the rest of the cache.
//
// A line ends at a line feed; a carriage return just before it is dropped;
// a last line without a line feed counts. A line may hold up to
// kMaxLineBytes bytes; a longer one is read past and reported as kOverlong.
//
//   CacheLines lines(file);
//   std::string_view line;
//   for (;;) {
//     Result<CacheLines::Kind> kind = lines.Next(&line);
//     if (!kind) return kind.error();
//     if (*kind == CacheLines::kEnd) break;
//     if (*kind == CacheLines::kOverlong) { ++skipped; continue; }
//     Check(line);
//   }
//
// Thread-safety: one thread at a time.
#ifndef WARDENHALL_CHECK_CACHE_LINES_H_
#define WARDENHALL_CHECK_CACHE_LINES_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "common/line_reader.h"
#include "common/result.h"

namespace wh::check {

class CacheLines {
 public:
  // Four files of the largest size the service reads (1 MiB each), escaped,
  // fit with room to spare.
  static constexpr size_t kMaxLineBytes = size_t{8} << 20;

  enum Kind { kLine, kOverlong, kEnd };

  // Does not own `source`. `max_line_bytes` is for tests.
  explicit CacheLines(Reader& source, size_t max_line_bytes = kMaxLineBytes);
  CacheLines(const CacheLines&) = delete;
  CacheLines& operator=(const CacheLines&) = delete;

  // kLine with *line pointing at the next line (valid until the next call),
  // kOverlong for a line longer than the limit (passed over, *line empty),
  // kEnd at the end of the data. The source's read error stops the reader.
  Result<Kind> Next(std::string_view* line);

 private:
  // Reads one more block after the data held; false at the end.
  Result<bool> Fill();

  Reader& source_;
  const size_t max_line_bytes_;
  std::string buffer_;
  size_t start_ = 0;    // where the next line begins in buffer_
  size_t scanned_ = 0;  // bytes from start_ on known to hold no line feed
  bool end_ = false;
};

}  // namespace wh::check

#endif  // WARDENHALL_CHECK_CACHE_LINES_H_
