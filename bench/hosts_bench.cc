// What a user waits for: the real service in once mode rebuilding the cache
// of a panel host with many domains, side by side with the I/O floor of the
// same job (bench/io_floor.c: one open and read per file the job must read,
// 1 MiB writes, fsync, rename, directory fsync), and the service's peak
// memory with few and with many domains. Usually run through bench/hosts.sh.
//
//   hosts_bench [--binary PATH] [pairs=7] [users=2000]
//
// --binary picks the service binary under test (default: this build's).
// With WH_BENCH_KEEP set, the large hosts are kept for a closer look.
//
// Five kinds of host, each of `users` users with five domains: cPanel (newer
// layout, one JSON record and one combined PEM file per domain), Plesk with
// nginx, Plesk with Apache, DirectAdmin with Apache and with OpenLiteSpeed.
// Each domain has a real RSA-2048 key, a certificate and a two-certificate
// chain made by openssl (a pool of kKeyPool sets reused across domains; the
// bytes read are the same as with a set per domain).
//
// Both programs run inside the same fake host (scripts/fake-host.sh, needs
// root) under bench/timed_run.c, which times them and reports their peak RSS
// there, so the namespace set-up is left out. After one uncounted warm-up
// pair the runs alternate (service first in even pairs, floor first in odd
// ones), with a sync before each run; the figures are the medians of the
// service's times, of the floor's and of the per-pair ratios service / floor.
// Every cache the service writes is checked: one line per expected entry,
// each with a value, and the same size each time.
//
// Peak RSS is measured on a second host of the same kind with 20 users (100
// domains) and on the large host; the growth is the difference.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "vhost_templates.h"

namespace {

namespace fs = std::filesystem;
using namespace wh::bench;

constexpr int kKeyPool = 40;
constexpr int kDomainsPerUser = 5;
constexpr int kSmallUsers = 20;  // 100 domains
constexpr int kSmallRuns = 3;
constexpr char kService[] = "wardenhall-quillgate-ssl-cache";
constexpr char kCache[] = "/var/cache/wardenhall-quillgate/ssl.cache";

// The hosts being measured: removed on the way out, also after a failure.
std::vector<fs::path> live_dirs;

void RemoveDir(const fs::path& dir) {
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  std::erase(live_dirs, dir);
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "hosts_bench: %s\n", what.c_str());
  for (const fs::path& dir : std::vector<fs::path>(live_dirs)) RemoveDir(dir);
  std::exit(1);
}

void Write(const fs::path& path, const std::string& text,
           fs::perms mode = fs::perms(0644)) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, mode);
}

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Sh(const std::string& command) {
  if (std::system(command.c_str()) != 0) Fail("failed: " + command);
}

struct KeySet {
  std::string key;
  std::string cert;
  std::string chain;  // intermediate, then root
};

// kKeyPool leaf keys and certificates signed by an intermediate CA.
std::vector<KeySet> MakeKeyPool(const fs::path& dir) {
  fs::create_directories(dir);
  const std::string d = dir.string();
  Sh(fmt::format(
      "cd {0} && printf 'basicConstraints=CA:TRUE\\n' >ca.ext && "
      "openssl req -x509 -newkey rsa:2048 -nodes -days 30 -keyout root.key "
      "-out root.crt -subj '/O=Bench/CN=Bench Root' 2>/dev/null && "
      "openssl req -newkey rsa:2048 -nodes -keyout int.key -out int.csr "
      "-subj '/O=Bench/CN=Bench Intermediate' 2>/dev/null && "
      "openssl x509 -req -in int.csr -CA root.crt -CAkey root.key "
      "-CAcreateserial -days 30 -extfile ca.ext -out int.crt 2>/dev/null",
      d));
  const std::string chain =
      ReadWhole(dir / "int.crt") + ReadWhole(dir / "root.crt");
  std::vector<KeySet> pool;
  for (int i = 0; i < kKeyPool; ++i) {
    Sh(fmt::format(
        "cd {0} && printf 'subjectAltName=DNS:site{1}.example,"
        "DNS:www.site{1}.example,DNS:mail.site{1}.example\\n' >leaf.ext && "
        "openssl req -newkey rsa:2048 -nodes -keyout k.pem -out k.csr "
        "-subj '/O=Bench Hosting/CN=site{1}.example' 2>/dev/null && "
        "openssl x509 -req -in k.csr -CA int.crt -CAkey int.key "
        "-CAcreateserial -days 30 -extfile leaf.ext -out c.pem 2>/dev/null",
        d, i));
    pool.push_back({ReadWhole(dir / "k.pem"), ReadWhole(dir / "c.pem"), chain});
  }
  return pool;
}

