// An in-memory FileSystem for unit tests: files are a map from path to
// contents, and any path can be made to fail with a chosen error.
#ifndef WARDENHALL_TESTS_SUPPORT_MEMORY_FILE_SYSTEM_H_
#define WARDENHALL_TESTS_SUPPORT_MEMORY_FILE_SYSTEM_H_

#include <map>
#include <string>
#include <vector>

#include "common/file_system.h"

namespace wh::testing {

class MemoryFileSystem : public FileSystem {
 public:
  std::map<std::string, std::string> files;
  std::map<std::string, WallTime> mtimes;
  std::map<std::string, Error> failures;  // every operation on the path fails
  std::vector<std::string> opened;        // paths passed to Open/ReadFile

  Result<std::unique_ptr<File>> Open(const std::string& path) override {
    opened.push_back(path);
    if (auto error = Failure("open", path)) return *error;
    return NewMemoryFile(files.at(path));
  }
  Result<std::string> ReadFile(const std::string& path) override {
    opened.push_back(path);
    if (auto error = Failure("open", path)) return *error;
    return files.at(path);
  }
  Result<FileInfo> Stat(const std::string& path) override {
    if (auto error = Failure("stat", path)) return *error;
    FileInfo info;
    info.size = files.at(path).size();
    auto mtime = mtimes.find(path);
    if (mtime != mtimes.end()) info.mtime = mtime->second;
    return info;
  }
  Result<std::vector<std::string>> ReadDir(const std::string& path) override {
    return Error::Internal("ReadDir not supported: " + path);
  }
  Result<std::vector<std::string>> Glob(const std::string& pattern) override {
    return Error::Internal("Glob not supported: " + pattern);
  }
  Result<std::unique_ptr<WritableFile>> CreateExclusive(const std::string& path,
                                                        uint32_t) override {
    return Error::Internal("CreateExclusive not supported: " + path);
  }
  Status Chmod(const std::string& path, uint32_t) override {
    return Error::Internal("Chmod not supported: " + path);
  }
  Status Chown(const std::string& path, uid_t, gid_t) override {
    return Error::Internal("Chown not supported: " + path);
  }
  Status SetTimes(const std::string& path, WallTime, WallTime) override {
    return Error::Internal("SetTimes not supported: " + path);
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
  std::optional<Error> Failure(const char* op, const std::string& path) const {
    auto failure = failures.find(path);
    if (failure != failures.end()) return failure->second;
    if (files.count(path) == 0) {
      return Error::NotFound(std::string(op) + " " + path +
                             ": No such file or directory");
    }
    return std::nullopt;
  }
};

}  // namespace wh::testing

#endif  // WARDENHALL_TESTS_SUPPORT_MEMORY_FILE_SYSTEM_H_
