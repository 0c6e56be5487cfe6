#include "cli/records.h"

#include <unicode/uchar.h>

#include <array>
#include <cstddef>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/utf8.h"

namespace wh::cli {
namespace {

using Json = nlohmann::json;

// --- Input ----------------------------------------------------------------

// The bytes of the document, read from a Reader in blocks and counted
// against the limit. The parser pulls them one at a time through
// SourceIterator; a read error or the limit ends the input early and is
// remembered here, so the load reports it instead of the parser's view.
//
// A run of white space outside strings reaches the parser as one blank:
// the parser keeps every byte of a token for its messages, and a document
// of nothing but white space would otherwise grow that copy to the size of
// the input.
class Source {
 public:
  Source(Reader& reader, uint64_t max_bytes)
      : reader_(reader), max_bytes_(max_bytes), buf_(new char[kBlock]) {}

  // True when no byte is left (end of data, read error or limit).
  bool AtEnd() {
    for (;;) {
      while (pos_ < end_) {
        if (!after_space_ || !IsJsonSpace(buf_[pos_])) return false;
        ++pos_;
        ++consumed_;
      }
      if (over_limit_ && !error_) {
        // The parser wants a byte past the limit.
        error_ = Error::Invalid(
            fmt::format("input larger than {} bytes", max_bytes_));
      }
      if (ended_) return true;
      Fill();
    }
  }
  char Peek() const { return buf_[pos_]; }
  void Advance() {
    const char c = buf_[pos_++];
    ++consumed_;
    if (in_string_) {
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        in_string_ = false;
      }
    } else if (c == '"') {
      in_string_ = true;
    }
    after_space_ = !in_string_ && IsJsonSpace(c);
    if (!IsJsonSpace(c)) seen_value_ = true;
  }

  // Bytes of the input given to the parser or skipped, so far.
  uint64_t consumed() const { return consumed_; }
  // Why the input ended early, if it did.
  const std::optional<Error>& error() const { return error_; }
  // Whether the input reached its end (of any kind) while being parsed.
  bool ended() const { return ended_; }
  // Whether anything but white space came before the end.
  bool seen_value() const { return seen_value_; }

 private:
  static constexpr size_t kBlock = 64 * 1024;

  static bool IsJsonSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
  }

  void Fill() {
    pos_ = end_ = 0;
    // One byte more than allowed tells a document of exactly max_bytes
    // from a larger one.
    uint64_t room = max_bytes_ + 1 - total_;
    size_t want = room < kBlock ? static_cast<size_t>(room) : kBlock;
    Result<size_t> got = reader_.Read(buf_.get(), want);
    if (!got) {
      error_ = got.error();
      ended_ = true;
      return;
    }
    if (*got == 0) {
      ended_ = true;
      return;
    }
    total_ += *got;
    end_ = *got;
    if (total_ > max_bytes_) {
      // The extra byte is not part of the document; it only counts if the
      // parser asks for it.
      --end_;
      over_limit_ = true;
      ended_ = true;
    }
  }

  Reader& reader_;
  uint64_t max_bytes_;
  std::unique_ptr<char[]> buf_;
  size_t pos_ = 0;
  size_t end_ = 0;
  uint64_t total_ = 0;
  uint64_t consumed_ = 0;
  bool ended_ = false;
  bool over_limit_ = false;
  bool seen_value_ = false;
  bool in_string_ = false;
  bool escaped_ = false;
  bool after_space_ = false;
  std::optional<Error> error_;
};

// An input iterator over a Source, the form in which the JSON parser takes
// its input. A default-constructed iterator is the end.
class SourceIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  SourceIterator() = default;
  explicit SourceIterator(Source* source) : source_(source) {}

  char operator*() const { return source_->Peek(); }
  SourceIterator& operator++() {
    source_->Advance();
    return *this;
  }
  SourceIterator operator++(int) {
    SourceIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const SourceIterator& other) const {
    return AtEnd() == other.AtEnd();
  }
  bool operator!=(const SourceIterator& other) const {
    return !(*this == other);
  }

 private:
  bool AtEnd() const { return source_ == nullptr || source_->AtEnd(); }

  Source* source_ = nullptr;
};

// --- Records --------------------------------------------------------------

constexpr std::array<std::string_view, 5> kKeys = {
    "domain", "key", "certificate", "chain", "ip"};

std::string* Field(CertData& record, size_t index) {
  switch (index) {
    case 0:
      return &record.domain;
    case 1:
      return &record.key;
    case 2:
      return &record.certificate;
    case 3:
      return &record.chain;
    default:
      return &record.ip;
  }
}

// Whether `key` equals the lower-case ASCII `name` under Unicode case
// folding (so "DOMAIN" and "Domain" match, and the Kelvin sign matches k).
bool FoldEquals(std::string_view key, std::string_view name) {
  size_t i = 0;
  for (char want : name) {
    if (i >= key.size()) return false;
    char32_t rune = 0;
    size_t width = DecodeUtf8Rune(key.substr(i), &rune);
    if (width == 0) return false;
    i += width;
    if (u_foldCase(static_cast<UChar32>(rune), U_FOLD_CASE_DEFAULT) !=
        static_cast<UChar32>(want)) {
      return false;
    }
  }
  return i == key.size();
}

