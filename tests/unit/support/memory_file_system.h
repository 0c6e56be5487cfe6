// An in-memory FileSystem for unit tests: files are a map from path to
// contents, any path can be made to fail with a chosen error, and any
// operation can be made to fail the way a full disk or a missing permission
// would.
//
// Directories are implied by the paths of files, links and `dirs` (which
// holds directories that may be empty). Symbolic links map a path to its
// target; Open, ReadFile and Stat follow them, so a link to a missing path
// does not exist. ReadDir lists the names below a directory, sorted; Glob
// runs GlobWith over ReadDir and Stat.
//
// Writing works as on a disk: CreateExclusive adds an empty file (with its
// mode in `modes`, held in `locked` until its WritableFile is closed or
// destroyed) in an existing directory, and the file's Append, Chmod, Chown
// and SetTimes change `files`, `modes`, `owners`, `atimes` and `mtimes`;
// Rename moves a file with all of these, Remove and RemoveIfUnlocked take
// it away. Every call is recorded in `calls`, and `faults` makes the n-th
// call of one operation fail:
//
//   MemoryFileSystem fs;
//   fs.dirs.insert("/c");
//   fs.faults["rename"] = {EXDEV};   // the first rename fails
//   ... fs.calls == {"create /c/x<uuid>", "write /c/x<uuid>", ...}
//
// Thread-safety: none; one thread at a time.
#ifndef WARDENHALL_TESTS_SUPPORT_MEMORY_FILE_SYSTEM_H_
#define WARDENHALL_TESTS_SUPPORT_MEMORY_FILE_SYSTEM_H_

#include <sys/types.h>

#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/base_name.h"
#include "common/file_system.h"
#include "common/glob.h"

namespace wh::testing {

class MemoryFileSystem : public FileSystem {
 public:
  // The `at`-th call (counted from 0) of an operation fails with `errnum`,
  // in the words the host uses ("write <path>: No space left on device").
  struct Fault {
    int errnum = EIO;
    int at = 0;
  };

  std::map<std::string, std::string> files;
  std::map<std::string, WallTime> mtimes;
  std::map<std::string, WallTime> atimes;
  std::map<std::string, uint32_t> modes;  // permission bits given
  std::map<std::string, std::pair<uid_t, gid_t>> owners;
  std::set<std::string> locked;           // held by a live writer
  std::map<std::string, Error> failures;  // every operation on the path fails
  std::vector<std::string> opened;        // paths passed to Open/ReadFile
  std::map<std::string, std::string> links;  // symbolic link -> target
  std::set<std::string> dirs;                // directories, also empty ones
  // By the operation's word in `calls`: open, read, readdir, create, write,
  // sync, fchmod, fchown, futimens, close, rename, remove, remove-unlocked,
  // syncdir.
  std::map<std::string, Fault> faults;
  // "<op> <path>" for every call, "rename <from> <to>" for a rename.
  std::vector<std::string> calls;
  std::string created;  // the last path given to CreateExclusive