enum class Kind {
  kCPanel,
  kPleskNginx,
  kPleskApache,
  kDaApache,
  kDaOpenLiteSpeed
};

struct Host {
  const char* name;
  Kind kind;
};

// Paths are as the program inside the root sees them; `root` and `usr`
// are where they live on the machine.
struct HostDirs {
  fs::path root;
  fs::path usr;
  fs::path At(const std::string& path) const {
    if (path.rfind("/usr/", 0) == 0) return usr / path.substr(5);
    return root / path.substr(1);
  }
};

// What the job must do on a host: read `files` (the files that name the
// domains, in the order the service reads them, then every file the cache
// holds) and write `entries` cache lines.
struct Job {
  std::vector<std::string> files;
  size_t entries = 0;
};

// Writes the panel host's own files, whose entry comes last in the cache,
// then appends the files of every entry to those the job reads.
void FinishJob(
    const HostDirs& dirs, Job& job, std::vector<std::string> certs,
    const std::vector<std::pair<std::string, std::string>>& panel_files) {
  for (const auto& [path, text] : panel_files) {
    Write(dirs.At(path), text);
    certs.push_back(path);
  }
  ++job.entries;
  job.files.insert(job.files.end(), certs.begin(), certs.end());
}

// cPanel's files of one domain in a user's data directory: the two
// configuration records (plain and TLS) and their JSON copies, of which the
// service decodes only the TLS one ("<domain>_SSL.cache").
void PutCPanelDomain(const HostDirs& dirs, const std::string& user,
                     const std::string& domain, const std::string& record) {
  const std::string dir = "/var/cpanel/userdata/" + user + "/";
  const std::string yaml = fmt::format(
      "---\ndocumentroot: /home/{0}/public_html\ngroup: {0}\nhascgi: 1\n"
      "homedir: /home/{0}\nip: 203.0.113.30\nowner: root\n"
      "serveradmin: webmaster@{1}\nserveralias: mail.{1} www.{1}\n"
      "servername: {1}\nusecanonicalname: 'Off'\nuser: {0}\n",
      user, domain);
  Write(dirs.At(dir + domain), yaml + "port: 80\n");
  Write(dirs.At(dir + domain + ".cache"),
        fmt::format(R"({{"servername":"{1}","user":"{0}","port":"80",)"
                    R"("documentroot":"/home/{0}/public_html","hascgi":1}})",
                    user, domain));
  Write(dirs.At(dir + domain + "_SSL"),
        yaml + fmt::format("port: 443\nssl: 1\nsslcertificatefile: "
                           "/var/cpanel/ssl/apache_tls/{0}/combined\n",
                           domain));
  Write(dirs.At(dir + domain + "_SSL.cache"), record);
}

std::string CPanelRecord(const std::string& user, const std::string& domain) {
  return fmt::format(
      R"({{"ifmodulemodsuphpc":{{"suphpconfigpath":"/home/{0}"}},)"
      R"("serveralias":"mail.{1} www.{1}","documentroot":"/home/{0}/public_html",)"
      R"("user":"{0}","group":"{0}","ip":"203.0.113.30","port":"443",)"
      R"("serveradmin":"webmaster@{1}","servername":"{1}","homedir":"/home/{0}",)"
      R"("usecanonicalname":"Off","hascgi":1,"phpopenbasedirprotect":1,)"
      R"("owner":"root","ssl":1,)"
      R"("sslcertificatefile":"/var/cpanel/ssl/apache_tls/{1}/combined",)"
      R"("sslcertificatekeyfile":"/var/cpanel/ssl/apache_tls/{1}/combined"}})",
      user, domain);
}

