// A FileSystem that forwards to another (the host's, in these tests) and
// can be told to make one operation fail, the way a full disk or a missing
// permission would. It also records the calls the cache writer makes, so
// tests can check their order and that a quiet check opens nothing.
#ifndef WARDENHALL_TESTS_UNIT_CACHE_FAULTY_FILE_SYSTEM_H_
#define WARDENHALL_TESTS_UNIT_CACHE_FAULTY_FILE_SYSTEM_H_

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "common/file_system.h"

namespace wh::testing {

class FaultyFileSystem : public FileSystem {
 public:
  // Which operation fails, with the error the host would give.
  struct Faults {
    bool create = false;
    int append_at = -1;  // the n-th Append (0-based) fails with ENOSPC
    bool sync = false;
    bool close = false;
    bool chmod = false;
    bool chown = false;
    bool set_times = false;
    bool rename = false;
    bool sync_dir = false;
  };

  explicit FaultyFileSystem(FileSystem& base) : base_(base) {}

  Faults faults;
  // "op path" for every call that opens, creates or changes a file.
  std::vector<std::string> calls;
  int opens = 0;        // Open, ReadFile and CreateExclusive calls
  std::string created;  // the last path given to CreateExclusive

  Result<std::unique_ptr<File>> Open(const std::string& path,
                                     uint64_t max_bytes) override {
    ++opens;
    calls.push_back("open " + path);
    return base_.Open(path, max_bytes);
  }
  Result<std::string> ReadFile(const std::string& path,
                               uint64_t max_bytes) override {
    ++opens;
    calls.push_back("read " + path);
    return base_.ReadFile(path, max_bytes);
  }
  Result<FileInfo> Stat(const std::string& path) override {
    return base_.Stat(path);
  }
  Result<std::vector<std::string>> ReadDir(const std::string& path) override {
    return base_.ReadDir(path);
  }
  Result<std::vector<std::string>> Glob(const std::string& pattern) override {
    return base_.Glob(pattern);
  }

  Result<std::unique_ptr<WritableFile>> CreateExclusive(
      const std::string& path, uint32_t mode) override {
    ++opens;
    created = path;
    calls.push_back("create " + path);
    if (faults.create) return Error::FromErrno("open " + path, ENOENT);
    auto file = base_.CreateExclusive(path, mode);
    if (!file) return file.error();
    return std::unique_ptr<WritableFile>(
        new FaultyFile(this, path, std::move(*file)));
  }
  Result<bool> RemoveIfUnlocked(const std::string& path) override {
    calls.push_back("remove-unlocked " + path);
    return base_.RemoveIfUnlocked(path);
  }
  Status Rename(const std::string& from, const std::string& to) override {
    calls.push_back("rename " + from + " " + to);
    if (faults.rename) {
      return Error::FromErrno("rename " + from + " " + to, EXDEV);
    }
    return base_.Rename(from, to);
  }
  Status Remove(const std::string& path) override {
    calls.push_back("remove " + path);
    return base_.Remove(path);
  }
  Status SyncDir(const std::string& dir) override {
    calls.push_back("syncdir " + dir);
    if (faults.sync_dir) return Error::FromErrno("sync " + dir, EIO);
    return base_.SyncDir(dir);
  }

 private:
  class FaultyFile : public WritableFile {
   public:
    FaultyFile(FaultyFileSystem* fs, std::string path,
               std::unique_ptr<WritableFile> base)
        : fs_(fs), path_(std::move(path)), base_(std::move(base)) {}

    Status Append(std::string_view data) override {
      fs_->calls.push_back("write " + path_);
      if (appends_++ == fs_->faults.append_at) {
        return Error::FromErrno("write " + path_, ENOSPC);
      }
      return base_->Append(data);
    }
    Status Sync() override {
      fs_->calls.push_back("sync " + path_);
      if (fs_->faults.sync) return Error::FromErrno("sync " + path_, EIO);
      return base_->Sync();
    }
    Status Chmod(uint32_t mode) override {
      fs_->calls.push_back("fchmod " + path_);
      if (fs_->faults.chmod) return Error::FromErrno("chmod " + path_, EPERM);
      return base_->Chmod(mode);
    }
    Status Chown(uid_t uid, gid_t gid) override {
      fs_->calls.push_back("fchown " + path_);
      if (fs_->faults.chown) return Error::FromErrno("chown " + path_, EPERM);
      return base_->Chown(uid, gid);
    }
    Status SetTimes(WallTime atime, WallTime mtime) override {
      fs_->calls.push_back("futimens " + path_);
      if (fs_->faults.set_times) {
        return Error::FromErrno("chtimes " + path_, EPERM);
      }
      return base_->SetTimes(atime, mtime);
    }
    Status Close() override {
      fs_->calls.push_back("close " + path_);
      Status closed = base_->Close();
      if (fs_->faults.close) return Error::FromErrno("close " + path_, EIO);
      return closed;
    }

   private:
    FaultyFileSystem* fs_;
    std::string path_;
    std::unique_ptr<WritableFile> base_;
    int appends_ = 0;
  };

  FileSystem& base_;
};

}  // namespace wh::testing

#endif  // WARDENHALL_TESTS_UNIT_CACHE_FAULTY_FILE_SYSTEM_H_
