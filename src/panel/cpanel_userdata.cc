#include "panel/cpanel_userdata.h"

#include <unicode/uchar.h>

#include <array>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/shown.h"
#include "common/utf8.h"

namespace wh {
namespace {

using Json = nlohmann::json;

struct TextField {
  std::string_view key;
  std::string SslUserdata::*member;
};

constexpr TextField kTextFields[] = {
    {"servername", &SslUserdata::servername},
    {"sslcertificatekeyfile", &SslUserdata::key_file},
    {"sslcertificatefile", &SslUserdata::certificate_file},
    {"sslcacertificatefile", &SslUserdata::ca_certificate_file},
};
constexpr std::string_view kSslKey = "ssl";
// Stands for "ssl" in a match; text fields are indexes into kTextFields.
constexpr size_t kSslField = std::size(kTextFields);

// Replaces each byte that does not start a valid UTF-8 sequence with U+FFFD,
// so that a stray byte in a text value does not reject the whole record.
// Outside strings such a byte stays a syntax error.
std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    char32_t rune;
    size_t width = DecodeUtf8Rune(text, &rune);
    if (width == 0) {
      out += "\xEF\xBF\xBD";
      width = 1;
    } else {
      out.append(text.substr(0, width));
    }
    text.remove_prefix(width);
  }
  return out;
}

// Case-folds `key` rune by rune (ICU simple folding), so "ServerName" and
// "SERVERNAME" fold to "servername".
std::string FoldKey(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  while (!key.empty()) {
    char32_t rune;
    size_t width = DecodeUtf8Rune(key, &rune);
    if (width == 0) {
      out.push_back(key.front());
      key.remove_prefix(1);
      continue;
    }
    key.remove_prefix(width);
    UChar32 folded =
        u_foldCase(static_cast<UChar32>(rune), U_FOLD_CASE_DEFAULT);
    if (folded < 0x80) {
      out.push_back(static_cast<char>(folded));
    } else {
      out += "\xEF\xBF\xBD";  // cannot equal an ASCII field name
    }
  }
  return out;
}

// The JSON reader's message reduced to the kind of error and its place:
// without its "[json.exception...] " tag, and cut before "; last read:",
// after which the reader repeats the record's text (and then what it
// expected there).
std::string ReaderMessage(const Json::exception& e) {
  std::string_view what = e.what();
  size_t tag_end = what.find("] ");
  if (!what.empty() && what.front() == '[' && tag_end != what.npos) {
    what.remove_prefix(tag_end + 2);
  }
  return std::string(what.substr(0, what.find("; last read:")));
}

// --- Raw members of a validated object ------------------------------------

bool IsJsonSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

size_t SkipSpace(std::string_view s, size_t pos) {
  while (pos < s.size() && IsJsonSpace(s[pos])) ++pos;
  return pos;
}

// REQUIRES: s[pos] == '"'. Returns the position after the closing quote.
size_t StringEnd(std::string_view s, size_t pos) {
  for (++pos; pos < s.size(); ++pos) {
    if (s[pos] == '\\') {
      ++pos;
    } else if (s[pos] == '"') {
      return pos + 1;
    }
  }
  return s.size();
}

// Returns the position just after the value that starts at `pos`.
size_t ValueEnd(std::string_view s, size_t pos) {
  if (s[pos] == '"') return StringEnd(s, pos);
  if (s[pos] == '{' || s[pos] == '[') {
    int depth = 0;
    while (pos < s.size()) {
      char c = s[pos];
      if (c == '"') {
        pos = StringEnd(s, pos);
        continue;
      }
      if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        return pos + 1;
      }
      ++pos;
    }
    return pos;
  }
  while (pos < s.size() && !IsJsonSpace(s[pos]) && s[pos] != ',' &&
         s[pos] != '}' && s[pos] != ']') {
    ++pos;
  }
  return pos;
}

// One "key": value pair as written, both parts raw JSON text.
struct RawMember {
  std::string_view key;
  std::string_view value;
};