Job MakeCPanelHost(const HostDirs& dirs, int users,
                   const std::vector<KeySet>& pool) {
  Job job;
  std::vector<std::string> certs;
  Write(dirs.At("/usr/local/cpanel/cpanel"),
        "#!/bin/sh\n[ \"$1\" = -V ] || exit 2\necho '110.0 (build 12)'\n",
        fs::perms(0755));
  // The panel's TLS index: only its modification time is used.
  Write(dirs.At("/var/cpanel/ssl/apache_tls/.index.sqlite"),
        std::string(4096, '\0'));
  int n = 0;
  for (int u = 0; u < users; ++u) {
    const std::string user = fmt::format("user{:04}", u);
    std::string main = fmt::format(
        "---\naddon_domains: {{}}\nmain_domain: "
        "site{}.example\nparked_domains: []\n"
        "sub_domains:\n",
        n);
    for (int d = 0; d < kDomainsPerUser; ++d, ++n) {
      const KeySet& set = pool[n % pool.size()];
      const std::string domain = fmt::format("site{}.example", n);
      if (d > 0) main += "  - " + domain + "\n";
      PutCPanelDomain(dirs, user, domain, CPanelRecord(user, domain));
      const std::string combined =
          "/var/cpanel/ssl/apache_tls/" + domain + "/combined";
      Write(dirs.At(combined), set.key + set.cert + set.chain);
      job.files.push_back("/var/cpanel/userdata/" + user + "/" + domain +
                          "_SSL.cache");
      certs.push_back(combined);
    }
    Write(dirs.At("/var/cpanel/userdata/" + user + "/main"), main);
  }
  // The service reads the records in the order of its listing: by user,
  // then by file name.
  std::sort(job.files.begin(), job.files.end());
  job.entries = certs.size();
  FinishJob(
      dirs, job, certs,
      {{"/var/cpanel/ssl/cpanel/cpanel.pem", pool[0].key + pool[0].cert}});
  return job;
}

Job MakePleskHost(const HostDirs& dirs, bool nginx, int users,
                  const std::vector<KeySet>& pool) {
  Job job;
  std::vector<std::string> certs;
  Write(dirs.At("/usr/sbin/plesk"),
        nginx ? "#!/bin/sh\necho Enabled\n" : "#!/bin/sh\necho Disabled\n",
        fs::perms(0755));
  const std::string conf =
      nginx ? "/etc/nginx/plesk.conf.d" : "/etc/httpd/conf/plesk.conf.d";
  fs::create_directories(dirs.At(conf + "/ip_default"));
  std::vector<std::pair<std::string, std::string>> vhosts;
  int n = 0;
  for (int u = 0; u < users; ++u) {
    for (int d = 0; d < kDomainsPerUser; ++d, ++n) {
      const KeySet& set = pool[n % pool.size()];
      const std::string domain = fmt::format("site{}.example", n);
      const std::string cert =
          fmt::format("/opt/psa/var/certificates/scf{:06}", n);
      const std::string vhost = conf + "/vhosts/" + domain + ".conf";
      Write(dirs.At(cert), set.key + set.cert + set.chain);
      Write(dirs.At(vhost),
            nginx ? NginxVhost(domain, cert) : PleskApacheVhost(domain, cert));
      vhosts.emplace_back(vhost, cert);
    }
  }
  // The service lists the virtual-host files by name and reads them, and
  // then the certificates, in that order.
  std::sort(vhosts.begin(), vhosts.end());
  for (const auto& [vhost, cert] : vhosts) {
    job.files.push_back(vhost);
    certs.push_back(cert);
  }
  Write(dirs.At(conf + "/server.conf"), "# default server\n");
  job.files.push_back(conf + "/server.conf");
  job.entries = certs.size();
  FinishJob(
      dirs, job, certs,
      {{"/usr/local/psa/admin/conf/httpsd.pem", pool[0].key + pool[0].cert}});
  return job;
}

