/*
 * Checks how LineReader cuts a byte stream into lines, whatever the size of the pieces it arrives
 * in. ChunkedReader plays the source, limiting each read and counting the calls, and ReadAll
 * drains it through a LineReader into a ReadOutcome that holds the lines and any error. The tests
 * cover line endings, the length limit, lines that span refills, the number of reads and errors of
 * the source.
 */
#include "common/line_reader.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace wh {
namespace {

// Hands out its data in pieces of at most `chunk` bytes, then optionally
// fails instead of reporting the end.
class ChunkedReader : public Reader {
 public:
  ChunkedReader(std::string data, size_t chunk, bool fail_at_end = false)
      : data_(std::move(data)), chunk_(chunk), fail_at_end_(fail_at_end) {}

  Result<size_t> Read(char* buf, size_t n) override {
    ++calls_;
    // The failure comes only after all data has been handed out. Without it, the same state falls
    // through to a count of 0, which means the end.
    if (pos_ == data_.size() && fail_at_end_) {
      return Error::Io("read /x: Input/output error");
    }
    // pos_ never passes the size of data_, so the subtraction cannot wrap.
    size_t count = std::min({n, chunk_, data_.size() - pos_});
    data_.copy(buf, count, pos_);
    pos_ += count;
    return count;
  }

  int calls() const { return calls_; }

 private:
  std::string data_;
  size_t chunk_;
  bool fail_at_end_;
  size_t pos_ = 0;
  int calls_ = 0;
};

struct ReadOutcome {
  std::vector<std::string> lines;
  std::string error;  // empty when the end was reached
};

// Lines read before an error stay in the outcome, so a test can check both.
ReadOutcome ReadAll(Reader& reader) {
  LineReader lines(reader);
  ReadOutcome outcome;
  std::string line;
  for (;;) {
    Result<bool> more = lines.Next(&line);
    if (!more) {
      outcome.error = more.error().message();
      return outcome;
    }
    if (!*more) return outcome;
    outcome.lines.push_back(line);
  }
}

TEST(LineReaderTest, SplitsLines) {
  const std::string max(LineReader::kMaxLineBytes, 'x');
  const std::string too_long =
      "line too long: more than 65535 bytes before its line feed";
  // A carriage return counts towards the limit even when it is dropped: 65534 bytes plus "\r" fit,
  // 65535 plus "\r" do not.
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> lines;
    std::string error;
  } cases[] = {
      {"empty", "", {}, ""},
      {"one newline", "\n", {""}, ""},
      {"last line without newline", "a\nb", {"a", "b"}, ""},
      {"crlf", "a\r\nb\r\n", {"a", "b"}, ""},
      {"cr inside line kept", "a\rb\n", {"a\rb"}, ""},
      {"lone cr at end dropped", "a\r", {"a"}, ""},
      {"blank lines", "\n\nx\n", {"", "", "x"}, ""},
      {"longest line", max + "\nz", {max, "z"}, ""},
      {"longest last line without newline", max, {max}, ""},
      {"longest line with crlf", max.substr(1) + "\r\n", {max.substr(1)}, ""},
      {"one byte too long", "ok\n" + max + "x\nz\n", {"ok"}, too_long},
      {"too long with crlf", max + "\r\n", {}, too_long},
      {"too long without newline", max + "x", {}, too_long},
  };
  for (const Case& c : cases) {
    // The large chunk delivers each input in one read; 7 bytes at a time forces long lines to be
    // pieced together.
    for (size_t chunk : {size_t{1} << 20, size_t{7}}) {
      ChunkedReader reader(c.input, chunk);
      ReadOutcome got = ReadAll(reader);
      EXPECT_EQ(got.lines, c.lines) << c.name << ", chunk " << chunk;
      EXPECT_EQ(got.error, c.error) << c.name << ", chunk " << chunk;
    }
  }
}

TEST(LineReaderTest, LinesAcrossManyRefills) {
  std::string input;
  std::vector<std::string> want;
  for (int i = 0; i < 20000; ++i) {
    // Lengths run from 0 to 300 and the letter changes per line, so a lost or repeated piece shows
    // up.
    want.push_back(std::string(i % 301, static_cast<char>('a' + i % 26)));
    input += want.back() + (i % 3 == 0 ? "\r\n" : "\n");
  }
  ChunkedReader reader(input, 4093);
  ReadOutcome got = ReadAll(reader);
  EXPECT_EQ(got.error, "");
  EXPECT_EQ(got.lines, want);
}

TEST(LineReaderTest, ReadsInLargeBlocks) {
  std::string input;
  for (int i = 0; i < 100000; ++i) input += "0123456789\n";  // 1.1 MB
  ChunkedReader reader(input, size_t{1} << 30);
  ReadOutcome got = ReadAll(reader);
  EXPECT_EQ(got.lines.size(), 100000u);
  // The source would give everything at once, so the count depends on the reader's own requests:
  // 1100000 bytes in 20 calls is at least 55000 a call on average.
  EXPECT_LE(reader.calls(), 20);
}

TEST(LineReaderTest, ReadErrorIsReturnedAndSticks) {
  ChunkedReader reader("a\nb", 100, /*fail_at_end=*/true);
  LineReader lines(reader);
  std::string line;
  Result<bool> first = lines.Next(&line);
  ASSERT_TRUE(first);
  EXPECT_EQ(line, "a");
  // The unfinished "b" is not returned as a last line, because the source failed instead of
  // ending.
  for (int i = 0; i < 2; ++i) {
    Result<bool> next = lines.Next(&line);
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error().message(), "read /x: Input/output error");
  }
}

}  // namespace
}  // namespace wh
