// Crash consistency: the service is killed with SIGKILL at random moments of
// rebuilds of a large cPanel host, again and again. After every kill the
// cache must be one whole version, the old one or the new one, never a mix
// or a part, and every temporary file left behind must be the service's own
// and be removed by a later start.
//
// The default run is short, for every test run. scripts/crash-consistency.sh
// runs the long one through the environment:
//   WH_CRASH_KILLS    kills (default 12)
//   WH_CRASH_DOMAINS  domains of the host (default 1000)
//   WH_CRASH_SEED     seed of the kill moments (default: from the clock)
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cpanel_host.h"
#include "fake_host.h"
#include "pem_files.h"

namespace wh::testing {
namespace {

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

class CrashConsistencyTest : public CPanelHost {
 protected:
  // The domain whose key file differs between the two versions.
  void UseCacheVersion(int version) {
    WriteFile("/var/cpanel/ssl/apache_tls/d0.example/combined",
              version == 0 ? "version zero\n" : "version one\n");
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

TEST_F(CrashConsistencyTest, KilledRebuildsLeaveAWholeCacheAndAreCleanedUp) {
  const long kills = EnvNumber("WH_CRASH_KILLS", 12);
  const long domains = EnvNumber("WH_CRASH_DOMAINS", 1000);
  const auto seed = static_cast<unsigned>(
      EnvNumber("WH_CRASH_SEED",
                std::chrono::system_clock::now().time_since_epoch().count()));
  std::mt19937 random(seed);
  Version("110.0");
  WriteFile("/var/cpanel/ssl/cpanel/cpanel.pem", MakePem("host.example").cert);
  ManyDomains(static_cast<int>(domains), 3000);

  // Both versions built whole once; how long a whole run takes (the second
  // run, with the host's files in the page cache).
  std::string versions[2];
  std::chrono::steady_clock::duration whole{};
  for (int v : {1, 0}) {
    UseCacheVersion(v);
    auto start = std::chrono::steady_clock::now();
    RunResult r = Run({bin_, "--once"}, {}, milliseconds(120000));
    whole = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(r.exit_status, 0) << r.err;
    versions[v] = *ReadFile(kCache);
    ASSERT_TRUE(EveryLineParses(versions[v]));
    ASSERT_EQ(Lines(versions[v]).size(), static_cast<size_t>(domains + 1));
  }
  ASSERT_NE(versions[0], versions[1]);
  const auto window =
      std::chrono::duration_cast<std::chrono::microseconds>(whole * 11 / 10);
  std::uniform_int_distribution<long> moment(0, window.count());

  int mid_write = 0;   // kills that left a temporary file
  int new_cache = 0;   // kills after which the new version was in place
  int finished = 0;    // runs that ended before their kill
  size_t removed = 0;  // leftovers removed by later starts
  std::set<std::string> left;
  for (long i = 0; i < kills; ++i) {
    SCOPED_TRACE(fmt::format("kill {} of {}, seed {}", i + 1, kills, seed));
    const std::string old_cache = *ReadFile(kCache);
    const int version = static_cast<int>(i % 2);
    UseCacheVersion(version);

    std::unique_ptr<Process> service = Start({bin_, "--once"});
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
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
      if (left.count(name) == 0) ++mid_write;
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
      "{} kills on a {}-domain host (seed {}), a whole run {} ms, kill "
      "moments 0-{} ms: {} ended before their kill, {} kills cut a "
      "temporary file, {} left the new version in place, the rest the old "
      "one; {} leftover files removed by later starts",
      kills, domains, seed,
      std::chrono::duration_cast<milliseconds>(whole).count(),
      window.count() / 1000, finished, mid_write, new_cache, removed);
  RecordProperty("summary", summary);
  std::cout << summary << "\n";
}

}  // namespace
}  // namespace wh::testing