// The field a key names, or kKeys.size() for an unknown key. An exact
// match comes first; the five names differ under case folding, so at most
// one can match either way.
size_t FieldIndex(std::string_view key) {
  for (size_t i = 0; i < kKeys.size(); ++i) {
    if (key == kKeys[i]) return i;
  }
  for (size_t i = 0; i < kKeys.size(); ++i) {
    if (FoldEquals(key, kKeys[i])) return i;
  }
  return kKeys.size();
}

// Builds the records from the parser's events. Depth counts the open
// containers: 1 inside the document's array, 2 inside a record. After the
// first type error nothing more is collected, but the parse goes on so that
// a syntax error further on is the one reported.
class RecordBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() {
    if (depth_ == 1 && !NewRecord()) return false;
    return Scalar(nullptr);
  }
  bool boolean(bool) { return Scalar("boolean"); }
  bool number_integer(number_integer_t) { return Scalar("number"); }
  bool number_unsigned(number_unsigned_t) { return Scalar("number"); }
  bool number_float(number_float_t, const string_t&) {
    return Scalar("number");
  }
  bool binary(binary_t&) { return Scalar("binary value"); }
  bool string(string_t& value) {
    if (depth_ == 2 && field_ < kKeys.size() && Collecting()) {
      *Field(records_.back(), field_) = std::move(value);
      return true;
    }
    return Scalar("string");
  }

  bool start_object(std::size_t) {
    if (depth_ == 1 && !NewRecord()) return false;
    if (depth_ != 1) Scalar("object");
    ++depth_;
    field_ = kKeys.size();
    return true;
  }
  bool key(string_t& key) {
    if (depth_ == 2) field_ = FieldIndex(key);
    return true;
  }
  bool end_object() {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) {
    if (depth_ != 0) Scalar("array");
    ++depth_;
    return true;
  }
  bool end_array() {
    --depth_;
    return true;
  }

  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& /*error*/) {
    // The parser's own message quotes the input: the load names the place
    // from its own count instead.
    return false;
  }

  // Set when the parse was stopped because of too many records.
  const std::optional<Error>& limit_error() const { return limit_error_; }
  const std::optional<Error>& type_error() const { return type_error_; }
  std::vector<CertData>& records() { return records_; }

 private:
  bool Collecting() const { return !type_error_.has_value(); }

  // Starts the next element's record; false (stop) past the limit.
  bool NewRecord() {
    if (records_.size() == kMaxRecords) {
      limit_error_ =
          Error::Invalid(fmt::format("more than {} records", kMaxRecords));
      return false;
    }
    if (Collecting()) records_.emplace_back();
    return true;
  }

  // A value that is not a container, or (from start_object, start_array)
  // a container, met at the current depth. `type` is null for JSON null.
  bool Scalar(const char* type) {
    if (type == nullptr || !Collecting()) return true;
    if (depth_ == 0) {
      TypeError(fmt::format("the document is {} {}, not an array of records",
                            Article(type), type));
    } else if (depth_ == 1) {
      TypeError(fmt::format("record {} is {} {}, not an object",
                            records_.size(), Article(type), type));
    } else if (depth_ == 2 && field_ < kKeys.size()) {
      TypeError(fmt::format("record {}: \"{}\" is {} {}, not a string",
                            records_.size() - 1, kKeys[field_], Article(type),
                            type));
    }
    return true;
  }
  static const char* Article(std::string_view type) {
    return type.front() == 'a' || type.front() == 'o' ? "an" : "a";
  }
  void TypeError(std::string message) {
    type_error_ = Error::Invalid(std::move(message));
  }

  int depth_ = 0;
  size_t field_ = kKeys.size();
  std::vector<CertData> records_;
  std::optional<Error> type_error_;
  std::optional<Error> limit_error_;
};

}  // namespace

Result<std::vector<CertData>> LoadCerts(Reader& reader, uint64_t max_bytes) {
  Source source(reader, max_bytes);
  RecordBuilder builder;
  bool parsed = Json::sax_parse(SourceIterator(&source), SourceIterator(),
                                &builder, Json::input_format_t::json,
                                /*strict=*/false);
  if (source.error()) return *source.error();
  if (builder.limit_error()) return *builder.limit_error();
  if (!parsed) {
    if (!source.seen_value()) return Error::Invalid("EOF");
    if (source.ended()) return Error::Invalid("unexpected EOF");
    return Error::Invalid(
        fmt::format("invalid JSON at byte {}", source.consumed()));
  }
  if (builder.type_error()) return *builder.type_error();
  return std::move(builder.records());
}

}  // namespace wh::cli
