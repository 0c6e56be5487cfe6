/*
 * Splits paths by searching their text for slashes; the file system is not consulted.
 */
#include "common/base_name.h"

namespace wh {

std::string BaseName(std::string_view path) {
  if (path.empty()) return "";
  size_t end = path.find_last_not_of('/');
  if (end == std::string_view::npos) return "/";
  // For "a/b//" end is 2, which leaves "a/b"; its last slash is at 1, giving "b".
  path = path.substr(0, end + 1);
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path
                                                     : path.substr(slash + 1));
}

std::string DirName(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

}  // namespace wh
