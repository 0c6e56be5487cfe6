// An in-memory FileSystem for unit tests: files are a map from path to
// contents, and any path can be made to fail with a chosen error.
//
// Directories are implied by the paths of files, links and `dirs` (which
// holds directories that may be empty). Symbolic links map a path to its
// target; Open, ReadFile and Stat follow them, so a link to a missing path
// does not exist. ReadDir lists the names below a directory, sorted; Glob
// runs GlobWith over ReadDir and Stat.
#ifndef WARDENHALL_TESTS_SUPPORT_MEMORY_FILE_SYSTEM_H_
#define WARDENHALL_TESTS_SUPPORT_MEMORY_FILE_SYSTEM_H_

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/file_system.h"
#include "common/glob.h"

namespace wh::testing {

class MemoryFileSystem : public FileSystem {
 public:
  std::map<std::string, std::string> files;
  std::map<std::string, WallTime> mtimes;
  std::map<std::string, Error> failures;  // every operation on the path fails
  std::vector<std::string> opened;        // paths passed to Open/ReadFile
  std::map<std::string, std::string> links;  // symbolic link -> target
  std::set<std::string> dirs;                // directories, also empty ones

  Result<std::unique_ptr<File>> Open(const std::string& path,
                                     uint64_t max_bytes) override {
    Result<std::string> text = ReadFile(path, max_bytes);
    if (!text) return text.error();
    return NewMemoryFile(std::move(*text));
  }
  Result<std::string> ReadFile(const std::string& path,
                               uint64_t max_bytes) override {
    opened.push_back(path);
    if (auto error = Failure("open", path)) return *error;
    const std::string& text = files.at(Resolve(path));
    if (text.size() > max_bytes) {
      return Error::Invalid("read " + path + ": file is too large (more than " +
                            std::to_string(max_bytes) + " bytes)");
    }
    return text;
  }
  Result<FileInfo> Stat(const std::string& path) override {
    const std::string target = Resolve(path);
    FileInfo info;
    auto mtime = mtimes.find(target);
    if (mtime != mtimes.end()) info.mtime = mtime->second;
    if (!FailureSet(path) && files.count(target) == 0 && IsDir(target)) {
      info.is_dir = true;
      return info;
    }
    if (auto error = Failure("stat", path)) return *error;
    info.size = files.at(target).size();
    return info;
  }
  Result<std::vector<std::string>> ReadDir(const std::string& path) override {
    if (auto failure = FailureSet(path)) return *failure;
    const std::string target = Resolve(path);
    if (files.count(target) != 0 || !IsDir(target)) {
      return Error::NotFound("open " + path + ": No such file or directory");
    }
    const std::string prefix = target == "/" ? "/" : target + "/";
    std::set<std::string> names;
    auto add_child = [&](const std::string& key) {
      if (key.size() <= prefix.size() || key.compare(0, prefix.size(), prefix))
        return;
      names.insert(key.substr(prefix.size(),
                              key.find('/', prefix.size()) - prefix.size()));
    };
    for (const auto& entry : files) add_child(entry.first);
    for (const auto& entry : links) add_child(entry.first);
    for (const std::string& dir : dirs) add_child(dir);
    return std::vector<std::string>(names.begin(), names.end());
  }
  Result<std::vector<std::string>> Glob(const std::string& pattern) override {
    return GlobWith(*this, pattern);
  }
  Result<std::unique_ptr<WritableFile>> CreateExclusive(const std::string& path,
                                                        uint32_t) override {
    return Error::Internal("CreateExclusive not supported: " + path);
  }
  Result<bool> RemoveIfUnlocked(const std::string& path) override {
    return Error::Internal("RemoveIfUnlocked not supported: " + path);
  }
  Status Rename(const std::string& from, const std::string&) override {
    return Error::Internal("Rename not supported: " + from);
  }
  Status Remove(const std::string& path) override {
    return Error::Internal("Remove not supported: " + path);
  }
  Status SyncDir(const std::string& dir) override {
    return Error::Internal("SyncDir not supported: " + dir);
  }

 private:
  // `path` with symbolic links followed (a loop stops after 40 links).
  std::string Resolve(const std::string& path) const {
    std::string target = path;
    for (int hops = 0; hops < 40; ++hops) {
      auto link = links.find(target);
      if (link == links.end()) break;
      target = link->second;
    }
    return target;
  }
  bool IsDir(const std::string& path) const {
    if (dirs.count(path) != 0) return true;
    const std::string prefix = path == "/" ? "/" : path + "/";
    auto below = [&](const std::map<std::string, std::string>& map) {
      auto next = map.lower_bound(prefix);
      return next != map.end() &&
             next->first.compare(0, prefix.size(), prefix) == 0;
    };
    auto next_dir = dirs.lower_bound(prefix);
    return below(files) || below(links) ||
           (next_dir != dirs.end() &&
            next_dir->compare(0, prefix.size(), prefix) == 0);
  }
  // The failure set for `path` or for the path a link at it leads to.
  std::optional<Error> FailureSet(const std::string& path) const {
    auto failure = failures.find(path);
    if (failure == failures.end()) failure = failures.find(Resolve(path));
    if (failure != failures.end()) return failure->second;
    return std::nullopt;
  }
  std::optional<Error> Failure(const char* op, const std::string& path) const {
    if (auto failure = FailureSet(path)) return failure;
    if (files.count(Resolve(path)) == 0) {
      return Error::NotFound(std::string(op) + " " + path +
                             ": No such file or directory");
    }
    return std::nullopt;
  }
};

}  // namespace wh::testing

#endif  // WARDENHALL_TESTS_SUPPORT_MEMORY_FILE_SYSTEM_H_
