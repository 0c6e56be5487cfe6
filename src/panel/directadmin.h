// The adapter for servers managed by DirectAdmin.
//
// The web server is named by the "webserver" option of the panel's build
// options ("/usr/local/directadmin/custombuild/options.conf"): "apache" and
// "nginx_apache" select the environment "apache", "openlitespeed" the
// environment "openlitespeed"; anything else, or no options file, leaves the
// adapter not installed without a word. The panel writes one web-server
// configuration file per user, which is scanned for virtual-host blocks:
//
//   "apache"         /usr/local/directadmin/data/users/*/httpd.conf
//   "openlitespeed"  /usr/local/directadmin/data/users/*/openlitespeed.conf
//
// The panel host's own key, certificate and root certificate are named in
// "/usr/local/directadmin/conf/directadmin.conf".
//
//   BuildOptionReadFn options = [&fs](const std::string& path,
//                                     const std::string& key) {
//     return ReadBuildOption(fs, path, key);
//   };
//   DirectAdmin panel(fs, options);
//   if (panel.IsInstalled()) log::Infof("panel {} detected", panel.Name());
//
// Thread-safety: the environment table and the expressions are built once,
// when the panel probes are made (CompileDirectAdminPatterns, called by
// MakePanelProbes in panel/detection.h), and only read afterwards; an
// adapter holds no changing state. Call an adapter from one thread at a
// time.
#ifndef WARDENHALL_PANEL_DIRECTADMIN_H_
#define WARDENHALL_PANEL_DIRECTADMIN_H_

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_system.h"
#include "panel/panel.h"
#include "panel/vhost_scanner.h"

namespace wh {

inline constexpr char kDaBuildOptions[] =
    "/usr/local/directadmin/custombuild/options.conf";
inline constexpr char kDaConf[] =
    "/usr/local/directadmin/conf/directadmin.conf";

inline constexpr char kDaEnvApache[] = "apache";
inline constexpr char kDaEnvOpenLiteSpeed[] = "openlitespeed";

// One web server: which per-user files to scan and how to read them.
struct DaEnvDescription {
  std::string user_conf_glob;
  // The block expressions; on one line the key path comes before the
  // certificate path. Captures are used unchanged.
  VhostRules rules;
};

// The two environments, keyed by name. Built on first use.
const std::map<std::string, DaEnvDescription, std::less<>>& DaEnvs();

// Builds DaEnvs() and the expressions of directadmin.conf; a pattern that
// does not compile is a broken build and throws std::logic_error. Called
// when the panel probes are made.
void CompileDirectAdminPatterns();

// Returns the value of option `key` in the build options file `path`.
using BuildOptionReadFn = std::function<Result<std::string>(
    const std::string& path, const std::string& key)>;

// Reads `path` (at most kMaxDataFileBytes) through `fs` line by line; each
// line is trimmed of white space, and the first that begins with `key`
// directly followed by "=" gives everything after that "=", unchanged.
// Errors: the open error; "key \"<key>\" not found" (kNotFound) when no line
// gives it (also when a line is too long or a read fails first).
Result<std::string> ReadBuildOption(FileSystem& fs, const std::string& path,
                                    const std::string& key);

// The environment named by the "webserver" option of kDaBuildOptions, read
// through `reader`. Errors: the reader's; "webserver not supported: <value>"
// for a value other than "apache", "nginx_apache" and "openlitespeed"
// (matched exactly).
Result<std::string> DetectWebserver(const BuildOptionReadFn& reader);

class DirectAdmin : public Panel {
 public:
  // Probes through `reader` (used only here, in the constructor) and reads
  // the panel's files through `fs`, which is borrowed and must outlive the
  // adapter. With `read_ahead_threads` > 0 the per-user files are scanned
  // ahead on that many threads, so `fs` must allow calls from them.
  DirectAdmin(FileSystem& fs, const BuildOptionReadFn& reader,
              size_t read_ahead_threads = 0);

  DirectAdmin(const DirectAdmin&) = delete;
  DirectAdmin& operator=(const DirectAdmin&) = delete;

  // 60 seconds.
  std::chrono::nanoseconds GetInterval() const override;
  // From kDaConf: lines starting with "#" are skipped; on every other line
  // the first of "ssl=", "cacert=", "cakey=", "carootcert=" that matches
  // (anywhere, any letter case, white space around "=") counts. "ssl=1"
  // switches ssl on for good ("ssl=0" changes nothing); the last line of
  // each path wins. Returns the paths cakey, cacert, carootcert (empty when
  // not given), named by PanelCommonName of cacert with the prefix
  // "directadmin-". Errors: the open error; "not enough data" unless ssl is
  // on and cakey and cacert are given.
  Result<CertPath> GetPanelCertPath() const override;
  // Every block of the per-user files, in file order. A file that cannot
  // be opened ("failed to read file <path>: <error>") or scanned ("failed
  // to parse file <path>: <error>") is logged and skipped. Fails only when
  // the pattern is rejected: "failed to list <pattern> files: <error>".
  Result<std::vector<CertPath>> GetUserCertsPath() const override;
  bool IsInstalled() const override { return !env_.empty(); }
  // The newest time of the per-user files and of the panel certificate's
  // paths when GetPanelCertPath succeeds; the listing error otherwise.
  Result<WallTime> LastModified() const override;
  // "no DirectAdmin", or "DirectAdmin (<env>)".
  std::string Name() const override;

  // The environment's name; empty when not installed.
  const std::string& env() const { return env_; }

 private:
  FileSystem& fs_;
  const size_t read_ahead_threads_;
  std::string env_;
  DaEnvDescription env_desc_;
};

}  // namespace wh

#endif  // WARDENHALL_PANEL_DIRECTADMIN_H_