// The members of the object `s`, in document order, duplicates included.
// REQUIRES: `s` is one valid JSON object (checked by the reader first).
std::vector<RawMember> ObjectMembers(std::string_view s) {
  std::vector<RawMember> members;
  size_t pos = SkipSpace(s, 0) + 1;  // past '{'
  for (;;) {
    pos = SkipSpace(s, pos);
    if (pos >= s.size() || s[pos] != '"') break;  // '}'
    size_t key_end = StringEnd(s, pos);
    std::string_view key = s.substr(pos, key_end - pos);
    pos = SkipSpace(s, SkipSpace(s, key_end) + 1);  // past ':'
    size_t value_end = ValueEnd(s, pos);
    members.push_back({key, s.substr(pos, value_end - pos)});
    pos = SkipSpace(s, value_end);
    if (pos >= s.size() || s[pos] != ',') break;
    ++pos;
  }
  return members;
}

std::string_view RawTypeName(std::string_view raw) {
  switch (raw.empty() ? '\0' : raw.front()) {
    case '"':
      return "string";
    case '{':
      return "object";
    case '[':
      return "array";
    case 't':
    case 'f':
      return "boolean";
    case 'n':
      return "null";
    default:
      return "number";
  }
}

// REQUIRES: `raw` is a string literal of a document the reader accepted.
Result<std::string> DecodeString(std::string_view raw) {
  // Without an escape the text is what stands between the quotes.
  if (raw.find('\\') == raw.npos) {
    return std::string(raw.substr(1, raw.size() - 2));
  }
  try {
    return Json::parse(raw).get<std::string>();
  } catch (const Json::exception& e) {
    return Error::Invalid(ReaderMessage(e));
  }
}

// The text of the key literal `raw`: a view into `raw` when it holds no
// escape, else decoded into *storage.
Result<std::string_view> KeyText(std::string_view raw, std::string* storage) {
  if (raw.find('\\') == raw.npos) return raw.substr(1, raw.size() - 2);
  Result<std::string> decoded = DecodeString(raw);
  if (!decoded) return decoded.error();
  *storage = std::move(*decoded);
  return std::string_view(*storage);
}

bool IsAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Whether ASCII `key` folds to `name` (lower case): ICU's simple folding
// maps A-Z to a-z and leaves the other ASCII characters alone.
bool AsciiFoldsTo(std::string_view key, std::string_view name) {
  if (key.size() != name.size()) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != name[i]) return false;
  }
  return true;
}

// --- Records as the panel writes them -------------------------------------

// The bytes a string in a plain record may hold: printable ASCII but the
// double quote and the backslash.
constexpr auto kPlainStringBytes = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x7f; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();

// Whether none of the eight bytes in `word` is below 0x20, at or above 0x7f,
// a double quote or a backslash (the usual bit tricks: a byte's high bit is
// set in the result when it is zero after the subtraction or xor).
bool PlainWord(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101;
  constexpr uint64_t kHigh = 0x8080808080808080;
  const auto has_zero = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  const uint64_t below_space = (word - 0x20 * kOnes) & ~word & kHigh;
  const uint64_t from_del = ((word & ~kHigh) + 0x01 * kOnes) | word;
  return (below_space | (from_del & kHigh) | has_zero(word ^ ('"' * kOnes)) |
          has_zero(word ^ ('\\' * kOnes))) == 0;
}

// A JSON string without escapes whose bytes are printable ASCII; advances
// *pos past it.
bool SkipPlainString(std::string_view s, size_t* pos) {
  if (*pos >= s.size() || s[*pos] != '"') return false;
  size_t i = *pos + 1;
  while (i + 8 <= s.size()) {
    uint64_t word;
    std::memcpy(&word, s.data() + i, sizeof word);
    if (!PlainWord(word)) break;
    i += 8;
  }
  while (i < s.size() && kPlainStringBytes[static_cast<unsigned char>(s[i])]) {
    ++i;
  }
  if (i >= s.size() || s[i] != '"') return false;
  *pos = i + 1;
  return true;
}

// Objects and arrays nested deeper than this take the JSON reader's way.
constexpr int kMaxPlainDepth = 32;

bool SkipPlainValue(std::string_view s, size_t* pos, int depth);

