/*
 * Normalises host names to lower-case ASCII and matches certificate names against them.
 * AsciiHostName sets a leading "*." aside, sends a name through ICU only if it holds non-ASCII
 * bytes, lowers the case and then tests the labels, so converted and plain names meet the same
 * final check. NameCovers validates nothing itself: it compares the text it is given and relies on
 * `host` having been normalised first.
 */
#include "check/host_name.h"

#include <unicode/uidna.h>

#include <cstdint>
#include <memory>
#include <utility>

namespace wh::check {
namespace {

constexpr size_t kMaxName = 253;
constexpr size_t kMaxLabel = 63;

char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsLdh(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// Whether lower-case ASCII `name` is labels of letters, digits and hyphens.
bool IsLdhName(std::string_view name) {
  if (name.empty() || name.size() > kMaxName) return false;
  size_t start = 0;
  while (true) {
    size_t dot = name.find('.', start);
    std::string_view label = name.substr(start, dot == std::string_view::npos
                                                    ? std::string_view::npos
                                                    : dot - start);
    // An empty label fails, so "a..b", ".a" and "a." are all refused; for "a." the last round
    // starts at the end of the name, where substr yields an empty label.
    if (label.empty() || label.size() > kMaxLabel || label.front() == '-' ||
        label.back() == '-') {
      return false;
    }
    for (char c : label) {
      if (!IsLdh(c)) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

struct IdnaClose {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// The UTS #46 ASCII form of a name holding non-ASCII bytes, or nullopt when
// ICU reports any error for it.
std::optional<std::string> IdnaToAscii(std::string_view name) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UIDNA, IdnaClose> idna(uidna_openUTS46(
      UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ,
      &status));
  if (U_FAILURE(status)) return std::nullopt;
  // One byte more than the longest name: a result that does not fit makes ICU fail with an
  // overflow error, and one of exactly 254 is left for IsLdhName to refuse.
  std::string out(kMaxName + 1, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  const int32_t length = uidna_nameToASCII_UTF8(
      idna.get(), name.data(), static_cast<int32_t>(name.size()), out.data(),
      static_cast<int32_t>(out.size()), &info, &status);
  // ICU reports invalid labels in info.errors while status can still be a success, so both are
  // tested.
  if (U_FAILURE(status) || info.errors != 0 || length < 0) return std::nullopt;
  out.resize(static_cast<size_t>(length));
  return out;
}

}  // namespace

std::optional<std::string> AsciiHostName(std::string_view name) {
  std::string prefix;
  if (name.substr(0, 2) == "*.") {
    prefix = "*.";
    name.remove_prefix(2);
  }
  // Bounds the work given to ICU and keeps the size well inside int32_t for the cast in
  // IdnaToAscii.
  if (name.size() > 4 * kMaxName) return std::nullopt;
  std::string ascii;
  bool non_ascii = false;
  for (char c : name) non_ascii |= static_cast<unsigned char>(c) >= 0x80;
  if (non_ascii) {
    std::optional<std::string> converted = IdnaToAscii(name);
    if (!converted) return std::nullopt;
    ascii = std::move(*converted);
  } else {
    ascii.assign(name);
  }
  for (char& c : ascii) c = LowerAscii(c);
  if (!IsLdhName(ascii)) return std::nullopt;
  return prefix + ascii;
}

bool NameCovers(std::string_view pattern, std::string_view host) {
  auto equal = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    }
    return true;
  };
  if (equal(pattern, host)) return true;
  if (pattern.substr(0, 2) != "*.") return false;
  const std::string_view rest = pattern.substr(2);
  if (rest.find('.') == std::string_view::npos) return false;
  const size_t dot = host.find('.');
  // The host's first label must be a real one, not "*" itself.
  if (dot == std::string_view::npos || dot == 0 || host.substr(0, 2) == "*.") {
    return false;
  }
  return equal(host.substr(dot + 1), rest);
}

}  // namespace wh::check
