// Where a writer of a whole file puts its bytes: the Output interface, a
// string for listings and tests, and a buffered writer into an open file.
//
//   Status st = Replace(fs, path, options, [&](WritableFile& file) {
//     BufferedWriter out(file);
//     Status written = WriteLine("a.example", value, out);
//     Status flushed = out.Flush();
//     return written ? flushed : written;
//   });
//
// Thread-safety: an Output is used by one thread.
#ifndef WARDENHALL_CACHE_FILE_OUTPUT_H_
#define WARDENHALL_CACHE_FILE_OUTPUT_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "common/file_system.h"
#include "common/result.h"

namespace wh::cache_file {

// Where a store writes its content.
class Output {
 public:
  virtual ~Output() = default;
  // Writes all of `data` or returns the error that stopped it.
  virtual Status Write(std::string_view data) = 0;
};

// An Output into a string, for listings and tests.
class StringOutput final : public Output {
 public:
  Status Write(std::string_view data) override {
    text.append(data);
    return OkStatus();
  }
  std::string text;
};

// An Output that collects writes in a buffer of kBufferBytes and hands
// them to a WritableFile in blocks of that size. A write larger than the
// buffer goes to the file directly once the buffer is empty. After the
// first error every later call returns it again.
class BufferedWriter final : public Output {
 public:
  static constexpr size_t kBufferBytes = 64 * 1024;

  // `file` is borrowed and must outlive the writer.
  explicit BufferedWriter(WritableFile& file);
  BufferedWriter(const BufferedWriter&) = delete;
  BufferedWriter& operator=(const BufferedWriter&) = delete;

  Status Write(std::string_view data) override;
  // Writes out what the buffer holds.
  Status Flush();

 private:
  WritableFile& file_;
  std::unique_ptr<char[]> buf_;
  size_t used_ = 0;
  Status error_;
};

}  // namespace wh::cache_file

#endif  // WARDENHALL_CACHE_FILE_OUTPUT_H_