// An object or array of plain values (REQUIRES: s[*pos] is '{' or '['),
// nested at most kMaxPlainDepth deep; advances *pos past it.
bool SkipPlainContainer(std::string_view s, size_t* pos, int depth) {
  if (depth >= kMaxPlainDepth) return false;
  const bool object = s[*pos] == '{';
  const char close = object ? '}' : ']';
  size_t i = SkipSpace(s, *pos + 1);
  if (i < s.size() && s[i] == close) {
    *pos = i + 1;
    return true;
  }
  for (;;) {
    if (object) {
      if (!SkipPlainString(s, &i)) return false;
      i = SkipSpace(s, i);
      if (i >= s.size() || s[i] != ':') return false;
      i = SkipSpace(s, i + 1);
    }
    if (!SkipPlainValue(s, &i, depth + 1)) return false;
    i = SkipSpace(s, i);
    if (i >= s.size()) return false;
    if (s[i] == close) {
      *pos = i + 1;
      return true;
    }
    if (s[i] != ',') return false;
    i = SkipSpace(s, i + 1);
  }
}

// An integer of at most 18 digits without a fraction or exponent, true,
// false, null, a plain string, or an object or array of such values;
// advances *pos past it.
bool SkipPlainValue(std::string_view s, size_t* pos, int depth) {
  if (*pos >= s.size()) return false;
  if (s[*pos] == '"') return SkipPlainString(s, pos);
  if (s[*pos] == '{' || s[*pos] == '[') {
    return SkipPlainContainer(s, pos, depth);
  }
  for (std::string_view word : {"true", "false", "null"}) {
    if (s.substr(*pos, word.size()) == word) {
      *pos += word.size();
      return true;
    }
  }
  size_t i = *pos;
  if (s[i] == '-') ++i;
  const size_t digits_start = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  const size_t digits = i - digits_start;
  if (digits == 0 || digits > 18 || (digits > 1 && s[digits_start] == '0')) {
    return false;
  }
  *pos = i;
  return true;
}

// Whether `s` is one JSON object in the simple form the panel writes: keys
// and string values of printable ASCII without escapes, other values small
// integers, true, false, null, or objects and arrays of such values (the
// panel nests a few module settings). Such a text is valid JSON and valid
// UTF-8 as it stands, so it needs neither the repair of stray bytes nor the
// JSON reader's check; anything else (including every text the reader
// rejects) takes that way, which words the errors. On success *members
// holds the object's members as ObjectMembers gives them.
bool PlainRecordMembers(std::string_view s, std::vector<RawMember>* members) {
  size_t pos = SkipSpace(s, 0);
  if (pos >= s.size() || s[pos] != '{') return false;
  pos = SkipSpace(s, pos + 1);
  if (pos < s.size() && s[pos] == '}') return SkipSpace(s, pos + 1) == s.size();
  for (;;) {
    const size_t key_start = pos;
    if (!SkipPlainString(s, &pos)) return false;
    const std::string_view key = s.substr(key_start, pos - key_start);
    pos = SkipSpace(s, pos);
    if (pos >= s.size() || s[pos] != ':') return false;
    pos = SkipSpace(s, pos + 1);
    const size_t value_start = pos;
    if (!SkipPlainValue(s, &pos, 1)) return false;
    members->push_back({key, s.substr(value_start, pos - value_start)});
    pos = SkipSpace(s, pos);
    if (pos >= s.size()) return false;
    if (s[pos] == '}') return SkipSpace(s, pos + 1) == s.size();
    if (s[pos] != ',') return false;
    pos = SkipSpace(s, pos + 1);
  }
}

// Which field `key` fills, if any, and whether it was spelled exactly.
struct FieldMatch {
  size_t field = 0;
  bool exact = false;
};

std::optional<FieldMatch> MatchField(std::string_view key) {
  if (key == kSslKey) return FieldMatch{kSslField, true};
  for (size_t i = 0; i < std::size(kTextFields); ++i) {
    if (key == kTextFields[i].key) return FieldMatch{i, true};
  }
  if (IsAscii(key)) {
    if (AsciiFoldsTo(key, kSslKey)) return FieldMatch{kSslField, false};
    for (size_t i = 0; i < std::size(kTextFields); ++i) {
      if (AsciiFoldsTo(key, kTextFields[i].key)) return FieldMatch{i, false};
    }
    return std::nullopt;
  }
  const std::string folded = FoldKey(key);
  if (folded == kSslKey) return FieldMatch{kSslField, false};
  for (size_t i = 0; i < std::size(kTextFields); ++i) {
    if (folded == kTextFields[i].key) return FieldMatch{i, false};
  }
  return std::nullopt;
}

