// What a message may show of a value that came from outside the program.
//
// The panel's files, the command's JSON records, the agent configuration
// and the key and certificate files are shaped by hosting customers, and
// the key files hold private keys. A log line, an error or a report names
// the place of a problem (a file name, a line or record number, a field
// name, a byte offset, a length) and never repeats such a value. A path, a
// domain or an address that a line must name is shown as it is only when it
// looks like one; anything else is replaced by a placeholder that gives its
// length and says it is not shown, so that a key pasted into a field, or a
// value of 16 MiB, costs the line a few bytes:
//
//   ShownPath("/etc/ssl/a.key")                  -> /etc/ssl/a.key
//   ShownPath("-----BEGIN EC PRIVATE KEY-----")  -> <30 bytes, not shown>
//   ShownAddress("10.0.0.300")                   -> 10.0.0.300
//   ShownAddress("localhost")                    -> <9 bytes, not shown>
//
// A line that quotes its value quotes the placeholder the same way.
//
// Thread-safety: pure functions.
#ifndef WARDENHALL_COMMON_SHOWN_H_
#define WARDENHALL_COMMON_SHOWN_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace wh {

// The longest path, domain and address text a message shows.
inline constexpr size_t kMaxShownPathBytes = 4096;
inline constexpr size_t kMaxShownDomainBytes = 253;
inline constexpr size_t kMaxShownAddressBytes = 45;

// "<1,734 bytes, not shown>" ("<1 byte, not shown>" for one byte).
std::string NotShown(size_t bytes);

// A path: valid UTF-8 of printable characters (common/quote.h's
// IsPrintableRune), at most kMaxShownPathBytes, without a PEM armour line
// ("-----BEGIN").
bool LooksLikePath(std::string_view text);

// A domain: 1 to kMaxShownDomainBytes of ASCII letters, digits, '-', '.',
// '_' and '*' (a wildcard label).
bool LooksLikeDomain(std::string_view text);

// An address: at most kMaxShownAddressBytes of hexadecimal digits, '.' and
// ':', optionally followed by '%' and a zone (an interface name: ASCII
// letters, digits, '-', '.', '_'), "fe80::1%eth0".
bool LooksLikeAddress(std::string_view text);

// `text` with every run of kMinHiddenBase64Run or more base64 characters
// (ASCII letters, digits, '+', '/', '=') replaced by NotShown of its length:
// for a text of unknown make (a library's exception quoting its input)
// that must leave the host without any key or certificate body in it.
inline constexpr size_t kMinHiddenBase64Run = 20;
std::string WithoutBase64Runs(std::string_view text);

// `text` when it looks like a path (a domain, an address), else NotShown.
std::string ShownPath(std::string_view text);
std::string ShownDomain(std::string_view text);
std::string ShownAddress(std::string_view text);

}  // namespace wh

#endif  // WARDENHALL_COMMON_SHOWN_H_
