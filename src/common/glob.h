// The glob engine behind FileSystem::Glob: a pattern parser, the matcher of
// one path element, and the walk that lists the pattern's directories
// through a FileSystem (on threads of its own where there are many).
// The pattern syntax is the one FileSystem::Glob documents.
//
//   Result<bool> hit = GlobMatch("*_SSL.cache", "example.com_SSL.cache");
//   // A fake FileSystem implements Glob over its own ReadDir and Stat:
//   Result<std::vector<std::string>> Glob(const std::string& p) override {
//     return GlobWith(*this, p);
//   }
//
// Thread-safety: reentrant; GlobWith calls `fs` from the calling thread
// and, with `list_threads` > 0, from threads of its own.
#ifndef WARDENHALL_COMMON_GLOB_H_
#define WARDENHALL_COMMON_GLOB_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_system.h"
#include "common/result.h"

namespace wh {

// Reports whether `name` (one path element) matches `pattern` with the
// syntax of FileSystem::Glob. Returns "syntax error in pattern" (kInvalid)
// for a malformed pattern, whether or not the name matches.
Result<bool> GlobMatch(std::string_view pattern, std::string_view name);

// Runs Glob over `fs`: the pattern's directories are listed with ReadDir
// (one that cannot be listed, or is no directory, matches nothing) and a
// pattern without wildcards is tested with Stat, so fakes of FileSystem can
// implement Glob by calling this. With `list_threads` > 0 and many
// directories to list at the last level (a wildcard in the last name),
// they are listed ahead on that many threads of its own (see ReadAhead):
// for a file system that takes calls from any thread. Same result either
// way.
Result<std::vector<std::string>> GlobWith(FileSystem& fs,
                                          const std::string& pattern,
                                          size_t list_threads = 0);

}  // namespace wh

#endif  // WARDENHALL_COMMON_GLOB_H_
