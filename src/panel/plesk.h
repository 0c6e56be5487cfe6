// The adapter for servers managed by Plesk.
//
// Plesk names each domain's certificate only in the web-server configuration
// it generates: nginx's when nginx is enabled, otherwise Apache's, whose
// directory depends on the distribution family. Construction asks the panel
// command "/usr/sbin/plesk sbin nginxmng -s" once and picks one of three
// environments:
//
//   "nginx"          /etc/nginx/plesk.conf.d/{vhosts,ip_default}/*.conf
//   "apache_debian"  /etc/apache2/plesk.conf.d/{vhosts,ip_default}/*.conf
//   "apache_centos"  /etc/httpd/conf/plesk.conf.d/{vhosts,ip_default}/*.conf
//
// plus each environment's server.conf, scanned last. The panel host's own
// certificate is "/usr/local/psa/admin/conf/httpsd.pem". A probe that fails
// leaves the adapter not installed without a word.
//
//   PleskCommand command = [&runner](const std::vector<std::string>& args) {
//     return RunPleskCommand(runner, args);
//   };
//   Plesk panel(fs, command, "ubuntu");
//   if (panel.IsInstalled()) log::Infof("panel {} detected", panel.Name());
//
// Thread-safety: the environment table is built once, when the panel
// probes are made (CompilePleskPatterns, called by MakePanelProbes in
// panel/detection.h), and only read afterwards; an adapter holds no
// changing state. Call an adapter from one thread at a time.
#ifndef WARDENHALL_PANEL_PLESK_H_
#define WARDENHALL_PANEL_PLESK_H_

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/command_runner.h"
#include "common/file_system.h"
#include "panel/panel.h"
#include "panel/vhost_scanner.h"

namespace wh {

inline constexpr char kPleskCommand[] = "/usr/sbin/plesk";
inline constexpr char kPleskPanelCert[] =
    "/usr/local/psa/admin/conf/httpsd.pem";

inline constexpr char kPleskEnvNginx[] = "nginx";
inline constexpr char kPleskEnvApacheDebian[] = "apache_debian";
inline constexpr char kPleskEnvApacheCentos[] = "apache_centos";

// One environment: where its virtual-host files are and how to read them.
struct PleskEnvDescription {
  std::string server_conf;
  std::array<std::string, 2> vhosts_path;
  // The block expressions; captures lose one pair of enclosing quotes.
  VhostRules rules;
};

// The three environments, keyed by name. Built on first use; the
// expressions are process-wide and the two Apache environments share them.
const std::map<std::string, PleskEnvDescription, std::less<>>& PleskEnvs();

// Builds PleskEnvs(); a pattern that does not compile is a broken build and
// throws std::logic_error. Called when the panel probes are made.
void CompilePleskPatterns();

// Runs the panel command with `args` and returns what it wrote and how it
// ended, whatever the exit status; fails only when it cannot be run (the
// command runner's error).
using PleskCommand =
    std::function<Result<CommandOutput>(const std::vector<std::string>& args)>;

// Runs kPleskCommand with `args` directly (no shell) through `runner`,
// within its time and output limits.
Result<CommandOutput> RunPleskCommand(CommandRunner& runner,
                                      const std::vector<std::string>& args);

// Whether nginx serves the sites: the command's output, trimmed and
// lower-cased, is "enabled". A command that fails with "not installed" in
// its standard error means no nginx, unless it was ended at its time or
// output limit. Any other failure is returned: the start error, or
// CommandFailure() with the standard error after ": " when there is any.
Result<bool> IsNginxUsed(const PleskCommand& command);

// The environment for `os_id` (lower-cased): "nginx" when nginx is used,
// else "apache_debian" on debian and ubuntu, "apache_centos" on anything
// else (an empty identity included). Fails with IsNginxUsed's error.
Result<std::string> DetectPleskEnv(const PleskCommand& command,
                                   std::string_view os_id);

class Plesk : public Panel {
 public:
  // Probes through `command` (used only here, in the constructor) and
  // reads the panel's files through `fs`, which is borrowed and must
  // outlive the adapter. With `read_ahead_threads` > 0 the virtual-host
  // files are scanned ahead on that many threads, so `fs` must allow calls
  // from them.
  Plesk(FileSystem& fs, const PleskCommand& command, std::string_view os_id,
        size_t read_ahead_threads = 0);

  Plesk(const Plesk&) = delete;
  Plesk& operator=(const Plesk&) = delete;

  // 30 seconds.
  std::chrono::nanoseconds GetInterval() const override;
  // kPleskPanelCert, named by PanelCommonName with the prefix "plesk-".
  // Fails with its status error when it cannot be examined.
  Result<CertPath> GetPanelCertPath() const override;
  // Every block of GetAllVhostPaths() and then of server_conf, in file
  // order. A file that cannot be opened ("failed to read file <path>:
  // <error>") or scanned ("failed to parse file <path>: <error>") is logged
  // and skipped. Fails only with a listing error.
  Result<std::vector<CertPath>> GetUserCertsPath() const override;
  bool IsInstalled() const override { return !env_.empty(); }
  // The newest time of the two virtual-host directories themselves (not
  // their files: the panel replaces a file by moving a new one in) and of
  // the panel certificate when GetPanelCertPath succeeds. Never fails.
  Result<WallTime> LastModified() const override;
  // "no Plesk", "Plesk (nginx)", "Plesk (apache on debian/ubuntu)" or
  // "Plesk (apache on centos/tm)".
  std::string Name() const override;

  // The "*.conf" files of the first virtual-host directory, then of the
  // second, each sorted by name; the listing error unchanged.
  Result<std::vector<std::string>> GetAllVhostPaths() const;

  // The environment's name; empty when not installed.
  const std::string& env() const { return env_; }

 private:
  FileSystem& fs_;
  const size_t read_ahead_threads_;
  std::string env_;
  PleskEnvDescription env_desc_;
};

}  // namespace wh

#endif  // WARDENHALL_PANEL_PLESK_H_
