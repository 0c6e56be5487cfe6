// Decoding of single UTF-8 sequences, shared by the quoting and the file
// name patterns.
//
// Thread-safety: pure functions.
#ifndef WARDENHALL_COMMON_UTF8_H_
#define WARDENHALL_COMMON_UTF8_H_

#include <cstddef>
#include <string_view>

namespace wh {

// Decodes the UTF-8 sequence at the start of `s` (REQUIRES: !s.empty()).
// Returns its length in bytes and stores the character in *rune. Returns 0
// when the first byte does not start a valid sequence: overlong forms,
// surrogates, values above U+10FFFF and truncated sequences are invalid.
size_t DecodeUtf8Rune(std::string_view s, char32_t* rune);

}  // namespace wh

#endif  // WARDENHALL_COMMON_UTF8_H_
