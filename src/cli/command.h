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

#include "common/error.h"
#include "options/option_parser.h"

namespace wh::cli {

inline constexpr char kCachePath[] = "/var/cache/wardenhall-quillgate/ssl.cache";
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

// Everything one run works on. The entry fills the paths, the user and the
// streams; DoRunCLI fills the rest from the options.
struct Context {
  std::string cache_path = kCachePath;
  std::string cache_user = kCacheUser;
  std::string dest_path = kDestPath;
  std::istream* in = nullptr;   // REQUIRES: not null
  std::ostream* out = nullptr;  // REQUIRES: not null
  bool json = false;
  std::vector<std::string> to_remove;
};

// Runs the command once with the given argument vector (argv[1..]); help and
// option errors end the process inside the option parser. Returns the errors
// met, empty on success.
std::vector<Error> DoRunCLI(Context context, const std::string& program_path,
                            const std::vector<std::string>& args,
                            const EnvLookup& env);

}  // namespace wh::cli

#endif  // WARDENHALL_CLI_COMMAND_H_
