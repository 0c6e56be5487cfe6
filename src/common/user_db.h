// The user database seam: the account the process runs as, and look-up of an
// account by name. HostUserDb() asks the system (getpwuid_r/getpwnam_r, so
// /etc/passwd and whatever nsswitch.conf names).
//
// Thread-safety: HostUserDb() is safe to use from any thread.
#ifndef WARDENHALL_COMMON_USER_DB_H_
#define WARDENHALL_COMMON_USER_DB_H_

#include <string>
#include <string_view>

#include "common/result.h"

namespace wh {

struct UserEntry {
  std::string name;
  std::string uid;  // decimal text, as the database gives it
  std::string gid;  // primary group, decimal text
  std::string home;
};

class UserDb {
 public:
  virtual ~UserDb() = default;

  // The account of the process's real user id. Fails with
  // "user: unknown userid N" (kNotFound) when it has no entry.
  virtual Result<UserEntry> Current() = 0;
  // The account named `name`. Fails with "user: unknown user NAME"
  // (kNotFound) when there is none.
  virtual Result<UserEntry> Lookup(std::string_view name) = 0;
};

// The host's user database. Lives for the whole process. A failure of the
// database itself reads "user: lookup userid N: <system text>" or
// "user: lookup username NAME: <system text>".
UserDb& HostUserDb();

}  // namespace wh

#endif  // WARDENHALL_COMMON_USER_DB_H_
