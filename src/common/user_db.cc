#include "common/user_db.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <fmt/format.h>

namespace wh {
namespace {

UserEntry ToEntry(const passwd& pw) {
  return UserEntry{pw.pw_name, std::to_string(pw.pw_uid),
                   std::to_string(pw.pw_gid), pw.pw_dir};
}

// Calls `lookup(&pw, buf, size, &found)` with a buffer that grows while the
// call reports ERANGE. Returns the errno value of the last call (0 when it
// succeeded, with *found null when there is no such entry).
template <typename Lookup>
int LookupGrowing(Lookup lookup, passwd* pw, std::vector<char>* buf,
                  passwd** found) {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  buf->resize(hint > 0 ? static_cast<size_t>(hint) : 1024);
  for (;;) {
    int rc = lookup(pw, buf->data(), buf->size(), found);
    if (rc == EINTR) continue;
    if (rc != ERANGE || buf->size() >= (1u << 20)) return rc;
    buf->resize(buf->size() * 2);
  }
}

class HostUserDbImpl final : public UserDb {
 public:
  Result<UserEntry> Current() override {
    uid_t uid = ::getuid();
    passwd pw{};
    passwd* found = nullptr;
    std::vector<char> buf;
    int rc = LookupGrowing(
        [uid](passwd* p, char* b, size_t n, passwd** f) {
          return ::getpwuid_r(uid, p, b, n, f);
        },
        &pw, &buf, &found);
    if (found != nullptr) return ToEntry(pw);
    if (rc == 0 || rc == ENOENT || rc == ESRCH) {
      return Error::NotFound(fmt::format("user: unknown userid {}", uid));
    }
    return Error::FromErrno(fmt::format("user: lookup userid {}", uid), rc);
  }

  Result<UserEntry> Lookup(std::string_view name) override {
    std::string key(name);
    passwd pw{};
    passwd* found = nullptr;
    std::vector<char> buf;
    int rc = LookupGrowing(
        [&key](passwd* p, char* b, size_t n, passwd** f) {
          return ::getpwnam_r(key.c_str(), p, b, n, f);
        },
        &pw, &buf, &found);
    if (found != nullptr) return ToEntry(pw);
    if (rc == 0 || rc == ENOENT || rc == ESRCH) {
      return Error::NotFound(fmt::format("user: unknown user {}", name));
    }
    return Error::FromErrno(fmt::format("user: lookup username {}", name), rc);
  }
};

}  // namespace

UserDb& HostUserDb() {
  static HostUserDbImpl* db = new HostUserDbImpl();
  return *db;
}

}  // namespace wh
