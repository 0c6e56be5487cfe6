// Validation of IP address texts, as the default destinations accept them
// from input records.
//
// Valid texts:
//   - IPv4 dotted decimal: exactly four decimal numbers from 0 to 255
//     separated by dots. Leading zeros are read as decimal ("010" is 10).
//   - IPv6: eight groups of hexadecimal digits (either letter case), each
//     worth at most ffff, separated by colons. One run of one or more zero
//     groups may be written as "::", once. The last two groups may be
//     written as a dotted IPv4 address ("::ffff:192.0.2.1").
// The first dot or colon of the text decides which form it must have.
// Nothing else is valid: no zone ("%eth0"), brackets, port, prefix length
// or white space.
//
// Thread-safety: pure function.
#ifndef WARDENHALL_CLI_IP_ADDRESS_H_
#define WARDENHALL_CLI_IP_ADDRESS_H_

#include <string_view>

namespace wh::cli {

bool IsValidIpAddress(std::string_view text);

}  // namespace wh::cli

#endif  // WARDENHALL_CLI_IP_ADDRESS_H_
