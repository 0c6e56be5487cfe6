// Crash consistency: the service is killed with SIGKILL at random moments of
// rebuilds of a large host, again and again, on each panel: after every
// kill the cache must be one whole version, the old one or the new one,
// never a mix or a part; every temporary file left behind must be the
// service's own, and later starts must remove them.
//
// Each run is killed at a random moment between the appearance of its
// temporary file and the end of a whole rebuild as measured on the same
// host, so that every kill lands in a rebuild (or just after it).
//
// The maintenance command is killed the same way while it rewrites a large
// cache and the destinations file: each must stay one whole version.
//
// The default run is short, for every test run. scripts/crash-consistency.sh
// runs the long one through the environment:
//   WH_CRASH_KILLS        kills per panel and of the command (default 10)
//   WH_CRASH_DOMAINS      domains of the host (default 500)
//   WH_CRASH_CLI_DOMAINS  domains of the command's cache (default 2000)
//   WH_CRASH_SEED         seed of the kill moments (default: from the clock)
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cpanel_host.h"
#include "fake_host.h"
#include "pem_files.h"
#include "vhost_templates.h"

namespace wh::testing {
namespace {

using std::chrono::steady_clock;
using ::testing::IsEmpty;

long EnvNumber(const char* name, long fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::atol(text) : fallback;
}

// Whether every line of `cache` reads "<domain>;;<value>" with a domain
// that is not empty, and the text ends with a line feed.
bool EveryLineParses(const std::string& cache) {
  static const RE2 kLine(R"([^;\n]+;;[^\n]*)");
  if (cache.empty() || cache.back() != '\n') return false;
  for (const std::string& line : Lines(cache)) {
    if (!RE2::FullMatch(line, kLine)) return false;
  }
  return true;
}

// Whether `process` has not ended yet (a zombie counts as ended).
bool Running(const Process& process) {
  const std::string text =
      Slurp("/proc/" + std::to_string(process.pid()) + "/stat");
  const size_t paren = text.rfind(')');
  return paren != std::string::npos && paren + 2 < text.size() &&
         text[paren + 2] != 'Z';
}

// PEM-shaped text of about `bytes` bytes (not a real key).
std::string PemShaped(const char* type, size_t bytes) {
  std::string text = fmt::format("-----BEGIN {}-----\n", type);
  while (text.size() < bytes) text += std::string(64, 'A') + "\n";
  return text + fmt::format("-----END {}-----\n", type);
}

class CrashConsistencyTest : public CPanelHost,
                             public ::testing::WithParamInterface<const char*> {
 protected:
  std::string panel() const { return GetParam(); }

  // A host of the panel with `domains` domains of about 3 KB of key and
  // certificate text each.
  void MakeHost(int domains) {
    const Pem host = MakePem("host.example");
    const std::string body =
        PemShaped("PRIVATE KEY", 1000) + PemShaped("CERTIFICATE", 2000);
    if (panel() == "cPanel") {
      Version("110.0");
      WriteFile("/var/cpanel/ssl/cpanel/cpanel.pem", host.cert);
      ManyDomains(domains, 3000);
    } else if (panel() == "Plesk") {
      SetOsId("ubuntu");
      WriteFile("/usr/sbin/plesk", "#!/bin/sh\necho Enabled\n", 0755);
      const std::string conf = "/etc/nginx/plesk.conf.d";
      Mkdir(conf + "/ip_default");
      for (int i = 0; i < domains; ++i) {
        const std::string domain = fmt::format("site{}.example", i);
        const std::string cert =
            fmt::format("/opt/psa/var/certificates/scf{:06}", i);
        WriteFile(cert, body);
        WriteFile(conf + "/vhosts/" + domain + ".conf",
                  bench::NginxVhost(domain, cert));
      }
      WriteFile(conf + "/server.conf", "# default server\n");
      WriteFile("/usr/local/psa/admin/conf/httpsd.pem", host.key + host.cert);
    } else {
      SetOsId("ubuntu");
      WriteFile("/usr/local/directadmin/custombuild/options.conf",
                "webserver=apache\n");
      const std::string users = "/usr/local/directadmin/data/users/";
      for (int u = 0; u * 5 < domains; ++u) {
        const std::string user = fmt::format("user{:04}", u);
        std::string vhosts;
        for (int i = u * 5; i < std::min(domains, u * 5 + 5); ++i) {
          const std::string domain = fmt::format("site{}.example", i);
          const std::string base = users + user + "/domains/" + domain;
          WriteFile(base + ".key", PemShaped("PRIVATE KEY", 1000));
          WriteFile(base + ".cert.combined", PemShaped("CERTIFICATE", 2000));
          vhosts += bench::DaApacheVhost(user, domain, base);
        }
        WriteFile(users + user + "/httpd.conf", vhosts);
      }
      const std::string conf = "/usr/local/directadmin/conf";
      WriteFile(conf + "/directadmin.conf",
                fmt::format("cacert={0}/cacert.pem\ncakey={0}/cakey.pem\n"
                            "carootcert={0}/carootcert.pem\nssl=1\n",
                            conf));
      WriteFile(conf + "/cakey.pem", host.key);
      WriteFile(conf + "/cacert.pem", host.cert);
      WriteFile(conf + "/carootcert.pem", host.cert);
    }
  }

  // Gives the first domain's key file one of two texts: the two versions
  // of the cache.
  void UseCacheVersion(int version) {
    const std::string text = version == 0 ? "version zero\n" : "version one\n";
    if (panel() == "cPanel") {
      WriteFile("/var/cpanel/ssl/apache_tls/d0.example/combined", text);
    } else if (panel() == "Plesk") {
      WriteFile("/opt/psa/var/certificates/scf000000", text);
    } else {
      WriteFile(
          "/usr/local/directadmin/data/users/user0000/domains/"
          "site0.example.key",
          text);
    }
  }

  // Starts a run and waits until its temporary file shows; returns when it
  // showed, or nullopt when the run ended first. (A watch, not a poll of
  // the listing: a small host's rebuild keeps its file a few milliseconds.
  // Every temporary name is new, so any name created but the cache's is
  // the run's.)
  std::optional<steady_clock::time_point> StartRebuild(
      std::unique_ptr<Process>& service) {
    CreationWatch watch(HostPath(kCacheDir));
    service = Start({bin_, "--once"});
    const auto deadline = steady_clock::now() + std::chrono::seconds(120);
    while (steady_clock::now() < deadline) {
      if (watch.WaitForCreation("ssl.cache", milliseconds(1))) {
        return steady_clock::now();
      }
      if (!Running(*service)) {
        if (watch.WaitForCreation("ssl.cache", milliseconds(0))) {
          return steady_clock::now();
        }
        return std::nullopt;
      }
    }
    return std::nullopt;
  }

  // The "removed leftover temporary file" lines of a run, as names.
  static std::set<std::string> Removed(const RunResult& r) {
    const std::string prefix =
        "removed leftover temporary file " + std::string(kCacheDir) + "/";
    std::set<std::string> names;
    for (const std::string& line : StripDatePrefixes(Lines(r.err))) {
      if (line.rfind(prefix, 0) == 0) names.insert(line.substr(prefix.size()));
    }
    return names;
  }
};

TEST_P(CrashConsistencyTest, KilledRebuildsLeaveAWholeCacheAndAreCleanedUp) {
  const long kills = EnvNumber("WH_CRASH_KILLS", 10);
  const long domains = EnvNumber("WH_CRASH_DOMAINS", 500);
  const auto seed = static_cast<unsigned>(EnvNumber(
      "WH_CRASH_SEED", steady_clock::now().time_since_epoch().count()));
  std::mt19937 random(seed);
  MakeHost(static_cast<int>(domains));

  // Both versions built whole once; how long a rebuild lasts from its
  // temporary file to the end of the run (the second run, with the host's
  // files in the page cache).
  std::string versions[2];
  steady_clock::duration rebuild{};
  for (int v : {1, 0}) {
    UseCacheVersion(v);
    std::unique_ptr<Process> service;
    std::optional<steady_clock::time_point> began = StartRebuild(service);
    RunResult r = service->Wait(milliseconds(120000));
    ASSERT_TRUE(began) << "no temporary file seen; " << r.err;
    rebuild = steady_clock::now() - *began;
    ASSERT_EQ(r.exit_status, 0) << r.err;
    versions[v] = *ReadFile(kCache);
    ASSERT_TRUE(EveryLineParses(versions[v]));
    ASSERT_GE(Lines(versions[v]).size(), static_cast<size_t>(domains));
  }
  ASSERT_NE(versions[0], versions[1]);
  ASSERT_EQ(Lines(versions[0]).size(), Lines(versions[1]).size());
  const auto window =
      std::chrono::duration_cast<std::chrono::microseconds>(rebuild * 11 / 10);
  std::uniform_int_distribution<long> moment(0, window.count());

  int cut = 0;         // kills that left their temporary file
  int new_cache = 0;   // kills after which the new version was in place
  int finished = 0;    // runs that ended before their kill
  size_t removed = 0;  // leftovers removed by later starts
  std::set<std::string> left;
  for (long i = 0; i < kills; ++i) {
    SCOPED_TRACE(
        fmt::format("{}: kill {} of {}, seed {}", panel(), i + 1, kills, seed));
    const std::string old_cache = *ReadFile(kCache);
    const int version = static_cast<int>(i % 2);
    UseCacheVersion(version);

    std::unique_ptr<Process> service;
    if (StartRebuild(service)) {
      std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    }
    service->Signal(SIGKILL);
    RunResult r = service->Wait(milliseconds(60000));
    if (r.exit_status == 0) ++finished;

    const std::string cache = *ReadFile(kCache);
    ASSERT_TRUE(cache == old_cache || cache == versions[version])
        << "the cache is neither the old nor the new version; "
        << (EveryLineParses(cache) ? "every line parses" : "a line is torn");
    if (cache == versions[version] && cache != old_cache) ++new_cache;
    // A start may only remove what an earlier kill left.
    for (const std::string& name : Removed(r)) {
      EXPECT_EQ(left.count(name), 1u) << name << " was not a leftover";
    }
    removed += Removed(r).size();
    std::vector<std::string> now = Leftovers();
    for (const std::string& name : now) {
      EXPECT_TRUE(RE2::FullMatch(
          name, R"(ssl\.cache[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-)"
                R"([89ab][0-9a-f]{3}-[0-9a-f]{12})"))
          << name;
      if (left.count(name) == 0) ++cut;
    }
    left = std::set<std::string>(now.begin(), now.end());
  }

  // A start that runs to its end removes whatever is left.
  UseCacheVersion(static_cast<int>(kills % 2));
  RunResult r = Run({bin_, "--once"}, {}, milliseconds(120000));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(Removed(r), left);
  removed += Removed(r).size();
  EXPECT_THAT(Leftovers(), IsEmpty());
  EXPECT_EQ(*ReadFile(kCache), versions[kills % 2]);

  const std::string summary = fmt::format(
      "{}: {} kills on a {}-domain host ({} cache lines, seed {}), a rebuild "
      "{} ms, kill moments 0-{} ms into it: {} ended before their kill, {} "
      "kills cut a temporary file, {} left the new version in place, the "
      "rest the old one; {} leftover files removed by later starts",
      panel(), kills, domains, Lines(versions[0]).size(), seed,
      std::chrono::duration_cast<milliseconds>(rebuild).count(),
      window.count() / 1000, finished, cut, new_cache, removed);
  RecordProperty("summary", summary);
  std::cout << summary << "\n";
}

// The maintenance command swapping one record of a cache of many domains
// for another: version v removes new<1-v>.example and adds new<v>.example,
// whose address 192.0.2.1 then leads to it in the destinations file.
class CommandCrashConsistencyTest : public CPanelHost {
 protected:
  static constexpr char kDest[] =
      "/etc/wardenhall-quillgate/default-destinations.dat";
  static constexpr char kDestDir[] = "/etc/wardenhall-quillgate";

