#include "cli/ip_address.h"

#include <cstdint>

namespace wh::cli {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a run of at least one digit in `base` at the start of *s, removes
// it and stores its value in *value. Fails when there is no digit or the
// value passes `max`; leading zeros may be as many as they like.
bool ConsumeNumber(std::string_view* s, int base, uint32_t max,
                   uint32_t* value) {
  size_t i = 0;
  uint32_t n = 0;
  for (; i < s->size(); ++i) {
    int digit = base == 10 ? (IsDigit((*s)[i]) ? (*s)[i] - '0' : -1)
                           : HexValue((*s)[i]);
    if (digit < 0) break;
    n = n * static_cast<uint32_t>(base) + static_cast<uint32_t>(digit);
    if (n > max) return false;
  }
  if (i == 0) return false;
  s->remove_prefix(i);
  *value = n;
  return true;
}

bool IsIpv4(std::string_view s) {
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (s.empty() || s.front() != '.') return false;
      s.remove_prefix(1);
    }
    uint32_t value;
    if (!ConsumeNumber(&s, 10, 255, &value)) return false;
  }
  return s.empty();
}

bool IsIpv6(std::string_view s) {
  constexpr int kGroups = 8;
  int groups = 0;
  bool compressed = false;
  if (s.substr(0, 2) == "::") {
    compressed = true;
    s.remove_prefix(2);
  }
  while (!s.empty()) {
    // A dotted IPv4 address stands for the last two groups.
    size_t end = s.find(':');
    if (s.substr(0, end).find('.') != std::string_view::npos) {
      if (groups + 2 > kGroups || (!compressed && groups + 2 != kGroups)) {
        return false;
      }
      if (!IsIpv4(s)) return false;
      groups += 2;
      s = {};
      break;
    }
    uint32_t value;
    if (groups == kGroups || !ConsumeNumber(&s, 16, 0xffff, &value)) {
      return false;
    }
    ++groups;
    if (s.empty()) break;
    if (s.front() != ':') return false;
    s.remove_prefix(1);
    if (!s.empty() && s.front() == ':') {
      if (compressed) return false;
      compressed = true;
      s.remove_prefix(1);
    } else if (s.empty()) {
      return false;  // a single trailing colon
    }
  }
  // "::" stands for at least one zero group.
  return compressed ? groups < kGroups : groups == kGroups;
}

}  // namespace

bool IsValidIpAddress(std::string_view text) {
  for (char c : text) {
    if (c == '.') return IsIpv4(text);
    if (c == ':') return IsIpv6(text);
  }
  return false;
}

}  // namespace wh::cli
