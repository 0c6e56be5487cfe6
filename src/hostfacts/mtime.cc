#include "hostfacts/mtime.h"

namespace wh {

Result<WallTime> GetMTime(FileSystem& fs, const std::string& path) {
  Result<FileInfo> info = fs.Stat(path);
  if (!info) return info.error();
  return info->mtime;
}

WallTime MaxModified(FileSystem& fs, const std::vector<std::string>& paths) {
  WallTime newest = WallTime::Zero();
  for (const std::string& path : paths) {
    Result<WallTime> mtime = GetMTime(fs, path);
    if (mtime && *mtime > newest) newest = *mtime;
  }
  return newest;
}

}  // namespace wh
