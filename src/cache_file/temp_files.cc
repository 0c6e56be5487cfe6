/*
 * Names temporary files and clears away those that match the naming pattern.
 * RemoveLeftoverTemporaries lists the target's directory, filters it through IsTemporaryName and
 * leaves the lock test to RemoveIfUnlocked; its failures are logged, not returned.
 */
#include "cache_file/temp_files.h"

#include <vector>

#include "common/base_name.h"
#include "common/uuid.h"
#include "logging/log.h"

namespace wh::cache_file {

std::string TemporaryName(const std::string& target) {
  return target + NewUuidV4();
}

bool IsTemporaryName(std::string_view name, std::string_view base) {
  // 36 is 32 hexadecimal digits and 4 hyphens. Checking the size first keeps the substr and the
  // fixed indexes below in range.
  if (name.size() != base.size() + 36 || name.substr(0, base.size()) != base) {
    return false;
  }
  std::string_view uuid = name.substr(base.size());
  for (size_t i = 0; i < uuid.size(); ++i) {
    char c = uuid[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  // Index 14 holds the UUID's version digit and index 19 its variant, which is 8, 9, a or b.
  return uuid[14] == '4' &&
         std::string_view("89ab").find(uuid[19]) != std::string_view::npos;
}

void RemoveLeftoverTemporaries(FileSystem& fs, const std::string& target) {
  const std::string dir = DirName(target);
  Result<std::vector<std::string>> names = fs.ReadDir(dir);
  if (!names) {
    // A missing directory holds no leftovers, and neither does a path
    // through a regular file (ENOTDIR); the writer reports either.
    if (!names.error().IsNotFound() && !names.error().IsNotDirectory()) {
      log::Errorf("can't list leftover temporary files: {}", names.error());
    }
    return;
  }
  const std::string base = BaseName(target);
  for (const std::string& name : *names) {
    if (!IsTemporaryName(name, base)) continue;
    const std::string path = dir == "/" ? "/" + name : dir + "/" + name;
    // Three outcomes: an error, true for a file removed, and false for one left alone, which is
    // not logged. One failure does not end the loop.
    Result<bool> removed = fs.RemoveIfUnlocked(path);
    if (!removed) {
      log::Errorf("can't remove leftover temporary file: {}", removed.error());
    } else if (*removed) {
      log::Errorf("removed leftover temporary file {}", path);
    }
  }
}

}  // namespace wh::cache_file
