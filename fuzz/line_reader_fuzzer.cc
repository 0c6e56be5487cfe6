// The line reader, over a source that hands out the bytes in chunks of a
// chosen size and may fail part-way.
//
// The input's first three bytes choose the source: bit 0 of the first byte
// turns on expansion (the rest is read as records of a byte and a 16-bit
// little-endian count, so that lines near the 64 KiB limit are cheap to
// reach), the second byte the chunk size, the third where the source fails
// (0: never).
//
// Property: the reader gives exactly the lines of a plain reference split
// (at each line feed, one carriage return before it dropped, a last line
// without line feed kept), so no line is ever longer than the limit or holds
// a line feed; a line longer than the limit gives the documented error, a
// failing source its own error, after the complete lines before it; after
// an error every call returns the same error.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/line_reader.h"
#include "fuzz_check.h"

namespace wh::fuzz {
namespace {

constexpr size_t kMaxExpandedBytes = size_t{1} << 18;
const Error kSourceError = Error::Io("read fuzz: Input/output error");
const Error kTooLong =
    Error::Invalid("line too long: more than 65535 bytes before its line feed");

// Gives `data` at most `chunk` bytes per call, then fails at `fail_at` when
// that is set.
class ChunkReader final : public Reader {
 public:
  ChunkReader(std::string_view data, size_t chunk,
              std::optional<size_t> fail_at)
      : data_(data), chunk_(chunk), fail_at_(fail_at) {}

  Result<size_t> Read(char* buf, size_t n) override {
    if (fail_at_ && offset_ == *fail_at_) return kSourceError;
    size_t end = fail_at_ ? *fail_at_ : data_.size();
    size_t count = std::min({n, chunk_, end - offset_});
    std::copy_n(data_.data() + offset_, count, buf);
    offset_ += count;
    return count;
  }

 private:
  std::string_view data_;
  size_t chunk_;
  std::optional<size_t> fail_at_;
  size_t offset_ = 0;
};

struct Expected {
  std::vector<std::string> lines;
  std::optional<Error> error;
};

// The reference split of the first `readable` bytes of `text`; `fails`
// tells that the source fails after them.
Expected ReferenceLines(std::string_view text, bool fails) {
  Expected expected;
  for (;;) {
    size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (line.size() > LineReader::kMaxLineBytes) {
      expected.error = kTooLong;
      return expected;
    }
    if (lf == std::string_view::npos) {
      if (fails) {
        expected.error = kSourceError;
      } else if (!line.empty()) {
        if (line.back() == '\r') line.remove_suffix(1);
        expected.lines.emplace_back(line);
      }
      return expected;
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    expected.lines.emplace_back(line);
    text.remove_prefix(lf + 1);
  }
}

std::string Expand(std::string_view records) {
  std::string text;
  while (records.size() >= 3 && text.size() < kMaxExpandedBytes) {
    size_t count = static_cast<uint8_t>(records[1]) |
                   static_cast<size_t>(static_cast<uint8_t>(records[2])) << 8;
    text.append(std::min(count, kMaxExpandedBytes - text.size()), records[0]);
    records.remove_prefix(3);
  }
  return text;
}

}  // namespace

void FuzzOne(std::string_view input) {
  if (input.size() < 3) return;
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(input[i]); };
  const std::string text =
      (byte(0) & 1) ? Expand(input.substr(3)) : std::string(input.substr(3));
  // 1..255 bytes per read, or no limit but the reader's own.
  const size_t chunk = byte(1) == 0 ? text.size() + 1 : byte(1);
  std::optional<size_t> fail_at;
  if (byte(2) != 0) fail_at = text.size() * (byte(2) - 1) / 254;

  ChunkReader source(text, chunk, fail_at);
  LineReader reader(source);
  const Expected expected = ReferenceLines(
      std::string_view(text).substr(0, fail_at.value_or(text.size())),
      fail_at.has_value());

  std::string line;
  for (size_t i = 0;; ++i) {
    Result<bool> more = reader.Next(&line);
    if (!more) {
      WH_FUZZ_CHECK(i == expected.lines.size(), "error too early or late");
      WH_FUZZ_CHECK(expected.error && more.error() == *expected.error,
                    more.error().message());
      Result<bool> again = reader.Next(&line);
      WH_FUZZ_CHECK(!again && again.error() == more.error(),
                    "error not repeated");
      break;
    }
    if (!*more) {
      WH_FUZZ_CHECK(i == expected.lines.size() && !expected.error,
                    "ended early or without the expected error");
      break;
    }
    WH_FUZZ_CHECK(line.size() <= LineReader::kMaxLineBytes, "line too long");
    WH_FUZZ_CHECK(line.find('\n') == std::string::npos, "line feed in line");
    WH_FUZZ_CHECK(i < expected.lines.size() && line == expected.lines[i],
                  "line differs from the reference split");
  }
}

}  // namespace wh::fuzz
