// Unicode lower-casing of UTF-8 text, rune by rune with the simple (one to
// one) case mapping, as OS identities and panel names are compared.
//
// Thread-safety: pure function.
#ifndef WARDENHALL_HOSTFACTS_LOWER_CASE_H_
#define WARDENHALL_HOSTFACTS_LOWER_CASE_H_

#include <string>
#include <string_view>

namespace wh {

// Returns `text` with every rune mapped to its simple lower-case form
// ("Ubuntu" -> "ubuntu", "ÉTÉ" -> "été"). Bytes that are not valid UTF-8 are
// kept unchanged.
std::string ToLower(std::string_view text);

}  // namespace wh

#endif  // WARDENHALL_HOSTFACTS_LOWER_CASE_H_
