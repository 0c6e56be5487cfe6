// The maintenance command: adds records to and removes domains from the SSL
// cache, keeps the default destinations file in step, and lists the cached
// domains. It runs once, single-threaded, and reports its failures as a list
// of errors; the entry logs each one and sets the exit status.
#ifndef WARDENHALL_CLI_COMMAND_H_
#define WARDENHALL_CLI_COMMAND_H_

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "cache_file/format.h"
#include "cli/records.h"
#include "common/error.h"
#include "common/file_system.h"
#include "common/result.h"
#include "common/user_db.h"
#include "options/option_parser.h"

namespace wh::cli {

inline constexpr char kCacheUser[] = "wardenhall-quillgate";
inline constexpr char kDestPath[] =
    "/etc/wardenhall-quillgate/default-destinations.dat";

// The command-line options of the command.
struct Flags {
  std::string add;                  // --add, -a: JSON records, "-" = stdin
  std::vector<std::string> remove;  // --remove, -R: domains to remove
  bool json = false;                // --json, -j: list as JSON
};

using EnvLookup = options::EnvLookup;

// The command's option record: --add, --remove and --json. DoRunCLI parses
// with it.
const options::Spec<Flags>& FlagsSpec();

// Everything one run works on. The entry fills the paths, the user, the
// streams and the host seams; DoRunCLI fills the rest from the options.
struct Context {
  std::string cache_path = cache_file::kSslCachePath;
  std::string cache_user = kCacheUser;
  std::string dest_path = kDestPath;
  std::istream* in = nullptr;   // records for "-a -"; REQUIRES: not null
  std::ostream* out = nullptr;  // the listing; REQUIRES: not null
  // Every file is read through `fs` (the input file and both stores) and
  // both stores are replaced through it; the cache user is looked up in
  // `users`. Borrowed; REQUIRES: not null.
  FileSystem* fs = &HostFileSystem();
  UserDb* users = &HostUserDb();
  bool json = false;
  std::vector<CertData> to_add;
  std::vector<std::string> to_remove;
};

// Runs the command once with the given argument vector (argv[1..]); help and
// option errors end the process inside the option parser. Then, in order:
// reads the records of "-a" (a regular file, a FIFO or a character device,
// or `in` for "-"), runs the SSL cache step and the destinations step, and
// returns the errors met, empty on success. A failed read of the records is
// the only error, and neither step runs: "failed to load certificate data:
// <error>". Otherwise each step adds at most one error, the SSL cache's
// first.
std::vector<Error> DoRunCLI(Context context, const std::string& program_path,
                            const std::vector<std::string>& args,
                            const EnvLookup& env);

// The SSL cache step: loads the cache; removes `to_remove`, adds `to_add`;
// with neither, lists the domains on `out` and writes nothing; otherwise
// replaces the file, owned by the cache user and its primary group.
// Errors: "failed to load SSL cache: <error>", "failed to detect uid and
// gid for <user>: <error>", "failed to save SSL cache: <error>".
Status ProcessSSLCache(const Context& context);

// The destinations step: loads the file; removes `to_remove`, sets the
// addresses of `to_add`; when there was either, replaces the file, owned by
// the real user and group of the process. Errors: "failed to load default
// destinations: <error>", "failed to save default destinations: <error>".
Status ProcessDestinations(const Context& context);

struct UserIds {
  uid_t uid = 0;
  gid_t gid = 0;
};

// The user id and primary group id of account `name`. Errors: the user
// database's ("user: unknown user NAME"), or "user: bad id \"X\" of NAME"
// when an id is not a decimal number.
Result<UserIds> GetUser(UserDb& users, const std::string& name);

}  // namespace wh::cli

#endif  // WARDENHALL_CLI_COMMAND_H_
