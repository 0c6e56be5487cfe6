// The two value escapers of the SSL cache file, one for each of its
// writers: the service's rebuild and the maintenance command.
//
// A cache line is "<domain>;;<value>\n" (cache_file/format.h), and a value
// is the text of one or more key and certificate files with every character
// that could break the line escaped. Both escapers walk the text with the
// quoting rule of common/quote.h and differ in two points:
//
//   input                  ServiceEscape (service)   CommandEscape (command)
//   double quote           \ (lone backslash)        \"
//   printable non-ASCII    copied as UTF-8           \u00e9, \U0001f600
//
// Everything else is the same for both: printable ASCII is copied, a
// backslash doubles, newline, carriage return and tab become \n, \r, \t,
// other control bytes \a \b \v \f or \xHH, DEL \u007f, a byte that is not
// valid UTF-8 \xHH, a non-printable non-ASCII character \uHHHH or
// \UHHHHHHHH. A PEM text (ASCII without double quotes) gives the same value
// with both: its newlines become backslash and "n".
//
//   LineBuffer line;                      // reused for every line
//   line.Clear();
//   line.Append("k;;");
//   line.AppendServiceEscaped(key_pem);   // escaped straight into the line
//   file.Append(line.view());
//
// Each escaper reserves one and a half times the input length before it
// starts; the buffer grows when the text needs more.
//
// Thread-safety: the functions are pure; a LineBuffer belongs to one thread.
#ifndef WARDENHALL_CACHE_FILE_ESCAPE_H_
#define WARDENHALL_CACHE_FILE_ESCAPE_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace wh::cache_file {

// The service's escaper: the quoting rule in full Unicode mode with every
// double-quote character then removed (the enclosing quotes, and the quote
// of each escaped double quote, whose backslash stays behind alone).
std::string ServiceEscape(std::string_view text);

// The maintenance command's escaper: the quoting rule in ASCII-only mode
// without the enclosing quotes.
std::string CommandEscape(std::string_view text);

// Append `text` escaped as by ServiceEscape or CommandEscape to *out,
// keeping what *out already holds.
void AppendServiceEscaped(std::string_view text, std::string* out);
void AppendCommandEscaped(std::string_view text, std::string* out);

// A growable byte buffer that one cache line is put together in. Unlike a
// std::string it never fills new room with zeros before the escaper writes
// over it, and it keeps its memory across Clear(), so that a rebuild
// allocates only for its longest line.
class LineBuffer {
 public:
  LineBuffer() = default;
  LineBuffer(const LineBuffer&) = delete;
  LineBuffer& operator=(const LineBuffer&) = delete;

  // Empties the buffer and keeps its memory.
  void Clear() { size_ = 0; }
  // Removes the first `n` bytes, keeping the rest in order and the memory.
  // REQUIRES: n <= size().
  void DropFront(size_t n);
  // Makes room for at least `free` more bytes without a later reallocation,
  // at least doubling the memory held when it has to grow.
  void Reserve(size_t free);

  void Append(std::string_view bytes);
  // Append `text` escaped as by ServiceEscape or CommandEscape.
  void AppendServiceEscaped(std::string_view text);
  void AppendCommandEscaped(std::string_view text);

  // The bytes appended since the last Clear(); valid until the next
  // non-const call.
  std::string_view view() const { return {data_.get(), size_}; }
  size_t size() const { return size_; }

 private:
  void AppendEscaped(std::string_view text, bool command);
  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace wh::cache_file

#endif  // WARDENHALL_CACHE_FILE_ESCAPE_H_
