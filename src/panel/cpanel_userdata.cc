#include "panel/cpanel_userdata.h"

#include <unicode/uchar.h>

#include <charconv>
#include <cstddef>
#include <limits>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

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
    UChar32 folded = u_foldCase(static_cast<UChar32>(rune), U_FOLD_CASE_DEFAULT);
    if (folded < 0x80) {
      out.push_back(static_cast<char>(folded));
    } else {
      out += "\xEF\xBF\xBD";  // cannot equal an ASCII field name
    }
  }
  return out;
}

// The JSON reader's message without its "[json.exception...] " tag.
std::string ReaderMessage(const Json::exception& e) {
  std::string_view what = e.what();
  size_t tag_end = what.find("] ");
  if (!what.empty() && what.front() == '[' && tag_end != what.npos) {
    what.remove_prefix(tag_end + 2);
  }
  return std::string(what);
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
    case '"': return "string";
    case '{': return "object";
    case '[': return "array";
    case 't': case 'f': return "boolean";
    case 'n': return "null";
    default: return "number";
  }
}

Result<std::string> DecodeString(std::string_view raw) {
  try {
    return Json::parse(raw).get<std::string>();
  } catch (const Json::exception& e) {
    return Error::Invalid(ReaderMessage(e));
  }
}

// Which field `key` fills, if any, and whether it was spelled exactly.
struct FieldMatch {
  size_t field = 0;
  bool exact = false;
};

std::optional<FieldMatch> MatchField(const std::string& key) {
  if (key == kSslKey) return FieldMatch{kSslField, true};
  for (size_t i = 0; i < std::size(kTextFields); ++i) {
    if (key == kTextFields[i].key) return FieldMatch{i, true};
  }
  const std::string folded = FoldKey(key);
  if (folded == kSslKey) return FieldMatch{kSslField, false};
  for (size_t i = 0; i < std::size(kTextFields); ++i) {
    if (folded == kTextFields[i].key) return FieldMatch{i, false};
  }
  return std::nullopt;
}

// Stores the raw `value` of the member `key` into the field of `match`.
Status SetField(const FieldMatch& match, const std::string& key,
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
  const auto invalid = [&] {
    return Error::Invalid(fmt::format("invalid integer \"{}\"", text));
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
    return Error::Invalid(fmt::format("integer out of range \"{}\"", text));
  }
  if (negative) return static_cast<int64_t>(0 - magnitude);
  return static_cast<int64_t>(magnitude);
}

Result<SslUserdata> DecodeSslUserdata(std::string_view json) {
  // The reader would pass over a byte order mark; a record must not have one.
  if (json.substr(0, 3) == "\xEF\xBB\xBF") {
    return Error::Invalid("invalid character at the start: byte order mark");
  }
  const std::string text = ValidUtf8(json);
  Json document;
  try {
    document = Json::parse(text);
  } catch (const Json::exception& e) {
    return Error::Invalid(ReaderMessage(e));
  }
  SslUserdata record;
  if (document.is_null()) return record;
  if (!document.is_object()) {
    return Error::Invalid(
        fmt::format("expected an object, got {}", document.type_name()));
  }

  struct Member {
    std::string key;
    std::string_view value;
    FieldMatch match;
  };
  std::vector<Member> members;
  for (const RawMember& raw : ObjectMembers(text)) {
    Result<std::string> key = DecodeString(raw.key);
    if (!key) return key.error();
    std::optional<FieldMatch> match = MatchField(*key);
    if (match) members.push_back({std::move(*key), raw.value, *match});
  }
  // Keys spelled in another case first, exact ones after, so the exact
  // spelling wins; among equals the later key wins.
  for (bool exact : {false, true}) {
    for (const Member& member : members) {
      if (member.match.exact != exact) continue;
      Status set = SetField(member.match, member.key, member.value, &record);
      if (!set) return set.error();
    }
  }
  return record;
}

}  // namespace wh