Job MakeDirectAdminHost(const HostDirs& dirs, bool ols, int users,
                        const std::vector<KeySet>& pool) {
  Job job;
  std::vector<std::string> certs;
  Write(dirs.At("/usr/local/directadmin/custombuild/options.conf"),
        ols ? "webserver=openlitespeed\n" : "webserver=apache\n");
  const std::string users_dir = "/usr/local/directadmin/data/users/";
  int n = 0;
  for (int u = 0; u < users; ++u) {
    const std::string user = fmt::format("user{:04}", u);
    std::string conf;
    for (int d = 0; d < kDomainsPerUser; ++d, ++n) {
      const KeySet& set = pool[n % pool.size()];
      const std::string domain = fmt::format("site{}.example", n);
      const std::string base = users_dir + user + "/domains/" + domain;
      Write(dirs.At(base + ".key"), set.key);
      Write(dirs.At(base + ".cert.combined"), set.cert + set.chain);
      conf += ols ? DaOpenLiteSpeedVhost(user, domain, base)
                  : DaApacheVhost(user, domain, base);
      // Each block names its files in this order, and so the cache.
      if (ols) {
        certs.insert(certs.end(), {base + ".key", base + ".cert.combined"});
      } else {
        certs.insert(certs.end(), {base + ".cert.combined", base + ".key"});
      }
      ++job.entries;
    }
    const std::string file =
        users_dir + user + (ols ? "/openlitespeed.conf" : "/httpd.conf");
    Write(dirs.At(file), conf);
    job.files.push_back(file);
  }
  const std::string conf = "/usr/local/directadmin/conf";
  Write(dirs.At(conf + "/directadmin.conf"),
        fmt::format("cacert={0}/cacert.pem\ncakey={0}/cakey.pem\n"
                    "carootcert={0}/carootcert.pem\nssl=1\n",
                    conf));
  job.files.push_back(conf + "/directadmin.conf");
  FinishJob(dirs, job, certs,
            {{conf + "/cakey.pem", pool[0].key},
             {conf + "/cacert.pem", pool[0].cert},
             {conf + "/carootcert.pem", pool[0].chain}});
  return job;
}

// Writes a host of `users` users with the service, the floor and the timer
// installed, and the floor's file list at /bench-files.txt.
Job MakeHost(const HostDirs& dirs, Kind kind, int users,
             const std::vector<KeySet>& pool, const fs::path& binary) {
  Write(dirs.At("/etc/os-release"), kind == Kind::kPleskNginx ||
                                            kind == Kind::kDaApache ||
                                            kind == Kind::kDaOpenLiteSpeed
                                        ? "ID=ubuntu\n"
                                        : "ID=almalinux\n");
  Write(dirs.At("/etc/passwd"),
        ReadWhole("/etc/passwd") +
            "wardenhall-quillgate:x:990:990::/:/bin/false\n");
  Write(dirs.At("/etc/group"),
        ReadWhole("/etc/group") + "wardenhall-quillgate:x:990:\n");
  fs::create_directories(dirs.At("/var/cache/wardenhall-quillgate"));
  Job job;
  switch (kind) {
    case Kind::kCPanel:
      job = MakeCPanelHost(dirs, users, pool);
      break;
    case Kind::kPleskNginx:
    case Kind::kPleskApache:
      job = MakePleskHost(dirs, kind == Kind::kPleskNginx, users, pool);
      break;
    case Kind::kDaApache:
    case Kind::kDaOpenLiteSpeed:
      job = MakeDirectAdminHost(dirs, kind == Kind::kDaOpenLiteSpeed, users,
                                pool);
      break;
  }
  std::string list;
  for (const std::string& file : job.files) list += file + "\n";
  Write(dirs.At("/bench-files.txt"), list);
  fs::create_directories(dirs.At("/usr/local/bin"));
  fs::copy_file(binary, dirs.At(std::string("/usr/local/bin/") + kService));
  fs::copy_file(WH_IO_FLOOR_PATH, dirs.At("/usr/local/bin/io_floor"));
  fs::copy_file(WH_TIMED_RUN_PATH, dirs.At("/usr/local/bin/timed_run"));
  return job;
}

