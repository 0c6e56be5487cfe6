#include "cache_file/unescape.h"

#include <cstdint>

namespace wh::cache_file {
namespace {

// The value of `digits` hexadecimal digits at the start of `text`, or -1
// when there are fewer.
int64_t ReadHex(std::string_view text, size_t digits) {
  if (text.size() < digits) return -1;
  int64_t value = 0;
  for (size_t i = 0; i < digits; ++i) {
    const char c = text[i];
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return -1;
    }
    value = value * 16 + d;
  }
  return value;
}

void AppendUtf8(uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | cp >> 6));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | cp >> 12));
    out->push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | cp >> 18));
    out->push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Reads the escape after a backslash at the start of `rest` into *out and
// returns how many bytes after the backslash it took; 0 for the service's
// lone backslash (a double quote).
size_t ReadEscape(std::string_view rest, std::string* out) {
  // The one-character escapes and what they stand for, in the same order.
  constexpr std::string_view kEscaped = "\\\"nrtabfv";
  constexpr std::string_view kMeant = "\\\"\n\r\t\a\b\f\v";
  if (rest.empty()) return 0;
  if (size_t i = kEscaped.find(rest[0]); i != std::string_view::npos) {
    out->push_back(kMeant[i]);
    return 1;
  }
  if (rest[0] == 'x') {
    const int64_t byte = ReadHex(rest.substr(1), 2);
    if (byte < 0) return 0;
    out->push_back(static_cast<char>(byte));
    return 3;
  }
  if (rest[0] == 'u' || rest[0] == 'U') {
    const size_t digits = rest[0] == 'u' ? 4 : 8;
    const int64_t cp = ReadHex(rest.substr(1), digits);
    if (cp < 0 || cp > 0x10FFFF) return 0;
    AppendUtf8(static_cast<uint32_t>(cp), out);
    return 1 + digits;
  }
  return 0;
}

}  // namespace

std::string Unescape(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  size_t pos = 0;
  while (pos < value.size()) {
    const size_t slash = value.find('\\', pos);
    if (slash == std::string_view::npos) {
      out.append(value.substr(pos));
      break;
    }
    out.append(value.substr(pos, slash - pos));
    const size_t taken = ReadEscape(value.substr(slash + 1), &out);
    if (taken == 0) out.push_back('"');
    pos = slash + 1 + taken;
  }
  return out;
}

}  // namespace wh::cache_file
