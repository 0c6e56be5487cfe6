// A user database for unit tests: accounts by name and the name of the
// current one.
#ifndef WARDENHALL_TESTS_SUPPORT_FAKE_USER_DB_H_
#define WARDENHALL_TESTS_SUPPORT_FAKE_USER_DB_H_

#include <map>
#include <string>

#include "common/user_db.h"

namespace wh::testing {

class FakeUserDb : public UserDb {
 public:
  std::map<std::string, UserEntry, std::less<>> users;
  std::string current;  // empty: the current user cannot be determined

  void Add(const std::string& name, const std::string& uid,
           const std::string& gid) {
    users[name] = UserEntry{name, uid, gid, "/home/" + name};
  }

  Result<UserEntry> Current() override {
    if (current.empty()) return Error::NotFound("user: unknown userid 4242");
    return Lookup(current);
  }
  Result<UserEntry> Lookup(std::string_view name) override {
    auto it = users.find(name);
    if (it == users.end()) {
      return Error::NotFound("user: unknown user " + std::string(name));
    }
    return it->second;
  }
};

}  // namespace wh::testing

#endif  // WARDENHALL_TESTS_SUPPORT_FAKE_USER_DB_H_