  Result<std::unique_ptr<File>> Open(const std::string& path,
                                     uint64_t max_bytes) override {
    Result<std::string> text = Read("open", path, max_bytes);
    if (!text) return text.error();
    return NewMemoryFile(std::move(*text));
  }
  Result<std::string> ReadFile(const std::string& path,
                               uint64_t max_bytes) override {
    return Read("read", path, max_bytes);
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
    auto mode = modes.find(target);
    if (mode != modes.end()) info.mode = mode->second;
    return info;
  }
  Result<std::vector<std::string>> ReadDir(const std::string& path) override {
    if (auto fault = Injected("readdir", "open", path)) return *fault;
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

  Result<std::unique_ptr<WritableFile>> CreateExclusive(
      const std::string& path, uint32_t mode) override {
    created = path;
    if (auto fault = Injected("create", "open", path)) return *fault;
    if (auto failure = FailureSet(path)) return *failure;
    if (files.count(path) != 0 || links.count(path) != 0 || IsDir(path)) {
      return Error::FromErrno("open " + path, EEXIST);
    }
    const std::string dir = DirName(path);
    if (files.count(dir) != 0) return Error::FromErrno("open " + path, ENOTDIR);
    if (!IsDir(dir)) return Error::FromErrno("open " + path, ENOENT);
    files[path] = "";
    modes[path] = mode;
    locked.insert(path);
    return std::unique_ptr<WritableFile>(new MemoryWritableFile(this, path));
  }
  Result<bool> RemoveIfUnlocked(const std::string& path) override {
    if (auto fault = Injected("remove-unlocked", "remove", path)) return *fault;
    if (auto failure = FailureSet(path)) return *failure;
    if (files.count(path) == 0 || locked.count(path) != 0) return false;
    Erase(path);
    return true;
  }
  Status Rename(const std::string& from, const std::string& to) override {
    if (auto fault = Injected("rename", "rename", from + " " + to)) {
      return *fault;
    }
    for (const std::string& path : {from, to}) {
      if (auto failure = FailureSet(path)) return *failure;
    }
    if (files.count(from) == 0) {
      return Error::FromErrno("rename " + from + " " + to, ENOENT);
    }
    Erase(to);
    Move(files, from, to);
    Move(modes, from, to);
    Move(owners, from, to);
    Move(atimes, from, to);
    Move(mtimes, from, to);
    if (locked.erase(from) != 0) locked.insert(to);
    return OkStatus();
  }
  Status Remove(const std::string& path) override {
    if (auto fault = Injected("remove", "remove", path)) return *fault;
    if (auto failure = FailureSet(path)) return *failure;
    if (files.count(path) == 0)
      return Error::FromErrno("remove " + path, ENOENT);
    Erase(path);
    return OkStatus();
  }
  Status SyncDir(const std::string& dir) override {
    if (auto fault = Injected("syncdir", "sync", dir)) return *fault;
    if (auto failure = FailureSet(dir)) return *failure;
    if (!IsDir(dir)) return Error::FromErrno("open " + dir, ENOENT);
    return OkStatus();
  }

 private:
  class MemoryWritableFile : public WritableFile {
   public:
    MemoryWritableFile(MemoryFileSystem* fs, std::string path)
        : fs_(fs), path_(std::move(path)) {}
    ~MemoryWritableFile() override {
      if (!closed_) fs_->locked.erase(path_);
    }

    Status Append(std::string_view data) override {
      if (auto fault = fs_->Injected("write", "write", path_)) return *fault;
      // A file removed while open takes its data with it.
      auto file = fs_->files.find(path_);
      if (file != fs_->files.end()) file->second.append(data);
      return OkStatus();
    }
    Status Sync() override {
      if (auto fault = fs_->Injected("sync", "sync", path_)) return *fault;
      return OkStatus();
    }
    Status Chmod(uint32_t mode) override {
      if (auto fault = fs_->Injected("fchmod", "chmod", path_)) return *fault;
      fs_->modes[path_] = mode;
      return OkStatus();
    }
    Status Chown(uid_t uid, gid_t gid) override {
      if (auto fault = fs_->Injected("fchown", "chown", path_)) return *fault;
      fs_->owners[path_] = {uid, gid};
      return OkStatus();
    }
    Status SetTimes(WallTime atime, WallTime mtime) override {
      if (auto fault = fs_->Injected("futimens", "chtimes", path_)) {
        return *fault;
      }
      fs_->atimes[path_] = atime;
      fs_->mtimes[path_] = mtime;
      return OkStatus();
    }
    // Closes the file even when the close is made to fail, as close(2) does.
    Status Close() override {
      closed_ = true;
      fs_->locked.erase(path_);
      if (auto fault = fs_->Injected("close", "close", path_)) return *fault;
      return OkStatus();
    }

   private:
    MemoryFileSystem* fs_;
    std::string path_;
    bool closed_ = false;
  };

  // Records the call "<op> <path>" and returns the injected error when this
  // call of `op` is the one to fail; `host_op` is the host's word for it.
  std::optional<Error> Injected(const std::string& op, const char* host_op,
                                const std::string& path) {
    calls.push_back(op + " " + path);
    const int count = counts_[op]++;
    auto fault = faults.find(op);
    if (fault == faults.end() || fault->second.at != count) return std::nullopt;
    return Error::FromErrno(std::string(host_op) + " " + path,
                            fault->second.errnum);
  }
  Result<std::string> Read(const char* op, const std::string& path,
                           uint64_t max_bytes) {
    opened.push_back(path);
    if (auto fault = Injected(op, op, path)) return *fault;
    if (auto error = Failure("open", path)) return *error;
    const std::string& text = files.at(Resolve(path));
    if (text.size() > max_bytes) {
      return Error::Invalid("read " + path + ": file is too large (more than " +
                            std::to_string(max_bytes) + " bytes)");
    }
    return text;
  }
  void Erase(const std::string& path) {
    files.erase(path);
    modes.erase(path);
    owners.erase(path);
    atimes.erase(path);
    mtimes.erase(path);
    locked.erase(path);
  }
  template <typename Map>
  static void Move(Map& map, const std::string& from, const std::string& to) {
    auto node = map.extract(from);
    if (node.empty()) return;
    node.key() = to;
    map.insert(std::move(node));
  }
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

  std::map<std::string, int> counts_;  // calls so far, by operation
};

}  // namespace wh::testing

#endif  // WARDENHALL_TESTS_SUPPORT_MEMORY_FILE_SYSTEM_H_
