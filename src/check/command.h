// The check role (wardenhall-ssl-check): a read-only audit of the SSL cache.
// It reads the cache as a stream, checks every entry (check/check_entry.h),
// optionally compares the cache with what the detected panel lists now
// (--sources), and prints one of the outputs of check/output.h. It never
// writes the cache or anything next to it, and never prints key material.
//
// Exit status, the same in every output mode (the monitoring convention):
//   0 OK, 1 WARNING, 2 CRITICAL: the worst entry's (or run finding's);
//   3 UNKNOWN: bad options (with --nagios or --json also said in that
//     form on standard output), a cache that cannot be read, a trust store
//     that cannot be loaded, no panel found for --sources, a textfile that
//     cannot be written, standard output that cannot be written.
// Help and an empty --version line end with 0 as in the other roles.
//
//   CheckContext context;        // host seams, streams, clock
//   return RunCheck(context, argv[0], args, env);
//
// Thread-safety: RunCheck is the whole run of a process; call it once.
#ifndef WARDENHALL_CHECK_COMMAND_H_
#define WARDENHALL_CHECK_COMMAND_H_

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "common/file_system.h"
#include "common/wall_time.h"
#include "options/option_parser.h"
#include "panel/panel.h"

namespace wh::check {

// The command-line options of the role.
struct CheckFlags {
  std::string cache;        // --cache PATH: the SSL cache to check
  std::string warning;      // --warning DAYS (default 20)
  std::string critical;     // --critical DAYS (default 7)
  std::string ca_file;      // --ca-file PATH: replaces the system trust store
  bool sources = false;     // --sources: compare with the panel's sources
  bool nagios = false;      // --nagios: monitoring-plugin output
  bool json = false;        // --json: JSON output
  std::string prometheus;   // --prometheus FILE: also write the textfile
  bool per_domain = false;  // --per-domain: per-domain Prometheus series
};

const options::Spec<CheckFlags>& CheckFlagsSpec();

// Exit statuses.
enum CheckExit {
  kCheckOk = 0,
  kCheckWarning = 1,
  kCheckCritical = 2,
  kCheckUnknown = 3,
};

// Everything a run works with besides its options. Borrowed; REQUIRES:
// not null.
struct CheckContext {
  FileSystem* fs = &HostFileSystem();
  Clock* clock = &SystemClock();
  std::ostream* out = nullptr;  // the chosen output
  std::ostream* err = nullptr;  // usage and error lines
  // Finds the installed panel for --sources; nullptr when none is. Left
  // empty, --sources ends the run as UNKNOWN.
  std::function<std::unique_ptr<Panel>()> detect_panel;
  // Files of the other roles (the default destinations, the PID file): the
  // textfile is never written in their directories, nor in the cache's.
  std::vector<std::string> textfile_keep_out;
};

// Parses `args` (argv[1..]) and the environment `env`, runs the check and
// returns the exit status. Prints help (0), usage errors (3) and every
// other message itself.
int RunCheck(const CheckContext& context, const std::string& program_path,
             const std::vector<std::string>& args,
             const options::EnvLookup& env);

}  // namespace wh::check

#endif  // WARDENHALL_CHECK_COMMAND_H_
