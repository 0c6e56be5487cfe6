/*
 * Locates the certificates of a Plesk host by asking the panel command which web server is in use
 * and then scanning that server's generated configuration. The constructor runs DetectPleskEnv,
 * which rests on IsNginxUsed, and copies the chosen PleskEnvs entry into the adapter. Later calls
 * work from that copy and do not run the command again. Because an entry holds both paths and
 * expressions, GetUserCertsPath follows the same steps for nginx and Apache.
 */
#include "panel/plesk.h"

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "hostfacts/builtin_pattern.h"
#include "hostfacts/lower_case.h"
#include "hostfacts/mtime.h"
#include "hostfacts/trim_space.h"
#include "logging/log.h"
#include "panel/common_name.h"
#include "panel/panel_files.h"

namespace wh {
namespace {

VhostRules NginxRules() {
  VhostRules rules;
  rules.vhost = {CompileBuiltinPattern(R"(server\s*\{)"), "server"};
  // Nested blocks and the server block close with the same brace, so nested openings have to be
  // counted or the first inner "}" would end the block.
  rules.other = {CompileBuiltinPattern(R"(.*\{)"), "{", false, true};
  rules.name = {CompileBuiltinPattern(
                    R"(server_name\s+(?:(?:www|ipv4|ipv6)\.)?([^\s;]+);)"),
                "server_name", false, false, true};
  // The whitespace required after the literal keeps "ssl_certificate_key" lines out, though they
  // contain the literal too.
  rules.paths = {{CompileBuiltinPattern(R"(ssl_certificate\s+(.+?);)"),
                  "ssl_certificate", false, false, true}};
  rules.end = {CompileBuiltinPattern(R"(\})"), "}", false, true};
  rules.strip_quotes = true;
  return rules;
}

// `other` stays unset, so depth never rises above 1 and the first "</VirtualHost>" ends the block.
VhostRules ApacheRules() {
  VhostRules rules;
  rules.vhost = {CompileBuiltinPattern(R"(<VirtualHost.*>)"), "<VirtualHost"};
  // The literal leaves out the initial "s", which under "(?i)" also matches U+017F; with it, the
  // substring search could reject a line the expression accepts.
  rules.name = {CompileBuiltinPattern(R"((?im)ServerName\s+(\S+)\s*$)"),
                "ervername", true};
  // The capture may contain inner spaces but ends at the last non-blank character, so trailing
  // whitespace is not part of the path.
  rules.paths = {
      {CompileBuiltinPattern(R"((?im)SSLCertificateFile\s+(\S.*\S)\s*$)"),
       "certificatefile", true}};
  rules.end = {CompileBuiltinPattern(R"(</VirtualHost>)"), "</VirtualHost>",
               false, true};
  rules.strip_quotes = true;
  return rules;
}

PleskEnvDescription Describe(const std::string& conf_dir,
                             const VhostRules& rules) {
  return PleskEnvDescription{conf_dir + "/server.conf",
                             {conf_dir + "/vhosts", conf_dir + "/ip_default"},
                             rules};
}

}  // namespace

const std::map<std::string, PleskEnvDescription, std::less<>>& PleskEnvs() {
  // Allocated once and never freed, so references to the table stay valid even while other statics
  // are being destroyed at exit.
  static const auto* envs = [] {
    const VhostRules nginx = NginxRules();
    const VhostRules apache = ApacheRules();
    return new std::map<std::string, PleskEnvDescription, std::less<>>{
        {kPleskEnvNginx, Describe("/etc/nginx/plesk.conf.d", nginx)},
        {kPleskEnvApacheDebian, Describe("/etc/apache2/plesk.conf.d", apache)},
        {kPleskEnvApacheCentos,
         Describe("/etc/httpd/conf/plesk.conf.d", apache)},
    };
  }();
  return *envs;
}

void CompilePleskPatterns() { (void)PleskEnvs(); }

Result<CommandOutput> RunPleskCommand(CommandRunner& runner,
                                      const std::vector<std::string>& args) {
  std::vector<std::string> argv = {kPleskCommand};
  argv.insert(argv.end(), args.begin(), args.end());
  return runner.Run(argv);
}

Result<bool> IsNginxUsed(const PleskCommand& command) {
  Result<CommandOutput> output = command({"sbin", "nginxmng", "-s"});
  if (!output) return output.error();
  if (output->Succeeded()) {
    // A successful run with any other output means false, not an error; "Enabled\n" counts as
    // enabled.
    return ToLower(TrimSpace(output->out)) == "enabled";
  }
  // The panel answers this way when its nginx component is absent. A
  // command ended at its time or output limit gave no answer at all.
  if (!output->timed_out && !output->too_much_output &&
      output->err.find("not installed") != std::string::npos) {
    return false;
  }
  Error failure = CommandFailure(*output);
  std::string_view err = TrimSpace(output->err);
  if (err.empty()) return failure;
  return Error(failure.kind(), fmt::format("{}: {}", failure, err));
}

Result<std::string> DetectPleskEnv(const PleskCommand& command,
                                   std::string_view os_id) {
  Result<bool> nginx = IsNginxUsed(command);
  if (!nginx) return nginx.error();
  if (*nginx) return std::string(kPleskEnvNginx);
  if (os_id == "debian" || os_id == "ubuntu") {
    return std::string(kPleskEnvApacheDebian);
  }
  return std::string(kPleskEnvApacheCentos);
}

Plesk::Plesk(FileSystem& fs, const PleskCommand& command,
             std::string_view os_id, size_t read_ahead_threads)
    : fs_(fs), read_ahead_threads_(read_ahead_threads) {
  Result<std::string> env = DetectPleskEnv(command, os_id);
  if (!env) return;  // no Plesk here
  env_ = std::move(*env);
  // The lookup is not checked against end(), so every name DetectPleskEnv can return must be a key
  // of PleskEnvs.
  env_desc_ = PleskEnvs().find(env_)->second;
}

std::chrono::nanoseconds Plesk::GetInterval() const {
  return std::chrono::seconds(30);
}

std::string Plesk::Name() const {
  if (env_.empty()) return "no Plesk";
  if (env_ == kPleskEnvNginx) return "Plesk (nginx)";
  if (env_ == kPleskEnvApacheDebian) return "Plesk (apache on debian/ubuntu)";
  return "Plesk (apache on centos/tm)";
}

Result<CertPath> Plesk::GetPanelCertPath() const {
  // Checked first so that a missing certificate is an error, which MaxModifiedWithPanelCert relies
  // on to leave its path out.
  if (Result<FileInfo> info = fs_.Stat(kPleskPanelCert); !info) {
    return info.error();
  }
  return CertPath{PanelCommonName(fs_, kPleskPanelCert, "plesk-"),
                  {kPleskPanelCert}};
}

Result<std::vector<std::string>> Plesk::GetAllVhostPaths() const {
  std::vector<std::string> paths;
  for (const std::string& dir : env_desc_.vhosts_path) {
    Result<std::vector<std::string>> matches = fs_.Glob(dir + "/*.conf");
    // A failure on the second directory also discards the matches of the first.
    if (!matches) return matches.error();
    paths.insert(paths.end(), matches->begin(), matches->end());
  }
  return paths;
}

Result<std::vector<CertPath>> Plesk::GetUserCertsPath() const {
  Result<std::vector<std::string>> files = GetAllVhostPaths();
  if (!files) return files.error();
  // Sized for the one more name before the scan, which holds the list.
  files->reserve(files->size() + 1);
  files->push_back(env_desc_.server_conf);
  return ScanVhostFiles(fs_, *files, env_desc_.rules, read_ahead_threads_);
}

Result<WallTime> Plesk::LastModified() const {
  std::vector<std::string> sources(env_desc_.vhosts_path.begin(),
                                   env_desc_.vhosts_path.end());
  return MaxModifiedWithPanelCert(fs_, std::move(sources), *this);
}

}  // namespace wh