  void SetUp() override {
    CPanelHost::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Version("110.0");
    WriteFile("/var/cpanel/ssl/cpanel/cpanel.pem",
              MakePem("host.example").cert);
    Mkdir(kDestDir);
    command_ = InstallBinary("wardenhall-ssl-cache");
  }

  // Writes the record file of version `v`; returns the command line.
  std::vector<std::string> UseRecordVersion(int v) {
    WriteFile("/root/record.json",
              fmt::format(R"([{{"domain":"new{0}.example","key":"key {0}",)"
                          R"("certificate":"certificate {0}",)"
                          R"("ip":"192.0.2.1"}}])",
                          v));
    return {command_, "-R", fmt::format("new{}.example", 1 - v), "-a",
            "/root/record.json"};
  }

  // The temporary files in both directories.
  std::vector<std::string> AllLeftovers() {
    std::vector<std::string> names = Leftovers();
    for (const auto& entry :
         std::filesystem::directory_iterator(HostPath(kDestDir))) {
      if (entry.path().filename() != "default-destinations.dat") {
        names.push_back(entry.path().filename());
      }
    }
    return names;
  }

  // Starts a run and waits until a temporary file that is not in `known`
  // shows; returns when it showed, or nullopt when the run ended first.
  std::optional<steady_clock::time_point> StartAdd(
      std::unique_ptr<Process>& command, const std::vector<std::string>& argv,
      const std::set<std::string>& known) {
    command = Start(argv);
    const auto deadline = steady_clock::now() + std::chrono::seconds(120);
    while (steady_clock::now() < deadline) {
      for (const std::string& name : AllLeftovers()) {
        if (known.count(name) == 0) return steady_clock::now();
      }
      if (!Running(*command)) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return std::nullopt;
  }

  std::string command_;
};

TEST_F(CommandCrashConsistencyTest, KilledRewritesLeaveWholeFiles) {
  const long kills = EnvNumber("WH_CRASH_KILLS", 10);
  const long domains = EnvNumber("WH_CRASH_CLI_DOMAINS", 2000);
  const auto seed = static_cast<unsigned>(EnvNumber(
      "WH_CRASH_SEED", steady_clock::now().time_since_epoch().count()));
  std::mt19937 random(seed);
  {
    const std::string escaped = Escaped(PemShaped("PRIVATE KEY", 1700) +
                                        PemShaped("CERTIFICATE", 3500));
    std::string cache;
    std::string dest;
    for (long i = 0; i < domains; ++i) {
      cache += fmt::format("d{}.example;;{}\n", i, escaped);
      dest += fmt::format("10.{}.{}.{} d{}.example\n", i / 65536 % 256,
                          i / 256 % 256, i % 256, i);
    }
    WriteFile(kCache, cache, 0600);
    WriteFile(kDest, dest, 0600);
  }

  // Both versions made whole once; how long a rewrite lasts from its first
  // temporary file to the end of the run.
  std::string caches[2];
  std::string dests[2];
  steady_clock::duration rewrite{};
  for (int v : {1, 0}) {
    const std::vector<std::string> argv = UseRecordVersion(v);
    std::unique_ptr<Process> command;
    std::optional<steady_clock::time_point> began = StartAdd(command, argv, {});
    RunResult r = command->Wait(milliseconds(120000));
    ASSERT_TRUE(began) << "no temporary file seen; " << r.err;
    rewrite = steady_clock::now() - *began;
    ASSERT_EQ(r.exit_status, 0) << r.err;
    caches[v] = *ReadFile(kCache);
    dests[v] = *ReadFile(kDest);
    ASSERT_TRUE(EveryLineParses(caches[v]));
    ASSERT_EQ(Lines(caches[v]).size(), static_cast<size_t>(domains + 1));
  }
  ASSERT_NE(caches[0], caches[1]);
  ASSERT_NE(dests[0], dests[1]);
  const auto window =
      std::chrono::duration_cast<std::chrono::microseconds>(rewrite * 11 / 10);
  std::uniform_int_distribution<long> moment(0, window.count());

  int finished = 0;  // runs that ended before their kill
  int cut = 0;       // temporary files left by kills
  int new_cache = 0;
  int new_dest = 0;
  std::set<std::string> left;
  for (long i = 0; i < kills; ++i) {
    SCOPED_TRACE(fmt::format("kill {} of {}, seed {}", i + 1, kills, seed));
    const std::string old_cache = *ReadFile(kCache);
    const std::string old_dest = *ReadFile(kDest);
    const int version = static_cast<int>(i % 2);
    const std::vector<std::string> argv = UseRecordVersion(version);

    std::unique_ptr<Process> command;
    if (StartAdd(command, argv, left)) {
      std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    }
    command->Signal(SIGKILL);
    RunResult r = command->Wait(milliseconds(60000));
    if (r.exit_status == 0) ++finished;

    const std::string cache = *ReadFile(kCache);
    const std::string dest = *ReadFile(kDest);
    ASSERT_TRUE(cache == old_cache || cache == caches[version])
        << "the cache is neither the old nor the new version";
    ASSERT_TRUE(dest == old_dest || dest == dests[version])
        << "the destinations are neither the old nor the new version";
    if (cache != old_cache) ++new_cache;
    if (dest != old_dest) ++new_dest;
    std::vector<std::string> now = AllLeftovers();
    for (const std::string& name : now) {
      EXPECT_TRUE(RE2::FullMatch(
          name, R"((ssl\.cache|default-destinations\.dat)[0-9a-f]{8}-)"
                R"([0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})"))
          << name;
      if (left.count(name) == 0) ++cut;
    }
    left = std::set<std::string>(now.begin(), now.end());
  }

  // A whole run of the command removes what is left next to the
  // destinations; the service's next start what is left next to the cache.
  RunResult r = Run(UseRecordVersion(static_cast<int>(kills % 2)), {},
                    milliseconds(120000));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(*ReadFile(kCache), caches[kills % 2]);
  EXPECT_EQ(*ReadFile(kDest), dests[kills % 2]);
  r = Run({bin_, "--once"}, {}, milliseconds(120000));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(AllLeftovers(), IsEmpty());

  const std::string summary = fmt::format(
      "command: {} kills of a record swap in a {}-domain cache ({} MB, seed "
      "{}), a "
      "rewrite {} ms, kill moments 0-{} ms into it: {} ended before their "
      "kill, {} temporary files cut, {} kills left the new cache and {} the "
      "new destinations in place, the rest the old ones",
      kills, domains, caches[0].size() / 1000000, seed,
      std::chrono::duration_cast<milliseconds>(rewrite).count(),
      window.count() / 1000, finished, cut, new_cache, new_dest);
  RecordProperty("summary", summary);
  std::cout << summary << "\n";
}

INSTANTIATE_TEST_SUITE_P(Panels, CrashConsistencyTest,
                         ::testing::Values("cPanel", "Plesk", "DirectAdmin"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace wh::testing
