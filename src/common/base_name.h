// The elements of a slash-separated path: the last one, as the program's role
// dispatch and its system-log tag need it, and the directory part, where
// temporary files go next to their target.
//
// Thread-safety: pure function.
#ifndef WARDENHALL_COMMON_BASE_NAME_H_
#define WARDENHALL_COMMON_BASE_NAME_H_

#include <string>
#include <string_view>

namespace wh {

// Returns the part of `path` after its last "/", ignoring trailing slashes:
// "/usr/bin/x" -> "x", "a/b/" -> "b", "x" -> "x". A path made only of
// slashes gives "/", and an empty path gives "".
std::string BaseName(std::string_view path);

// Returns the directory part of the file path `path`: everything before its
// last "/" ("/etc/x" -> "/etc"), "/" for a file in the root, and "." when
// there is no "/".
std::string DirName(std::string_view path);

}  // namespace wh

#endif  // WARDENHALL_COMMON_BASE_NAME_H_
