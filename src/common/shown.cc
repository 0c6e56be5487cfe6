#include "common/shown.h"

#include "common/quote.h"
#include "common/utf8.h"

namespace wh {
namespace {

// `n` in decimal with a comma between groups of three digits.
std::string GroupedDecimal(size_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
         (c >= 'A' && c <= 'F');
}

bool IsHostNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '*';
}

template <typename CharTest>
bool AllOf(std::string_view text, size_t max_bytes, CharTest test) {
  if (text.empty() || text.size() > max_bytes) return false;
  for (char c : text) {
    if (!test(c)) return false;
  }
  return true;
}

}  // namespace

std::string NotShown(size_t bytes) {
  return "<" + GroupedDecimal(bytes) + (bytes == 1 ? " byte" : " bytes") +
         ", not shown>";
}

bool LooksLikePath(std::string_view text) {
  if (text.size() > kMaxShownPathBytes) return false;
  if (text.find("-----BEGIN") != text.npos) return false;
  while (!text.empty()) {
    const unsigned char c = static_cast<unsigned char>(text.front());
    if (c < 0x80) {
      if (c < ' ' || c == 0x7f) return false;
      text.remove_prefix(1);
      continue;
    }
    char32_t rune = 0;
    const size_t width = DecodeUtf8Rune(text, &rune);
    if (width == 0 || !IsPrintableRune(rune)) return false;
    text.remove_prefix(width);
  }
  return true;
}

bool LooksLikeDomain(std::string_view text) {
  return AllOf(text, kMaxShownDomainBytes, IsHostNameChar);
}

bool LooksLikeAddress(std::string_view text) {
  if (text.size() > kMaxShownAddressBytes) return false;
  const size_t percent = text.find('%');
  return AllOf(text.substr(0, percent), kMaxShownAddressBytes,
               [](char c) { return IsHexDigit(c) || c == '.' || c == ':'; }) &&
         (percent == text.npos ||
          AllOf(text.substr(percent + 1), kMaxShownAddressBytes,
                [](char c) { return IsHostNameChar(c) && c != '*'; }));
}

std::string WithoutBase64Runs(std::string_view text) {
  const auto base64 = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
  };
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t end = i;
    while (end < text.size() && base64(text[end])) ++end;
    if (end == i) {
      out += text[i++];
      continue;
    }
    const size_t run = end - i;
    if (run >= kMinHiddenBase64Run) {
      out += NotShown(run);
    } else {
      out.append(text.substr(i, run));
    }
    i = end;
  }
  return out;
}

std::string ShownPath(std::string_view text) {
  return LooksLikePath(text) ? std::string(text) : NotShown(text.size());
}

std::string ShownDomain(std::string_view text) {
  return LooksLikeDomain(text) ? std::string(text) : NotShown(text.size());
}

std::string ShownAddress(std::string_view text) {
  return LooksLikeAddress(text) ? std::string(text) : NotShown(text.size());
}

}  // namespace wh
