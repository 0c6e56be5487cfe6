// The temporary files of a replacement (cache_file/replace.h): their names,
// and the clean-up of those that a killed writer left next to its target.
//
// A writer's temporary file is named after its target with a version-4 UUID
// appended ("/etc/x.dat0f8e2c1a-6b3d-4e57-9a21-c4d5e6f70819") and is held
// under an exclusive flock from creation to rename (FileSystem::
// CreateExclusive), so a file that can be locked without waiting belongs to
// no live writer.
//
//   RemoveLeftoverTemporaries(fs, kSslCachePath);  // once, at start-up
//
// Thread-safety: the functions keep no state; the clean-up must not race a
// writer of the same process (single-threaded callers only).
#ifndef WARDENHALL_CACHE_FILE_TEMP_FILES_H_
#define WARDENHALL_CACHE_FILE_TEMP_FILES_H_

#include <string>
#include <string_view>

#include "common/file_system.h"

namespace wh::cache_file {

// A new temporary name for `target`: the target followed by a new UUID.
std::string TemporaryName(const std::string& target);

// Whether `name` is `base` followed by a UUID in the form NewUuidV4 gives.
bool IsTemporaryName(std::string_view name, std::string_view base);

// Removes the regular files in the directory of `target` whose names are
// the target's name followed by a UUID and that no live writer holds
// locked. Logs each removal at Error level ("removed leftover temporary
// file <path>") and each failure ("can't remove leftover temporary file:
// <error>", "can't list leftover temporary files: <error>"); a missing
// directory, or one that is no directory (ENOTDIR), is passed over silently:
// the writer of the target reports it. Touches nothing else.
void RemoveLeftoverTemporaries(FileSystem& fs, const std::string& target);

}  // namespace wh::cache_file

#endif  // WARDENHALL_CACHE_FILE_TEMP_FILES_H_
