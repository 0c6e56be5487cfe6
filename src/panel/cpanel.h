// The adapter for servers managed by cPanel.
//
// Construction runs "/usr/local/cpanel/cpanel -V" once and keeps the panel's
// major version; the version picks one of two layouts of the panel's TLS
// data. Up to version 66 (the older layout) each domain's record names its
// key, certificate and CA files; from 67 on every domain has one combined
// file under "/var/cpanel/ssl/apache_tls/<domain>/combined".
//
//   CPanel panel(fs, runner, reporter);
//   if (panel.IsInstalled()) { auto certs = panel.GetUserCertsPath(); }
//
// A version that cannot be parsed is reported through the Reporter's
// CaptureError and then logged at Error level; a command that cannot run
// or fails leaves the adapter not installed without a word.
//
// Thread-safety: after construction the adapter holds no changing state;
// calls read the panel's files anew. Call it from one thread at a time.
#ifndef WARDENHALL_PANEL_CPANEL_H_
#define WARDENHALL_PANEL_CPANEL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/command_runner.h"
#include "common/file_system.h"
#include "panel/panel.h"
#include "reporting/reporter.h"

namespace wh {

inline constexpr char kCPanelCommand[] = "/usr/local/cpanel/cpanel";
// The directory of the panel's own service certificates.
inline constexpr char kCPanelCertDir[] = "/var/cpanel/ssl/cpanel";
inline constexpr char kCPanelUserdataPattern[] =
    "/var/cpanel/userdata/*/*_SSL.cache";
inline constexpr char kCPanelApacheTlsDir[] = "/var/cpanel/ssl/apache_tls";
inline constexpr char kCPanelOldSslIndex[] =
    "/var/cpanel/ssl/installed/ssl.db.cache";
inline constexpr char kCPanelSslIndex[] =
    "/var/cpanel/ssl/apache_tls/.index.sqlite";
// The last major version with the older layout.
inline constexpr int64_t kCPanelLastOldVersion = 66;

// Compiles the version expression; a failure is a broken build and throws
// std::logic_error. Called when the panel probes are made; later uses reuse
// it.
void CompileCPanelPatterns();

// The first run of ASCII digits and dots in the version command's output,
// or "" when there is none.
std::string FindCPanelVersion(std::string_view output);

// The major version of `version`: the decimal digits (Unicode class Nd) at
// its start, parsed as a base-10 number of ASCII digits. Fails with
// "unable to parse version: <version>" when there is no leading digit, a
// digit is not ASCII, or the number does not fit.
Result<int64_t> DetectMajorVersion(std::string_view version);

class CPanel : public Panel {
 public:
  // Runs the version probe through `runner` and reports a version that
  // cannot be parsed to `reporter` (both used only here, in the
  // constructor); the panel's files are read through `fs`, which is
  // borrowed and must outlive the adapter. With `read_ahead_threads` > 0
  // the records are read ahead on that many threads (common/read_ahead.h),
  // so `fs` must allow calls from them.
  CPanel(FileSystem& fs, CommandRunner& runner, reporting::Reporter& reporter,
         size_t read_ahead_threads = 0);

  CPanel(const CPanel&) = delete;
  CPanel& operator=(const CPanel&) = delete;

  // 30 seconds.
  std::chrono::nanoseconds GetInterval() const override;
  // The newest file named "*pem" in kCPanelCertDir (existing, links
  // followed; on equal times the earlier name), named by PanelCommonName
  // with the prefix "cpanel-". Fails with the listing error, or with
  // "no panel's certificates were found".
  Result<CertPath> GetPanelCertPath() const override;
  // One entry per record file matching kCPanelUserdataPattern whose "ssl" is
  // 1 and "servername" is set (older layout: key and certificate files set
  // too). Unreadable or undecodable files are logged ("failed to read file
  // <path>: <error>", "failed to unmarshal file <path>: <error>") and
  // skipped. Fails only when the pattern is rejected: "user certs not
  // found, <error>".
  Result<std::vector<CertPath>> GetUserCertsPath() const override;
  bool IsInstalled() const override { return installed_; }
  // The newest time of SslCachePath() and the panel certificate (when
  // GetPanelCertPath succeeds). Never fails.
  Result<WallTime> LastModified() const override;
  // "cPanel".
  std::string Name() const override;

  // The major version; 0 when not installed.
  int64_t version() const { return version_; }
  // Whether the panel uses the older layout (version 66 or less).
  bool IsOld() const { return version_ <= kCPanelLastOldVersion; }
  // The panel's SSL index file, whose time tells of certificate changes.
  std::string SslCachePath() const;

 private:
  FileSystem& fs_;
  const size_t read_ahead_threads_;
  int64_t version_ = 0;
  bool installed_ = false;
};

}  // namespace wh

#endif  // WARDENHALL_PANEL_CPANEL_H_