struct Run {
  double seconds;
  long rss_kib;
};

// Runs `argv` inside the host under timed_run, after a sync.
Run RunInHost(const fs::path& root, const std::string& argv) {
  Sh("sync");
  const std::string command =
      fmt::format("{} {} -- /usr/local/bin/timed_run {}", WH_FAKE_HOST_SCRIPT,
                  root.string(), argv);
  FILE* out = popen(command.c_str(), "r");
  long long ns = -1;
  long rss = -1;
  if (out == nullptr || std::fscanf(out, "%lld %ld", &ns, &rss) != 2) ns = -1;
  const int status = out != nullptr ? pclose(out) : -1;
  if (ns < 0 || status != 0) Fail("failed: " + command);
  return {static_cast<double>(ns) / 1e9, rss};
}

// The cache the service just wrote must hold one line per entry, each with
// a value, and (from the second run on) as many bytes as the first.
uintmax_t CheckCache(const HostDirs& dirs, const Job& job,
                     uintmax_t expected_bytes) {
  const std::string cache = ReadWhole(dirs.At(kCache));
  size_t lines = 0;
  size_t start = 0;
  while (start < cache.size()) {
    size_t end = cache.find('\n', start);
    if (end == std::string::npos) Fail("cache: last line unterminated");
    const size_t sep = cache.find(";;", start);
    if (sep == std::string::npos || sep >= end || sep + 2 == end) {
      Fail(fmt::format("cache line {} has no value: {}", lines + 1,
                       cache.substr(start, std::min<size_t>(end - start, 80))));
    }
    ++lines;
    start = end + 1;
  }
  if (lines != job.entries) {
    Fail(fmt::format("cache has {} lines, the host {} entries", lines,
                     job.entries));
  }
  if (expected_bytes != 0 && cache.size() != expected_bytes) {
    Fail(fmt::format("cache has {} bytes, the first run wrote {}", cache.size(),
                     expected_bytes));
  }
  return cache.size();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

fs::path TempDir(const char* prefix) {
  std::string name = fmt::format("/tmp/{}-XXXXXX", prefix);
  if (mkdtemp(name.data()) == nullptr) Fail("mkdtemp failed");
  live_dirs.push_back(name);
  return name;
}

const std::string kServiceRun =
    fmt::format("/usr/local/bin/{} --once", kService);

// Peak RSS of the service on a host of kSmallUsers users: the highest of
// kSmallRuns runs.
long SmallHostRss(const Host& host, const std::vector<KeySet>& pool,
                  const fs::path& binary) {
  const fs::path tmp = TempDir("wh-hostsbench-small");
  const HostDirs dirs{tmp / "root", tmp / ".root.usr/upper"};
  const Job job = MakeHost(dirs, host.kind, kSmallUsers, pool, binary);
  long peak = 0;
  uintmax_t bytes = 0;
  for (int i = 0; i < kSmallRuns; ++i) {
    peak = std::max(peak, RunInHost(dirs.root, kServiceRun).rss_kib);
    bytes = CheckCache(dirs, job, bytes);
  }
  RemoveDir(tmp);
  return peak;
}

void Measure(const Host& host, int users, int pairs,
             const std::vector<KeySet>& pool, const fs::path& binary) {
  const long small_rss = SmallHostRss(host, pool, binary);

  const fs::path tmp = TempDir("wh-hostsbench");
  const HostDirs dirs{tmp / "root", tmp / ".root.usr/upper"};
  const Job job = MakeHost(dirs, host.kind, users, pool, binary);
  uintmax_t read_bytes = 0;
  for (const std::string& file : job.files) {
    read_bytes += fs::file_size(dirs.At(file));
  }

  // The warm-up pair: fills the page cache and tells the floor how many
  // bytes the cache has.
  RunInHost(dirs.root, kServiceRun);
  const uintmax_t cache_bytes = CheckCache(dirs, job, 0);
  const std::string floor =
      fmt::format("/usr/local/bin/io_floor /bench-files.txt {} {}.floor",
                  cache_bytes, kCache);
  RunInHost(dirs.root, floor);

  std::vector<double> service_s;
  std::vector<double> floor_s;
  std::vector<double> ratios;
  long large_rss = 0;
  for (int i = 0; i < pairs; ++i) {
    Run s{};
    Run f{};
    if (i % 2 == 0) {
      s = RunInHost(dirs.root, kServiceRun);
      f = RunInHost(dirs.root, floor);
    } else {
      f = RunInHost(dirs.root, floor);
      s = RunInHost(dirs.root, kServiceRun);
    }
    CheckCache(dirs, job, cache_bytes);
    service_s.push_back(s.seconds);
    floor_s.push_back(f.seconds);
    ratios.push_back(s.seconds / f.seconds);
    large_rss = std::max(large_rss, s.rss_kib);
  }
  std::string pair_text;
  for (size_t i = 0; i < ratios.size(); ++i) {
    pair_text += fmt::format("{}{:.2f}", i ? " " : "", ratios[i]);
  }
  std::printf(
      "%-27s %7zu %6zu %7.1f %8.1f %9.3f %7.3f %6.2f %9ld %10ld %+7ld"
      "  %s\n",
      host.name, job.entries, job.files.size(), read_bytes / 1e6,
      cache_bytes / 1e6, Median(service_s), Median(floor_s), Median(ratios),
      small_rss, large_rss, large_rss - small_rss, pair_text.c_str());
  std::fflush(stdout);
  if (std::getenv("WH_BENCH_KEEP") != nullptr) {
    std::printf("  kept: %s\n", dirs.root.c_str());
    std::erase(live_dirs, tmp);
    return;
  }
  RemoveDir(tmp);
}

[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "usage: hosts_bench [--binary PATH] [pairs=7] [users=2000]\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path binary = WH_BINARY_PATH;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "--binary") {
    if (args.size() < 2) Usage();
    binary = fs::absolute(args[1]);
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() > 2) Usage();
  const int pairs = args.size() > 0 ? std::atoi(args[0].c_str()) : 7;
  const int users = args.size() > 1 ? std::atoi(args[1].c_str()) : 2000;
  if (pairs < 1 || users < 1) Usage();
  if (geteuid() != 0) {
    std::fprintf(stderr, "hosts_bench: needs root (mount namespaces)\n");
    return 2;
  }
  if (!fs::is_regular_file(binary))
    Fail("no service binary at " + binary.string());

  const fs::path pool_dir = TempDir("wh-keypool");
  const std::vector<KeySet> pool = MakeKeyPool(pool_dir);
  RemoveDir(pool_dir);
  size_t set_bytes = 0;
  for (const KeySet& set : pool) {
    set_bytes += set.key.size() + set.cert.size() + set.chain.size();
  }
  std::printf(
      "service %s\n%d users x %d domains, %.0f bytes of key, certificate and "
      "chain per domain; %d counted pairs after one warm-up pair; times are "
      "medians, ratio the median of per-pair service/floor; peak RSS in KiB "
      "at %d and at %d domains\n",
      binary.c_str(), users, kDomainsPerUser,
      static_cast<double>(set_bytes) / pool.size(), pairs,
      kSmallUsers * kDomainsPerUser, users * kDomainsPerUser);
  std::printf("%-27s %7s %6s %7s %8s %9s %7s %6s %9s %10s %7s  %s\n", "host",
              "entries", "files", "read MB", "cache MB", "service s", "floor s",
              "ratio", "RSS small", "RSS large", "growth", "pair ratios");
  std::fflush(stdout);
  const Host hosts[] = {
      {"cPanel (newer layout)", Kind::kCPanel},
      {"Plesk (nginx)", Kind::kPleskNginx},
      {"Plesk (apache on centos)", Kind::kPleskApache},
      {"DirectAdmin (apache)", Kind::kDaApache},
      {"DirectAdmin (openlitespeed)", Kind::kDaOpenLiteSpeed},
  };
  for (const Host& host : hosts) Measure(host, users, pairs, pool, binary);
  return 0;
}
