// What a user waits for on a Plesk or DirectAdmin server: the real service
// in once mode rebuilding the cache of a host with many domains, side by side
// with the I/O floor of the same job (bench/io_floor.c: one read per source
// and key or certificate file, 1 MiB writes, fsync, rename, directory fsync).
//
//   build/bench/panel_once_bench [pairs=7] [users=2000]
//
// With WH_BENCH_KEEP set, the hosts are kept for a closer look (profiling).
//
// Four hosts of `users` users with five domains each: Plesk with nginx,
// Plesk with Apache, DirectAdmin with Apache and with OpenLiteSpeed. Each
// domain has a real RSA-2048 key, a certificate and a two-certificate chain
// made by openssl (a pool of kKeyPool sets, reused across domains; the bytes
// read are the same as with a set per domain). Both programs run inside the
// same fake host (scripts/fake-host.sh, needs root) and are timed there, so
// the namespace set-up is left out; the runs alternate, and the figure is the
// median of the per-pair ratios service / floor.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vhost_templates.h"

namespace {

namespace fs = std::filesystem;
using namespace wh::bench;

constexpr int kKeyPool = 40;
constexpr int kDomainsPerUser = 5;
constexpr char kService[] = "wardenhall-quillgate-ssl-cache";
constexpr char kCache[] = "/var/cache/wardenhall-quillgate/ssl.cache";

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
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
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

enum class Kind { kPleskNginx, kPleskApache, kDaApache, kDaOpenLiteSpeed };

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

// Writes the host and returns the files the floor reads, in the order the
// service reads them.
std::vector<std::string> MakeHost(const HostDirs& dirs, Kind kind, int users,
                                  const std::vector<KeySet>& pool) {
  std::vector<std::string> sources;
  std::vector<std::string> certs;
  auto put = [&](const std::string& path, const std::string& text) {
    Write(dirs.At(path), text);
  };
  const bool plesk = kind == Kind::kPleskNginx || kind == Kind::kPleskApache;
  put("/etc/os-release", plesk && kind == Kind::kPleskApache
                             ? "ID=centos\n"
                             : "ID=ubuntu\n");
  put("/etc/passwd", ReadWhole("/etc/passwd") +
                         "wardenhall-quillgate:x:990:990::/:/bin/false\n");
  put("/etc/group",
      ReadWhole("/etc/group") + "wardenhall-quillgate:x:990:\n");
  fs::create_directories(dirs.At("/var/cache/wardenhall-quillgate"));
  int n = 0;
  if (plesk) {
    const bool nginx = kind == Kind::kPleskNginx;
    Write(dirs.At("/usr/sbin/plesk"),
          nginx ? "#!/bin/sh\necho Enabled\n" : "#!/bin/sh\necho Disabled\n",
          fs::perms(0755));
    const std::string conf =
        nginx ? "/etc/nginx/plesk.conf.d" : "/etc/httpd/conf/plesk.conf.d";
    fs::create_directories(dirs.At(conf + "/ip_default"));
    for (int u = 0; u < users; ++u) {
      for (int d = 0; d < kDomainsPerUser; ++d, ++n) {
        const KeySet& set = pool[n % pool.size()];
        const std::string domain = fmt::format("site{}.example", n);
        const std::string cert = fmt::format("/opt/psa/var/certificates/scf{:06}", n);
        const std::string vhost = conf + "/vhosts/" + domain + ".conf";
        put(cert, set.key + set.cert + set.chain);
        put(vhost, nginx ? NginxVhost(domain, cert)
                         : PleskApacheVhost(domain, cert));
        sources.push_back(vhost);
        certs.push_back(cert);
      }
    }
    put(conf + "/server.conf", "# default server\n");
    sources.push_back(conf + "/server.conf");
    put("/usr/local/psa/admin/conf/httpsd.pem", pool[0].key + pool[0].cert);
    certs.push_back("/usr/local/psa/admin/conf/httpsd.pem");
  } else {
    const bool ols = kind == Kind::kDaOpenLiteSpeed;
    put("/usr/local/directadmin/custombuild/options.conf",
        ols ? "webserver=openlitespeed\n" : "webserver=apache\n");
    const std::string users_dir = "/usr/local/directadmin/data/users/";
    for (int u = 0; u < users; ++u) {
      const std::string user = fmt::format("user{:04}", u);
      std::string conf;
      for (int d = 0; d < kDomainsPerUser; ++d, ++n) {
        const KeySet& set = pool[n % pool.size()];
        const std::string domain = fmt::format("site{}.example", n);
        const std::string base = users_dir + user + "/domains/" + domain;
        put(base + ".key", set.key);
        put(base + ".cert.combined", set.cert + set.chain);
        conf += ols ? DaOpenLiteSpeedVhost(user, domain, base)
                    : DaApacheVhost(user, domain, base);
        if (ols) {
          certs.insert(certs.end(), {base + ".key", base + ".cert.combined"});
        } else {
          certs.insert(certs.end(), {base + ".cert.combined", base + ".key"});
        }
      }
      const std::string file =
          users_dir + user + (ols ? "/openlitespeed.conf" : "/httpd.conf");
      put(file, conf);
      sources.push_back(file);
    }
    const std::string conf = "/usr/local/directadmin/conf";
    put(conf + "/directadmin.conf",
        fmt::format("cacert={0}/cacert.pem\ncakey={0}/cakey.pem\n"
                    "carootcert={0}/carootcert.pem\nssl=1\n",
                    conf));
    put(conf + "/cakey.pem", pool[0].key);
    put(conf + "/cacert.pem", pool[0].cert);
    put(conf + "/carootcert.pem", pool[0].chain);
    sources.push_back(conf + "/directadmin.conf");
    certs.insert(certs.end(), {conf + "/cakey.pem", conf + "/cacert.pem",
                               conf + "/carootcert.pem"});
  }
  sources.insert(sources.end(), certs.begin(), certs.end());
  return sources;
}

// Inside the fake host: runs argv, output discarded, and prints its wall
// time in nanoseconds (-1 when it failed).
int TimeCommand(char** argv) {
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    execv(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  std::printf("%lld\n", ok ? static_cast<long long>(ns) : -1LL);
  return ok ? 0 : 1;
}

// Runs argv inside the host and returns its time in seconds.
double TimeInHost(const fs::path& root, const std::string& argv) {
  const std::string command = fmt::format(
      "{} {} -- /usr/local/bin/panel_once_bench --time {}", WH_FAKE_HOST_SCRIPT,
      root.string(), argv);
  FILE* out = popen(command.c_str(), "r");
  long long ns = -1;
  if (out == nullptr || std::fscanf(out, "%lld", &ns) != 1) ns = -1;
  if (out != nullptr) pclose(out);
  if (ns < 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
  return static_cast<double>(ns) / 1e9;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

void Measure(const Host& host, int users, int pairs,
             const std::vector<KeySet>& pool, const fs::path& self) {
  char dir_template[] = "/tmp/wh-panelbench-XXXXXX";
  const fs::path tmp = mkdtemp(dir_template);
  const HostDirs dirs{tmp / "root", tmp / ".root.usr/upper"};
  const std::vector<std::string> files = MakeHost(dirs, host.kind, users, pool);
  std::string list;
  uint64_t read_bytes = 0;
  for (const std::string& file : files) {
    list += file + "\n";
    read_bytes += fs::file_size(dirs.At(file));
  }
  Write(dirs.root / "bench-files.txt", list);
  fs::create_directories(dirs.usr / "local/bin");
  fs::copy_file(WH_BINARY_PATH, dirs.usr / "local/bin" / kService);
  fs::copy_file(WH_IO_FLOOR_PATH, dirs.usr / "local/bin/io_floor");
  fs::copy_file(self, dirs.usr / "local/bin/panel_once_bench");
  Sh("sync");

  const std::string service = fmt::format("/usr/local/bin/{} --once", kService);
  TimeInHost(dirs.root, service);  // warms the page cache, checks the run
  const uint64_t cache_bytes = fs::file_size(dirs.At(kCache));
  const std::string floor = fmt::format(
      "/usr/local/bin/io_floor /bench-files.txt {} {}.floor", cache_bytes,
      kCache);
  std::vector<double> service_s;
  std::vector<double> floor_s;
  std::vector<double> ratios;
  for (int i = 0; i < pairs; ++i) {
    double s = 0;
    double f = 0;
    if (i % 2 == 0) {
      s = TimeInHost(dirs.root, service);
      f = TimeInHost(dirs.root, floor);
    } else {
      f = TimeInHost(dirs.root, floor);
      s = TimeInHost(dirs.root, service);
    }
    service_s.push_back(s);
    floor_s.push_back(f);
    ratios.push_back(s / f);
  }
  std::string pair_text;
  for (size_t i = 0; i < ratios.size(); ++i) {
    pair_text += fmt::format("{}{:.2f}", i ? " " : "", ratios[i]);
  }
  std::printf(
      "%-28s %zu files, %.1f MB read, %.1f MB written; service %.3f s "
      "(%.0f MB/s), floor %.3f s; median ratio %.2f (pairs: %s)\n",
      host.name, files.size(), read_bytes / 1e6, cache_bytes / 1e6,
      Median(service_s), (read_bytes + cache_bytes) / 1e6 / Median(service_s),
      Median(floor_s), Median(ratios), pair_text.c_str());
  if (std::getenv("WH_BENCH_KEEP") != nullptr) {
    std::printf("  kept: %s\n", dirs.root.c_str());
    return;
  }
  std::error_code ignored;
  fs::remove_all(tmp, ignored);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "--time") {
    return TimeCommand(argv + 2);
  }
  if (geteuid() != 0) {
    std::fprintf(stderr, "panel_once_bench: needs root (mount namespaces)\n");
    return 2;
  }
  const int pairs = argc > 1 ? std::atoi(argv[1]) : 7;
  const int users = argc > 2 ? std::atoi(argv[2]) : 2000;
  char dir_template[] = "/tmp/wh-keypool-XXXXXX";
  const fs::path pool_dir = mkdtemp(dir_template);
  const std::vector<KeySet> pool = MakeKeyPool(pool_dir);
  fs::remove_all(pool_dir);
  size_t set_bytes = 0;
  for (const KeySet& set : pool) {
    set_bytes += set.key.size() + set.cert.size() + set.chain.size();
  }
  std::printf("%d users x %d domains, %.0f bytes of key, certificate and "
              "chain per domain, %d pairs\n",
              users, kDomainsPerUser,
              static_cast<double>(set_bytes) / pool.size(), pairs);
  const fs::path self = fs::read_symlink("/proc/self/exe");
  const Host hosts[] = {
      {"Plesk (nginx)", Kind::kPleskNginx},
      {"Plesk (apache on centos)", Kind::kPleskApache},
      {"DirectAdmin (apache)", Kind::kDaApache},
      {"DirectAdmin (openlitespeed)", Kind::kDaOpenLiteSpeed},
  };
  for (const Host& host : hosts) Measure(host, users, pairs, pool, self);
  return 0;
}
