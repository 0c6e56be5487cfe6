#include "panel/vhost_scanner.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace wh {
namespace {

char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `literal` (lower case) occurs in `text`, ASCII case ignored.
bool ContainsIgnoringCase(std::string_view text, std::string_view literal) {
  if (literal.empty()) return true;
  if (text.size() < literal.size()) return false;
  const char first_lower = literal[0];
  const char first_upper = first_lower >= 'a' && first_lower <= 'z'
                               ? static_cast<char>(first_lower - 'a' + 'A')
                               : first_lower;
  const size_t last_start = text.size() - literal.size();
  for (size_t i = 0; i <= last_start; ++i) {
    if (text[i] != first_lower && text[i] != first_upper) continue;
    size_t j = 1;
    while (j < literal.size() && AsciiLower(text[i + j]) == literal[j]) ++j;
    if (j == literal.size()) return true;
  }
  return false;
}

bool MayMatch(const LineExpression& expr, std::string_view line) {
  if (expr.ignore_case) return ContainsIgnoringCase(line, expr.literal);
  return line.find(expr.literal) != std::string_view::npos;
}

}  // namespace

bool LineExpression::Matches(std::string_view line) const {
  return re != nullptr && MayMatch(*this, line) &&
         (literal_decides || RE2::PartialMatch(line, *re));
}

bool LineExpression::Capture(std::string_view line,
                             std::string* capture) const {
  if (re == nullptr) return false;
  if (!literal_starts || ignore_case || literal.empty()) {
    return MayMatch(*this, line) && RE2::PartialMatch(line, *re, capture);
  }
  const re2::StringPiece text(line.data(), line.size());
  for (size_t at = line.find(literal); at != line.npos;
       at = line.find(literal, at + 1)) {
    re2::StringPiece groups[2];
    if (re->Match(text, at, text.size(), RE2::ANCHOR_START, groups, 2)) {
      capture->assign(groups[1].data(), groups[1].size());
      return true;
    }
  }
  return false;
}

std::string_view StripQuotePair(std::string_view text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    return text.substr(1, text.size() - 2);
  }
  return text;
}

CertPath VhostRules::ParseVhost(LineReader& lines) const {
  CertPath found;
  // One unsigned byte, as the generated files are counted: 255 unclosed
  // openings wrap it to 0 and end the block.
  uint8_t depth = 1;
  std::string_view line;  // into the reader's buffer, until the next read
  std::string capture;
  auto take = [this](const std::string& text) {
    return strip_quotes ? std::string(StripQuotePair(text)) : text;
  };
  while (depth != 0) {
    Result<bool> more = lines.NextView(&line);
    if (!more || !*more) break;  // Parse sees the reader's error itself
    if (other.Matches(line)) {
      // A nested block opened and closed on the same line leaves the depth
      // as it is; counting it as an opening would keep the block open past
      // its closing line and swallow every later block of the file.
      const auto opening = std::count(line.begin(), line.end(), '{');
      const auto closing = std::count(line.begin(), line.end(), '}');
      if (opening > closing) ++depth;
      continue;
    }
    if (name.Capture(line, &capture)) found.domain = take(capture);
    for (const LineExpression& path : paths) {
      if (path.Capture(line, &capture)) found.paths.push_back(take(capture));
    }
    if (end.Matches(line)) --depth;
  }
  return found;
}

Result<std::vector<CertPath>> VhostUserConfig::Parse(Reader& input) const {
  LineReader lines(input);
  std::vector<CertPath> blocks;
  std::string_view line;
  for (;;) {
    Result<bool> more = lines.NextView(&line);
    if (!more) return more.error();
    if (!*more) return blocks;
    if (!vhost_.Matches(line)) continue;
    CertPath block = parser_.ParseVhost(lines);
    if (!block.domain.empty() && !block.paths.empty()) {
      blocks.push_back(std::move(block));
    }
  }
}

}  // namespace wh
