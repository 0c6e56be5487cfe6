// The service's settings: its command-line options and the TESTMODE
// environment variable, the ids of the account that owns the cache file, and
// the PID file.
//
//   Result<Config> config = GetConfig(sources);
//   if (!config) log::Fatal(config.error());
//   WritePID(fs, config->pid_file);
//
// Thread-safety: GetConfig and WritePID run once, on the main thread, at
// start-up; the resulting Config is read-only afterwards.
#ifndef WARDENHALL_SERVICE_CONFIG_H_
#define WARDENHALL_SERVICE_CONFIG_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/file_system.h"
#include "common/result.h"
#include "common/user_db.h"
#include "options/option_parser.h"

namespace wh {

inline constexpr char kServiceUser[] = "wardenhall-quillgate";
inline constexpr char kDefaultPidFile[] =
    "/var/run/wardenhall-quillgate-ssl-cache.pid";
inline constexpr char kTestModePidFile[] = "./ssl-cache.pid";

// Ids of the account that owns the cache file.
struct UserConfig {
  int64_t uid = 0;
  int64_t gid = 0;
};

struct Config {
  std::string pid_file;    // --pidfile, -p
  bool once = false;       // --once, -1: one forced rebuild, then exit
  bool test_mode = false;  // --testmode, TESTMODE: PID file in the working
                           // directory, the current user as owner, and no
                           // owner, mode or time changes on the cache file
  UserConfig user;         // not an option; resolved from the user database
};

using EnvLookup = options::EnvLookup;

// Where GetConfig takes its input from.
struct ConfigSources {
  std::string program_path;       // argv[0], for the usage line
  std::vector<std::string> args;  // argv[1..]
  EnvLookup env;                  // the process environment
  UserDb* users = nullptr;        // REQUIRES: not null
};

// The service's option record: --pidfile, --once and --testmode with the
// TESTMODE environment variable. GetConfig parses with it.
const options::Spec<Config>& ConfigSpec();

// Parses the options and resolves the owner's ids. Help, version and option
// errors are answered by the option parser, which ends the process (status 0
// or 255) without returning. Errors: "get user failed: <error>" (the
// account, or in test mode the current user, cannot be found), "convert uid
// (<uid text>) failed: <error>", "convert gid (<gid text>) failed: <error>"
// (ParseDecimal's error).
Result<Config> GetConfig(const ConfigSources& sources);

// Writes "<pid>\n" to `path` through `fs` (created with mode 0644,
// truncated if present; FileSystem::WriteFile). A failure is logged as
// "failed to write PID file: <error>" and otherwise ignored: the service
// runs on without a PID file.
void WritePID(FileSystem& fs, const std::string& path);

// Parses a decimal integer with an optional sign, as user database ids are
// written. Errors: `parsing "<text>": invalid syntax` or
// `parsing "<text>": value out of range`.
Result<int64_t> ParseDecimal(std::string_view text);

}  // namespace wh

#endif  // WARDENHALL_SERVICE_CONFIG_H_
