#include "hostfacts/pem.h"

#include <array>
#include <cstdint>

namespace wh {
namespace {

constexpr std::string_view kBegin = "\n-----BEGIN ";
constexpr std::string_view kEnd = "\n-----END ";
constexpr std::string_view kDashes = "-----";

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}
bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() &&
         s.substr(s.size() - suffix.size()) == suffix;
}

std::string_view TrimRightBlanks(std::string_view s) {
  size_t end = s.find_last_not_of(" \t");
  return end == std::string_view::npos ? std::string_view()
                                       : s.substr(0, end + 1);
}

// Splits off the first line: the line without its line feed, a carriage
// return before the line feed and trailing blanks; and the rest after it.
std::string_view GetLine(std::string_view data, std::string_view* rest) {
  size_t i = data.find('\n');
  size_t j;
  if (i == std::string_view::npos) {
    i = j = data.size();
  } else {
    j = i + 1;
    if (i > 0 && data[i - 1] == '\r') --i;
  }
  *rest = data.substr(j);
  return TrimRightBlanks(data.substr(0, i));
}

// Standard base64 with padding; line breaks are skipped, anything else that
// is not of the alphabet makes the data invalid.
std::optional<std::string> DecodeBase64(std::string_view text) {
  static const std::array<int8_t, 256> kValues = [] {
    std::array<int8_t, 256> values{};
    values.fill(-1);
    const char* alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) values[static_cast<uint8_t>(alphabet[i])] = i;
    return values;
  }();
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t quad[4];
  int filled = 0;
  int padding = 0;
  size_t pos = 0;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c == '\n' || c == '\r' || c == ' ' || c == '\t') continue;
    if (c == '=') {
      if (filled < 2) return std::nullopt;
      ++padding;
      quad[filled++] = 0;
    } else {
      int8_t v = kValues[static_cast<uint8_t>(c)];
      if (v < 0 || padding > 0) return std::nullopt;
      quad[filled++] = static_cast<uint32_t>(v);
    }
    if (filled == 4) {
      uint32_t n = quad[0] << 18 | quad[1] << 12 | quad[2] << 6 | quad[3];
      out.push_back(static_cast<char>(n >> 16));
      if (padding < 2) out.push_back(static_cast<char>(n >> 8 & 0xFF));
      if (padding < 1) out.push_back(static_cast<char>(n & 0xFF));
      filled = 0;
      if (padding > 0) break;  // nothing but blanks may follow the padding
    }
  }
  if (filled != 0) return std::nullopt;
  if (pos < text.size() &&
      text.find_first_not_of(" \t\r\n", pos + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  return out;
}

}  // namespace

std::optional<PemBlock> DecodePem(std::string_view* data) {
  const std::string_view text = *data;
  // The first END line at or after offset `from`: the offset of its "\n"
  // (npos when there is none), its rest after "-----END " read as a line,
  // and the text after it. The BEGIN lines tried look for their END line
  // from ever later offsets, so one search (and one read of that line)
  // serves every BEGIN line up to it. Searching again for each would make a
  // text of many BEGIN lines without an END line of their own take time
  // quadratic in its length.
  struct EndLine {
    size_t from = 0;
    size_t at = 0;
    std::string_view line;
    std::string_view after;
  };
  std::optional<EndLine> next_end;

  std::string_view rest = text;
  while (true) {
    if (StartsWith(rest, kBegin.substr(1))) {
      rest.remove_prefix(kBegin.size() - 1);
    } else if (size_t at = rest.find(kBegin); at != std::string_view::npos) {
      rest.remove_prefix(at + kBegin.size());
    } else {
      return std::nullopt;
    }

    std::string_view type_line = GetLine(rest, &rest);
    if (!EndsWith(type_line, kDashes)) continue;
    type_line.remove_suffix(kDashes.size());

    bool has_headers = false;
    bool truncated = false;
    while (true) {
      if (rest.empty()) {
        truncated = true;
        break;
      }
      std::string_view next;
      std::string_view line = GetLine(rest, &next);
      if (line.find(':') == std::string_view::npos) break;
      has_headers = true;
      rest = next;
    }
    if (truncated) return std::nullopt;

    // The END line's rest after "-----END ", read as a line, must be the
    // type and the dashes: only blanks (and a carriage return before the
    // line feed) may follow them.
    size_t end_index;
    std::string_view end_line;
    std::string_view after_end;
    if (!has_headers && StartsWith(rest, kEnd.substr(1))) {
      end_index = 0;
      end_line = GetLine(rest.substr(kEnd.size() - 1), &after_end);
    } else {
      const size_t from = static_cast<size_t>(rest.data() - text.data());
      if (!next_end || next_end->from > from ||
          (next_end->at != std::string_view::npos && next_end->at < from)) {
        next_end.emplace();
        next_end->from = from;
        next_end->at = text.find(kEnd, from);
        if (next_end->at != std::string_view::npos) {
          next_end->line = GetLine(text.substr(next_end->at + kEnd.size()),
                                   &next_end->after);
        }
      }
      if (next_end->at == std::string_view::npos) continue;
      end_index = next_end->at - from;
      end_line = next_end->line;
      after_end = next_end->after;
    }
    if (end_line.size() != type_line.size() + kDashes.size() ||
        !StartsWith(end_line, type_line) || !EndsWith(end_line, kDashes)) {
      continue;
    }

    std::optional<std::string> bytes = DecodeBase64(rest.substr(0, end_index));
    if (!bytes) continue;
    *data = after_end;
    return PemBlock{std::string(type_line), std::move(*bytes)};
  }
}

}  // namespace wh
