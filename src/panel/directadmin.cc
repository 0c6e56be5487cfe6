/*
 * Turns one build option into a web-server environment, then collects certificate paths from that
 * server's per-user files and from the panel's own settings. The constructor stores the
 * environment's name and a copy of its DaEnvs entry; an empty name is what marks the adapter as
 * not installed. GetUserCertsPath and LastModified both work from the glob of that entry, so they
 * look at the same files. GetPanelCertPath does not depend on the environment and reads kDaConf
 * afresh at each call.
 */
#include "panel/directadmin.h"

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "common/limits.h"
#include "common/quote.h"
#include "hostfacts/builtin_pattern.h"
#include "hostfacts/trim_space.h"
#include "logging/log.h"
#include "panel/common_name.h"
#include "panel/panel_files.h"

namespace wh {
namespace {

DaEnvDescription ApacheEnv() {
  VhostRules rules;
  rules.vhost = {CompileBuiltinPattern(R"(<VirtualHost.*>)"), "<VirtualHost"};
  rules.name = {
      CompileBuiltinPattern(R"(Server(?:Name|Alias)\s+(?:www\.)?(\S+))"),
      "Server", false, false, true};
  rules.paths = {
      {CompileBuiltinPattern(R"(SSLCertificateKeyFile\s+?(?P<path>\S+))"),
       "SSLCertificateKeyFile", false, false, true},
      {CompileBuiltinPattern(R"(SSLCertificateFile\s+?(?P<path>\S+))"),
       "SSLCertificateFile", false, false, true}};
  rules.end = {CompileBuiltinPattern(R"(</VirtualHost>)"), "</VirtualHost>",
               false, true};
  return {"/usr/local/directadmin/data/users/*/httpd.conf", rules};
}

DaEnvDescription OpenLiteSpeedEnv() {
  VhostRules rules;
  rules.vhost = {CompileBuiltinPattern(R"(virtualHost.*\{)"), "virtualHost"};
  rules.other = {CompileBuiltinPattern(R"(.*\{)"), "{", false, true};
  rules.name = {CompileBuiltinPattern(R"(vhDomain\s+(?P<dom>\S+))"), "vhDomain",
                false, false, true};
  rules.paths = {{CompileBuiltinPattern(R"(keyFile\s+(?P<key>\S+))"), "keyFile",
                  false, false, true},
                 {CompileBuiltinPattern(R"(certFile\s+(?P<crt>\S+))"),
                  "certFile", false, false, true}};
  // A bare brace ends every kind of block here, unlike Apache's named end tag, so the rules also
  // need `other` to describe the openings of blocks that are not virtual hosts.
  rules.end = {CompileBuiltinPattern(R"(\})"), "}", false, true};
  return {"/usr/local/directadmin/data/users/*/openlitespeed.conf", rules};
}

// The settings of directadmin.conf that name the panel's own certificate.
// Every match holds "=", so lines without one are passed over.
struct ConfExpressions {
  LineExpression ssl{CompileBuiltinPattern(R"((?im)ssl\s*=\s*(?P<ssl>1|0))"),
                     "="};
  LineExpression cacert{
      CompileBuiltinPattern(R"((?im)cacert\s*=\s*(?P<path>\S+))"), "="};
  LineExpression cakey{
      CompileBuiltinPattern(R"((?im)cakey\s*=\s*(?P<path>\S+))"), "="};
  LineExpression carootcert{
      CompileBuiltinPattern(R"((?im)carootcert\s*=\s*(?P<path>\S+))"), "="};
};

const ConfExpressions& ConfRe() {
  static const ConfExpressions* re = new ConfExpressions();
  return *re;
}

}  // namespace

const std::map<std::string, DaEnvDescription, std::less<>>& DaEnvs() {
  // Allocated once and never deleted, so the returned reference stays valid until the process
  // ends.
  static const auto* envs =
      new std::map<std::string, DaEnvDescription, std::less<>>{
          {kDaEnvApache, ApacheEnv()},
          {kDaEnvOpenLiteSpeed, OpenLiteSpeedEnv()},
      };
  return *envs;
}

void CompileDirectAdminPatterns() {
  (void)DaEnvs();
  (void)ConfRe();
}

Result<std::string> ReadBuildOption(FileSystem& fs, const std::string& path,
                                    const std::string& key) {
  Result<std::unique_ptr<File>> file = fs.Open(path, kMaxDataFileBytes);
  if (!file) return file.error();
  LineReader lines(**file);
  std::string line;
  // The "=" belongs to the prefix, so the key "webserver" does not match a line such as
  // "webserver_x=1". The line "  webserver=apache " is trimmed first and gives "apache", while
  // "webserver =apache" does not match.
  const std::string prefix = key + "=";
  // A line too long or a failed read ends the search like the end of the
  // file does.
  for (Result<bool> more = lines.Next(&line); more && *more;
       more = lines.Next(&line)) {
    std::string_view trimmed = TrimSpace(line);
    if (trimmed.substr(0, prefix.size()) == prefix) {
      return std::string(trimmed.substr(prefix.size()));
    }
  }
  return Error::NotFound(
      fmt::format("key {} not found", Quote(key, QuoteMode::kUnicode)));
}

Result<std::string> DetectWebserver(const BuildOptionReadFn& reader) {
  Result<std::string> value = reader(kDaBuildOptions, "webserver");
  if (!value) return value.error();
  if (*value == "apache" || *value == "nginx_apache") {
    return std::string(kDaEnvApache);
  }
  if (*value == "openlitespeed") return std::string(kDaEnvOpenLiteSpeed);
  return Error::Invalid(fmt::format("webserver not supported: {}", *value));
}

DirectAdmin::DirectAdmin(FileSystem& fs, const BuildOptionReadFn& reader,
                         size_t read_ahead_threads)
    : fs_(fs), read_ahead_threads_(read_ahead_threads) {
  Result<std::string> env = DetectWebserver(reader);
  if (!env) return;  // no DirectAdmin here
  env_ = std::move(*env);
  // The lookup cannot miss: DetectWebserver returns only the two names that are keys of DaEnvs. A
  // name added there needs an entry in the table too, or this dereferences end().
  env_desc_ = DaEnvs().find(env_)->second;
}

std::chrono::nanoseconds DirectAdmin::GetInterval() const {
  return std::chrono::seconds(60);
}

std::string DirectAdmin::Name() const {
  if (env_.empty()) return "no DirectAdmin";
  return fmt::format("DirectAdmin ({})", env_);
}

Result<CertPath> DirectAdmin::GetPanelCertPath() const {
  Result<std::unique_ptr<File>> file = fs_.Open(kDaConf, kMaxDataFileBytes);
  if (!file) return file.error();
  const ConfExpressions& re = ConfRe();
  // These gather settings over the whole file, so their order there does not matter. The lines
  // "cacert=/a.crt", "ssl=1", "cakey=/k.key", "cacert=/b.crt" end with ssl on, the key "/k.key"
  // and the certificate "/b.crt".
  bool ssl = false;
  std::string cacert;
  std::string cakey;
  std::string carootcert;
  {
    // The reader refers to the open file, so this block ends it before the file is released below.
    LineReader lines(**file);
    std::string line;
    std::string capture;
    // A line too long or a failed read ends the reading.
    for (Result<bool> more = lines.Next(&line); more && *more;
         more = lines.Next(&line)) {
      if (!line.empty() && line[0] == '#') continue;
      // Only the first setting that matches counts; "ssl=0" does not
      // switch off what an earlier line switched on.
      if (re.ssl.Capture(line, &capture)) {
        if (capture == "1") ssl = true;
      } else if (re.cacert.Capture(line, &capture)) {
        cacert = capture;
      } else if (re.cakey.Capture(line, &capture)) {
        cakey = capture;
      } else if (re.carootcert.Capture(line, &capture)) {
        carootcert = capture;
      }
    }
  }
  file->reset();
  // The root certificate is not required; without one the third path of the result is empty.
  if (!ssl || cakey.empty() || cacert.empty()) {
    return Error::NotFound("not enough data");
  }
  return CertPath{PanelCommonName(fs_, cacert, "directadmin-"),
                  {cakey, cacert, carootcert}};
}

Result<std::vector<CertPath>> DirectAdmin::GetUserCertsPath() const {
  Result<std::vector<std::string>> files = fs_.Glob(env_desc_.user_conf_glob);
  if (!files) {
    // The kind of the listing error is kept, so a caller can still tell failures apart by kind
    // after the text is reworded.
    return Error(files.error().kind(),
                 fmt::format("failed to list {} files: {}",
                             env_desc_.user_conf_glob, files.error()));
  }
  return ScanVhostFiles(fs_, *files, env_desc_.rules, read_ahead_threads_);
}

Result<WallTime> DirectAdmin::LastModified() const {
  // Lists the files again at each call, so a user added since the last one is counted.
  Result<std::vector<std::string>> files = fs_.Glob(env_desc_.user_conf_glob);
  if (!files) return files.error();
  return MaxModifiedWithPanelCert(fs_, std::move(*files), *this);
}

}  // namespace wh