// Stores the raw `value` of the member `key` into the field of `match`.
Status SetField(const FieldMatch& match, std::string_view key,
                std::string_view value, SslUserdata* record) {
  if (match.field == kSslField) {
    Result<int64_t> ssl = DecodeUserdataInt(value);
    if (!ssl) return ssl.error().Wrap(fmt::format("\"{}\"", key));
    record->ssl = *ssl;
    return OkStatus();
  }
  if (value == "null") return OkStatus();
  if (value.front() != '"') {
    return Error::Invalid(fmt::format("\"{}\": expected a string, got {}", key,
                                      RawTypeName(value)));
  }
  Result<std::string> text = DecodeString(value);
  if (!text) return text.error().Wrap(fmt::format("\"{}\"", key));
  record->*kTextFields[match.field].member = std::move(*text);
  return OkStatus();
}

}  // namespace

Result<int64_t> DecodeUserdataInt(std::string_view raw) {
  std::string_view text = raw;
  if (!text.empty() && text.front() == '"') {
    text = text.size() >= 2 ? text.substr(1, text.size() - 2) : "";
  }
  std::string_view digits = text;
  const bool negative = !digits.empty() && digits.front() == '-';
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
    digits.remove_prefix(1);
  }
  // The value is not repeated, only its length: a record's values are
  // shaped by customers, and a key pasted into one must not reach the log.
  const auto invalid = [&] {
    return Error::Invalid("invalid integer " + NotShown(text.size()));
  };
  if (digits.empty()) return invalid();
  for (char c : digits) {
    if (c < '0' || c > '9') return invalid();
  }
  uint64_t magnitude = 0;
  auto [end, ec] =
      std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  const uint64_t limit =
      static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) +
      (negative ? 1 : 0);
  if (ec != std::errc() || end != digits.data() + digits.size() ||
      magnitude > limit) {
    return Error::Invalid("integer out of range " + NotShown(text.size()));
  }
  if (negative) return static_cast<int64_t>(0 - magnitude);
  return static_cast<int64_t>(magnitude);
}

Result<SslUserdata> DecodeSslUserdata(std::string_view json) {
  // The reader would pass over a byte order mark; a record must not have one.
  if (json.substr(0, 3) == "\xEF\xBB\xBF") {
    return Error::Invalid("invalid character at the start: byte order mark");
  }
  // A record in the panel's own simple form is checked here in one pass;
  // anything else goes through the JSON reader.
  std::vector<RawMember> raw_members;
  raw_members.reserve(8);  // a record has a handful of keys
  std::string repaired;
  if (!PlainRecordMembers(json, &raw_members)) {
    repaired = ValidUtf8(json);
    const std::string_view text = repaired;
    Json document;
    try {
      document = Json::parse(text);
    } catch (const Json::exception& e) {
      return Error::Invalid(ReaderMessage(e));
    }
    if (document.is_null()) return SslUserdata{};
    if (!document.is_object()) {
      return Error::Invalid(
          fmt::format("expected an object, got {}", document.type_name()));
    }
    raw_members = ObjectMembers(text);
  }

  // Keys spelled in another case first, exact ones after, so the exact
  // spelling wins; among equals the later key wins. Keys are matched anew
  // in each pass, which for a key without escapes is only a comparison.
  SslUserdata record;
  for (bool exact : {false, true}) {
    for (const RawMember& raw : raw_members) {
      std::string storage;  // only for a key written with escapes
      Result<std::string_view> key = KeyText(raw.key, &storage);
      if (!key) return key.error();
      std::optional<FieldMatch> match = MatchField(*key);
      if (!match || match->exact != exact) continue;
      Status set = SetField(*match, *key, raw.value, &record);
      if (!set) return set.error();
    }
  }
  return record;
}

}  // namespace wh
