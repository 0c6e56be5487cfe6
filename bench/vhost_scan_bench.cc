// Throughput of the virtual-host scanner alone (Parse over text in memory),
// for the four kinds of generated file: bytes and lines per second.
//
//   build/bench/vhost_scan_bench
//
// The end-to-end figure is hosts_bench's; this one explains it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/line_reader.h"
#include "panel/directadmin.h"
#include "panel/plesk.h"
#include "panel/vhost_scanner.h"
#include "vhost_templates.h"

namespace {

using namespace wh::bench;

// Builds four in-memory texts of 2000 generated domains each and times how fast the scanner parses
// them. main compiles the patterns, generates the texts, registers each one with the rules of its
// environment, and only then lets the benchmark library run Scan. Scan parses the whole text once
// per iteration and turns the iteration count into byte and line rates, so generating the text is
// never part of a measurement.
constexpr int kDomains = 2000;

void Scan(benchmark::State& state, const wh::VhostRules* rules,
          const std::string& text) {
  // Built once, outside the timed loop, so the figures cover parsing and not the setup of the
  // config.
  const wh::VhostUserConfig config(rules->vhost, *rules);
  size_t blocks = 0;
  for (auto _ : state) {
    // Parsing reads the text through this reader, so each iteration gets a new one that starts at
    // the first line.
    wh::StringReader reader(text);
    wh::Result<std::vector<wh::CertPath>> found = config.Parse(reader);
    if (!found) state.SkipWithError(found.error().message().c_str());
    blocks = found ? found->size() : 0;
    benchmark::DoNotOptimize(found);
  }
  const auto lines = std::count(text.begin(), text.end(), '\n');
  // The library wants the total over all iterations and divides by the elapsed time itself; the
  // line counter below works the same way through kIsRate.
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(text.size()));
  state.counters["lines/s"] = benchmark::Counter(
      static_cast<double>(lines) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
  // A plain value, not a rate: the entries found by the last parse, or 0 if it failed.
  state.counters["blocks"] = static_cast<double>(blocks);
}

std::string Repeat(const std::function<std::string(int)>& one) {
  std::string text;
  for (int i = 0; i < kDomains; ++i) text += one(i);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  wh::CompilePleskPatterns();
  wh::CompileDirectAdminPatterns();
  // Index 7 gives site7.example with scf000007, so every domain has its own certificate path.
  static const std::string plesk_nginx = Repeat([](int i) {
    return NginxVhost(fmt::format("site{}.example", i),
                      fmt::format("/opt/psa/var/certificates/scf{:06}", i));
  });
  static const std::string plesk_apache = Repeat([](int i) {
    return PleskApacheVhost(
        fmt::format("site{}.example", i),
        fmt::format("/opt/psa/var/certificates/scf{:06}", i));
  });
  static const std::string da_apache = Repeat([](int i) {
    return DaApacheVhost("user0001", fmt::format("site{}.example", i),
                         fmt::format("/usr/local/directadmin/data/users/"
                                     "user0001/domains/site{}.example",
                                     i));
  });
  static const std::string da_ols = Repeat([](int i) {
    return DaOpenLiteSpeedVhost("user0001", fmt::format("site{}.example", i),
                                fmt::format("/usr/local/directadmin/data/users/"
                                            "user0001/domains/site{}.example",
                                            i));
  });
  // Only the address of the rules is registered, so they must outlive RunSpecifiedBenchmarks.
  benchmark::RegisterBenchmark("Parse/plesk_nginx", Scan,
                               &wh::PleskEnvs().at("nginx").rules, plesk_nginx);
  benchmark::RegisterBenchmark("Parse/plesk_apache", Scan,
                               &wh::PleskEnvs().at("apache_centos").rules,
                               plesk_apache);
  benchmark::RegisterBenchmark("Parse/directadmin_apache", Scan,
                               &wh::DaEnvs().at("apache").rules, da_apache);
  benchmark::RegisterBenchmark("Parse/directadmin_openlitespeed", Scan,
                               &wh::DaEnvs().at("openlitespeed").rules, da_ols);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
