#include "check/cache_lines.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/error.h"

namespace wh::check {
namespace {

// Gives its text `step` bytes per read, then fails when `fail` is set.
class ChunkReader final : public Reader {
 public:
  ChunkReader(std::string text, size_t step, bool fail = false)
      : text_(std::move(text)), step_(step), fail_(fail) {}

  Result<size_t> Read(char* buf, size_t n) override {
    if (at_ == text_.size() && fail_) {
      return Error::Io("read /c: Input/output error");
    }
    const size_t take = std::min({n, step_, text_.size() - at_});
    text_.copy(buf, take, at_);
    at_ += take;
    return take;
  }

 private:
  std::string text_;
  size_t step_;
  bool fail_;
  size_t at_ = 0;
};

// The lines read, "<overlong>" for one passed over.
std::vector<std::string> ReadAll(Reader& source, size_t max) {
  CacheLines lines(source, max);
  std::vector<std::string> out;
  std::string_view line;
  for (;;) {
    Result<CacheLines::Kind> kind = lines.Next(&line);
    if (!kind) {
      out.push_back("<error " + kind.error().message() + ">");
      break;
    }
    if (*kind == CacheLines::kEnd) break;
    out.push_back(*kind == CacheLines::kOverlong ? "<overlong>"
                                                 : std::string(line));
  }
  return out;
}

TEST(CacheLinesTest, SplitsLinesAndPassesOverTheOverlongOnes) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {"empty", "", {}},
      {"line feeds and a last line without one",
       "a;;1\nb;;2\r\nc;;3",
       {"a;;1", "b;;2", "c;;3"}},
      {"blank lines count", "\n\na\n", {"", "", "a"}},
      {"exactly the limit",
       std::string(10, 'x') + "\n",
       {std::string(10, 'x')}},
      {"one byte over, in the middle",
       "a\n" + std::string(11, 'x') + "\nb\n",
       {"a", "<overlong>", "b"}},
      {"far over, at the end without a line feed",
       "a\n" + std::string(100, 'x'),
       {"a", "<overlong>"}},
  };
  for (const Case& c : cases) {
    // Every chunk size gives the same lines.
    for (size_t step : {size_t{1}, size_t{3}, size_t{1} << 20}) {
      ChunkReader source(c.text, step);
      EXPECT_THAT(ReadAll(source, 10), ::testing::ElementsAreArray(c.want))
          << c.name << ", " << step << " bytes per read";
    }
  }
}

TEST(CacheLinesTest, AReadErrorStopsTheReader) {
  ChunkReader source("a\nb", 1, /*fail=*/true);
  EXPECT_THAT(
      ReadAll(source, 10),
      ::testing::ElementsAre("a", "<error read /c: Input/output error>"));
}

}  // namespace
}  // namespace wh::check
