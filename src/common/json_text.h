// JSON text for the program's listings and reports: a string escaped so
// that it is safe to embed in a web page as well as to parse.
//
//   std::string out = "[";
//   AppendJsonString(domain, &out);
//
// Thread-safety: pure function.
#ifndef WARDENHALL_COMMON_JSON_TEXT_H_
#define WARDENHALL_COMMON_JSON_TEXT_H_

#include <string>
#include <string_view>

namespace wh {

// Appends `text` as a JSON string, escaping as a web page needs it: the
// usual escapes, plus <, > and & (and the line separators U+2028 and
// U+2029) as \uXXXX; a byte that is not UTF-8 becomes \ufffd.
void AppendJsonString(std::string_view text, std::string* out);

}  // namespace wh

#endif  // WARDENHALL_COMMON_JSON_TEXT_H_
