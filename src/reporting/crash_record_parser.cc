/*
 * Parses a crash record in a single forward pass over the text. Parse drives it: Next moves line_
 * to the next whole line and leaves the remainder in rest_, then Key tests how that line starts
 * and puts its value in rest_of_line_. Fields must come in a fixed order, and the first line that
 * does not fit ends the parse with an error from Fail, which adds the line number. The views point
 * into the caller's text, which must outlive the parse, while the returned record holds its own
 * strings.
 */
#include "reporting/crash_record_parser.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <string>
#include <utility>

namespace wh::reporting {
namespace {

// Splits off the next space-separated word of `rest`.
std::string_view Word(std::string_view& rest) {
  // With no space left, the whole of `rest` is the word and `rest` becomes empty. Two spaces in a
  // row give an empty word, which the callers' checks refuse.
  size_t space = rest.find(' ');
  std::string_view word = rest.substr(0, space);
  rest = space == std::string_view::npos ? std::string_view()
                                         : rest.substr(space + 1);
  return word;
}

// The whole text must be the number: "12x" stops from_chars at the "x", so ptr falls short of end,
// and an overflow shows in ec.
template <typename T>
bool ParseNumber(std::string_view text, T& value, int base = 10) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
  return ec == std::errc() && ptr == end;
}

bool ParseHex(std::string_view text, uintptr_t& value) {
  if (text.size() < 3 || text.substr(0, 2) != "0x") return false;
  // from_chars takes no sign for unsigned types, so "0x-1" fails too.
  return ParseNumber(text.substr(2), value, 16);
}

// True for an empty text, so the caller tests for that first. Uppercase digits are refused.
bool IsHexDigits(std::string_view text) {
  return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Reads the record line by line; each method checks one kind of line.
class RecordParser {
 public:
  explicit RecordParser(std::string_view text) : rest_(text) {}

  Result<CrashRecord> Parse() {
    CrashRecord record;
    if (!Next() || line_ != kCrashRecordHeader) {
      return Fail(fmt::format("want \"{}\"", kCrashRecordHeader));
    }
    int64_t signal = 0;
    int64_t code = 0;
    if (Status st = IntField("signal", signal); !st) return st.error();
    if (Status st = IntField("code", code); !st) return st.error();
    // Checked while still 64 bits wide, as the casts below would alter a large value: signal
    // 4294967307 would turn into 11.
    if (signal <= 0 || signal >= 65 || code < INT32_MIN || code > INT32_MAX) {
      return Fail("signal or code out of range");
    }
    record.summary.signal = static_cast<int>(signal);
    record.summary.code = static_cast<int>(code);
    if (!Next() || !Key("address") ||
        !ParseHex(rest_of_line_, record.summary.address)) {
      return Fail("want \"address 0x<hex>\"");
    }
    if (Status st = IntField("pid", record.summary.pid); !st) return st.error();
    if (Status st = IntField("thread", record.summary.thread_id); !st)
      return st.error();
    if (Status st = IntField("time", record.summary.time); !st)
      return st.error();
    // An empty release still needs the space after the key, since Key asks for it.
    if (!Next() || !Key("release")) return Fail("want \"release <text>\"");
    record.release = std::string(rest_of_line_);

    // The loop stops with the first other line still in line_, so the frame loop tests that line
    // before it calls Next.
    while (Next() && Key("module")) {
      std::string_view fields = rest_of_line_;
      size_t index = 0;
      CrashRecord::Module module;
      std::string_view build_id;
      // Each Word call takes the next field, so the order of these tests is the order on the line;
      // what remains is the path, spaces included. The index must equal the count so far, which
      // lets a frame's number index `modules` directly.
      if (!ParseNumber(Word(fields), index) || index != record.modules.size() ||
          !ParseHex(Word(fields), module.bias) ||
          !ParseHex(Word(fields), module.size) ||
          (build_id = Word(fields)).empty() ||
          (build_id != "-" && !IsHexDigits(build_id)) || fields.empty()) {
        return Fail(fmt::format(
            "want \"module {} 0x<bias> 0x<size> <build id or -> <path>\"",
            record.modules.size()));
      }
      if (record.modules.size() == kMaxCrashModules) {
        return Fail("more than " + std::to_string(kMaxCrashModules) +
                    " modules");
      }
      if (build_id != "-") module.build_id = std::string(build_id);
      module.path = std::string(fields);
      record.modules.push_back(std::move(module));
    }
    while (!done_ && Key("frame")) {
      std::string_view fields = rest_of_line_;
      CrashRecord::Frame frame;
      // A bad address or a missing second field leaves `module` empty. That is not "-", so
      // ParseNumber below refuses it and both cases share one error.
      std::string_view module =
          (ParseHex(Word(fields), frame.address) && !fields.empty())
              ? fields
              : std::string_view();
      if (module != "-") {
        size_t index = 0;
        if (!ParseNumber(module, index)) {
          return Fail("want \"frame 0x<address> <module or ->\"");
        }
        if (index >= record.modules.size()) {
          return Fail(fmt::format("frame names module {} of {}", index,
                                  record.modules.size()));
        }
        frame.module = index;
      }
      if (record.frames.size() == kMaxCrashFrames) {
        return Fail("more than " + std::to_string(kMaxCrashFrames) + " frames");
      }
      record.frames.push_back(frame);
      Next();
    }
    // When Next fails, line_ still holds the previous line, so done_ has to be tested first here
    // and in the loop above.
    if (done_ || line_ != "end") return Fail("want \"end\"");
    if (!rest_.empty()) return Fail("text after the end line");
    return record;
  }

 private:
  // Moves to the next line; false at the end of the text. A last line
  // without its "\n" does not count: the record was cut.
  bool Next() {
    ++number_;
    size_t nl = rest_.find('\n');
    if (nl == std::string_view::npos) {
      done_ = true;
      return false;
    }
    line_ = rest_.substr(0, nl);
    rest_ = rest_.substr(nl + 1);
    return true;
  }
  // Whether the line is "<key> <rest>"; sets rest_of_line_.
  bool Key(std::string_view key) {
    // The length test comes first and keeps the index at key.size() inside the line. The space
    // test stops "frames 1" from passing as "frame".
    if (line_.size() < key.size() + 1 || line_.substr(0, key.size()) != key ||
        line_[key.size()] != ' ') {
      return false;
    }
    rest_of_line_ = line_.substr(key.size() + 1);
    return true;
  }
  // Reads the next line itself, unlike Key, which looks at the current one.
  Status IntField(const char* key, int64_t& value) {
    if (!Next() || !Key(key) || !ParseNumber(rest_of_line_, value)) {
      return Fail(fmt::format("want \"{} <number>\"", key));
    }
    return OkStatus();
  }
  Error Fail(const std::string& what) const {
    if (done_)
      return Error::Invalid("cut short before line " + std::to_string(number_) +
                            ": " + what);
    return Error::Invalid("line " + std::to_string(number_) + ": " + what);
  }

  std::string_view rest_;
  std::string_view line_;
  std::string_view rest_of_line_;
  int number_ = 0;
  bool done_ = false;
};
}  // namespace

Result<CrashRecord> ParseCrashRecord(std::string_view text) {
  return RecordParser(text).Parse();
}

}  // namespace wh::reporting
