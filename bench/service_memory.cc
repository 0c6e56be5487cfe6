// Peak memory of the real service during a forced rebuild of a cPanel host
// with few and with many domains. The service holds one cache line at a
// time, so only the list of paths may grow with the domains:
//
//   build/bench/service_memory_bench [small=100] [large=10000]
//
// Each host is a throw-away root entered through scripts/fake-host.sh (needs
// root, like the system tests); the figure is the maximum resident set size
// of the service process (getrusage of the reaped child, in KiB).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <fmt/format.h>

namespace {

namespace fs = std::filesystem;

void Write(const fs::path& path, const std::string& text, fs::perms mode =
                                                              fs::perms(0644)) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
  fs::permissions(path, mode);
}

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// PEM-shaped text of `bytes` bytes: base64 lines of 64 characters.
std::string PemText(const char* type, size_t bytes, std::mt19937& random) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text = fmt::format("-----BEGIN {}-----\n", type);
  while (text.size() < bytes) {
    for (int i = 0; i < 64; ++i) text += kAlphabet[random() % 64];
    text += '\n';
  }
  return text + fmt::format("-----END {}-----\n", type);
}

// A cPanel host (newer layout) with `domains` domains of 2-6 KB each.
void MakeHost(const fs::path& tmp, int domains) {
  const fs::path root = tmp / "root";
  const fs::path usr = tmp / ".root.usr/upper";
  std::mt19937 random(domains);
  Write(root / "etc/os-release", "ID=almalinux\n");
  Write(root / "etc/passwd", ReadWhole("/etc/passwd") +
                                 "wardenhall-quillgate:x:990:990::/:/bin/false\n");
  Write(root / "etc/group", ReadWhole("/etc/group") + "wardenhall-quillgate:x:990:\n");
  fs::create_directories(root / "var/cache/wardenhall-quillgate");
  Write(usr / "local/cpanel/cpanel", "#!/bin/sh\necho 110.0\n", fs::perms(0755));
  fs::create_directories(usr / "local/bin");
  fs::copy_file(WH_BINARY_PATH, usr / "local/bin/wardenhall-quillgate-ssl-cache");
  Write(root / "var/cpanel/ssl/apache_tls/.index.sqlite", "");
  Write(root / "var/cpanel/ssl/cpanel/cpanel.pem",
        PemText("CERTIFICATE", 2000, random));
  for (int i = 0; i < domains; ++i) {
    const std::string domain = fmt::format("d{}.example", i);
    Write(root / fmt::format("var/cpanel/userdata/user{}/{}_SSL.cache", i / 50,
                             domain),
          fmt::format(R"({{"servername":"{}","ssl":1}})", domain));
    const size_t size = 2000 + random() % 4000;
    Write(root / "var/cpanel/ssl/apache_tls" / domain / "combined",
          PemText("PRIVATE KEY", size / 3, random) +
              PemText("CERTIFICATE", size - size / 3, random));
  }
}

// Runs one forced rebuild; returns the service's peak RSS in KiB, or -1.
long RunOnce(const fs::path& tmp) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    execl(WH_FAKE_HOST_SCRIPT, WH_FAKE_HOST_SCRIPT, (tmp / "root").c_str(),
          "--", "/usr/local/bin/wardenhall-quillgate-ssl-cache", "--once",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return -1;
  }
  if (!fs::exists(tmp / "root/var/cache/wardenhall-quillgate/ssl.cache")) {
    return -1;
  }
  return usage.ru_maxrss;
}

long Measure(int domains) {
  char dir_template[] = "/tmp/wh-membench-XXXXXX";
  const fs::path tmp = mkdtemp(dir_template);
  MakeHost(tmp, domains);
  const long peak = RunOnce(tmp);
  std::error_code ignored;
  fs::remove_all(tmp, ignored);
  return peak;
}

}  // namespace

int main(int argc, char** argv) {
  if (geteuid() != 0) {
    std::fprintf(stderr, "service_memory_bench: needs root (mount namespaces)\n");
    return 2;
  }
  const int small = argc > 1 ? std::atoi(argv[1]) : 100;
  const int large = argc > 2 ? std::atoi(argv[2]) : 10000;
  const long small_peak = Measure(small);
  const long large_peak = Measure(large);
  if (small_peak < 0 || large_peak < 0) {
    std::fprintf(stderr, "service_memory_bench: a rebuild failed\n");
    return 1;
  }
  std::printf("peak RSS, %d domains: %ld KiB\n", small, small_peak);
  std::printf("peak RSS, %d domains: %ld KiB\n", large, large_peak);
  std::printf("difference: %ld KiB (target: at most 4096 KiB)\n",
              large_peak - small_peak);
  return 0;
}
