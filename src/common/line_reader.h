// Line-by-line reading of byte streams.
//
// Every file the program reads line by line goes through LineReader: a line
// ends at a line feed, a carriage return just before the line feed is
// dropped, and a last line without a line feed still counts. A line may hold
// at most kMaxLineBytes bytes before its line feed (so it fits, with the line
// feed, into 64 KiB); a longer line is an error that stops the reader.
//
//   StringReader source(text);
//   LineReader lines(source);
//   std::string line;
//   for (;;) {
//     Result<bool> more = lines.Next(&line);
//     if (!more) return more.error();
//     if (!*more) break;
//     Use(line);
//   }
//
// Thread-safety: a Reader or LineReader is used by one thread at a time.
#ifndef WARDENHALL_COMMON_LINE_READER_H_
#define WARDENHALL_COMMON_LINE_READER_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace wh {

// A source of bytes.
class Reader {
 public:
  virtual ~Reader() = default;

  // Copies up to `n` bytes into `buf` and returns how many were copied;
  // 0 means the end of the data (only when n > 0). Returns an Error when the
  // source fails.
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
};

// A Reader over text that the caller keeps alive for the reader's lifetime.
class StringReader final : public Reader {
 public:
  explicit StringReader(std::string_view data) : data_(data) {}

  Result<size_t> Read(char* buf, size_t n) override;

 private:
  std::string_view data_;
};

// Splits what a Reader gives into lines. Reads in blocks of at least 64 KiB,
// so the underlying Reader sees few calls. Does not own the Reader.
class LineReader {
 public:
  // The longest line accepted, counted without its line feed (a carriage
  // return before the line feed counts).
  static constexpr size_t kMaxLineBytes = 65535;

  explicit LineReader(Reader& source);
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Stores the next line, without its line end, in *line and returns true;
  // returns false at the end of the data. Returns the Reader's error when a
  // read fails, and "line too long: more than 65535 bytes before its line
  // feed" (kind kInvalid) when a line is longer than kMaxLineBytes. After an
  // error the reader is stopped: every later call returns the same error.
  Result<bool> Next(std::string* line);

  // Like Next, but points *line at the line inside the reader's buffer
  // instead of copying it. The view is valid until the next call.
  Result<bool> NextView(std::string_view* line);

 private:
  Status Fill();

  Reader& source_;
  std::unique_ptr<char[]> buf_;
  size_t start_ = 0;    // first byte not yet returned
  size_t end_ = 0;      // end of the bytes read so far
  size_t scanned_ = 0;  // bytes from start_ known to hold no line feed
  bool eof_ = false;
  std::optional<Error> error_;
};

}  // namespace wh

#endif  // WARDENHALL_COMMON_LINE_READER_H_
