// Trimming of white space as panel and OS files are read: Unicode
// White_Space runes at both ends, so a no-break space or a line separator
// goes too.
//
// Thread-safety: pure function.
#ifndef WARDENHALL_HOSTFACTS_TRIM_SPACE_H_
#define WARDENHALL_HOSTFACTS_TRIM_SPACE_H_

#include <string_view>

namespace wh {

// Returns `text` without leading and trailing white space (Unicode
// White_Space runes: tab, line feed, vertical tab, form feed, carriage
// return, space, U+0085, U+00A0 and the others above U+00FF). Bytes that are
// not valid UTF-8 count as text.
std::string_view TrimSpace(std::string_view text);

}  // namespace wh

#endif  // WARDENHALL_HOSTFACTS_TRIM_SPACE_H_
