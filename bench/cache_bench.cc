// How close the SSL cache writer comes to the cost of moving its bytes.
//
//   BM_EscapePem vs BM_CopyPem: the service's escaper on PEM text against a
//   plain copy of the same bytes, both into a reused LineBuffer as the
//   update cycle uses it. BM_EscapePemToString: the std::string form.
//   BM_Rebuild vs BM_PlainCopy: one rebuild of a 10,000-domain cache (three
//   PEM files of 2-6 KB together per domain) against a program that reads
//   the same files and writes the same number of bytes, one write per line,
//   into one file in the same directory, synced and renamed the same way.
//
// The data set is made once per run under $WH_BENCH_DIR (default $TMPDIR or
// /tmp) and removed at exit. Use a directory on the disk the cache would
// live on: the sync costs belong to the measurement.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cache/update_cycle.h"
#include "cache_file/escape.h"
#include "cache_file/format.h"
#include "common/file_system.h"
#include "common/limits.h"
#include "common/uuid.h"
#include "panel/panel.h"

namespace wh {
namespace {

using cache_file::LineBuffer;

constexpr int kDomains = 10000;

// PEM text of about `bytes` bytes: base64 lines of 64 characters between
// BEGIN and END lines, like a key or certificate file.
std::string MakePem(const char* label, size_t bytes, std::mt19937& rng) {
  static constexpr char kBase64[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string pem = std::string("-----BEGIN ") + label + "-----\n";
  const std::string end = std::string("-----END ") + label + "-----\n";
  std::uniform_int_distribution<int> digit(0, 63);
  while (pem.size() + end.size() + 65 <= bytes) {
    for (int i = 0; i < 64; ++i) pem += kBase64[digit(rng)];
    pem += '\n';
  }
  for (size_t i = pem.size() + end.size() + 1; i < bytes; ++i) {
    pem += kBase64[digit(rng)];
  }
  pem += "=\n";
  return pem + end;
}

struct DataSet {
  std::string root;
  std::vector<CertPath> users;
  CertPath own;
  std::vector<size_t> line_sizes;  // of the cache lines, in order
  size_t total_bytes = 0;

  DataSet() {
    const char* base = getenv("WH_BENCH_DIR");
    if (base == nullptr || *base == '\0') base = getenv("TMPDIR");
    std::string tmpl =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
        "/wh-bench-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
    root = tmpl;
    std::filesystem::create_directories(root + "/certs");
    std::filesystem::create_directories(root + "/cache");

    std::mt19937 rng(42);
    // Key 1.6-1.8 KB (RSA 2048), certificate and chain 0.3-2.1 KB each:
    // 2-6 KB per domain.
    std::uniform_int_distribution<size_t> key_size(1600, 1800);
    std::uniform_int_distribution<size_t> cert_size(300, 2100);
    LineBuffer line;
    for (int i = 0; i < kDomains; ++i) {
      std::string domain = "site" + std::to_string(i) + ".example.com";
      CertPath entry{domain, {}};
      const std::pair<const char*, size_t> files[] = {
          {"PRIVATE KEY", key_size(rng)},
          {"CERTIFICATE", cert_size(rng)},
          {"CERTIFICATE", cert_size(rng)}};
      const char* suffix[] = {".key", ".crt", ".ca"};
      line.Clear();
      cache_file::StartLine(domain, &line);
      for (int f = 0; f < 3; ++f) {
        std::string path = root + "/certs/" + domain + suffix[f];
        std::string pem = MakePem(files[f].first, files[f].second, rng);
        std::ofstream(path, std::ios::binary) << pem;
        cache_file::AppendServiceValue(pem, /*first=*/f == 0, &line);
        entry.paths.push_back(path);
      }
      cache_file::EndLine(&line);
      line_sizes.push_back(line.size());
      total_bytes += line.size();
      if (i + 1 < kDomains) {
        users.push_back(std::move(entry));
      } else {
        own = std::move(entry);  // the panel host's entry comes last
      }
    }
    // Write the data set back now, so that its write-back does not land in
    // whichever measurement syncs first.
    ::sync();
  }
  ~DataSet() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
};

DataSet* data_set = nullptr;  // made by the first benchmark that needs it

DataSet& Data() {
  if (data_set == nullptr) data_set = new DataSet();
  return *data_set;
}

// Removes the data set when the run ends.
struct Cleanup {
  ~Cleanup() { delete data_set; }
};

class ListPanel : public Panel {
 public:
  explicit ListPanel(const DataSet& data) : data_(data) {}
  std::chrono::nanoseconds GetInterval() const override {
    return std::chrono::seconds(30);
  }
  Result<CertPath> GetPanelCertPath() const override { return data_.own; }
  Result<std::vector<CertPath>> GetUserCertsPath() const override {
    return data_.users;
  }
  bool IsInstalled() const override { return true; }
  Result<WallTime> LastModified() const override { return WallTime{1, 0}; }
  std::string Name() const override { return "bench"; }

 private:
  const DataSet& data_;
};

// Key, certificate and chain of one domain (5 KB), repeated to `bytes`.
std::string SamplePem(size_t bytes) {
  std::mt19937 rng(7);
  std::string pem;
  while (pem.size() < bytes) {
    pem += MakePem("PRIVATE KEY", 1700, rng) +
           MakePem("CERTIFICATE", 1800, rng) +
           MakePem("CERTIFICATE", 1500, rng);
  }
  return pem;
}

// Both sides write into the same kind of buffer, allocated once and reused,
// so that they differ only in the escaping.
void BM_EscapePem(benchmark::State& state) {
  const std::string pem = SamplePem(static_cast<size_t>(state.range(0)));
  LineBuffer out;
  for (auto _ : state) {
    out.Clear();
    out.AppendServiceEscaped(pem);
    benchmark::DoNotOptimize(out.view().data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(
      static_cast<int64_t>(state.iterations() * pem.size()));
}

void BM_CopyPem(benchmark::State& state) {
  const std::string pem = SamplePem(static_cast<size_t>(state.range(0)));
  LineBuffer out;
  for (auto _ : state) {
    out.Clear();
    out.Append(pem);
    benchmark::DoNotOptimize(out.view().data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(
      static_cast<int64_t>(state.iterations() * pem.size()));
}
// Registered in pairs, so that each comparison runs side by side; on a
// noisy machine add --benchmark_enable_random_interleaving=true. 5 KB is
// one domain's files (in the L1 cache); the larger sizes show the ratio
// once the copy is bound by the L2 cache and memory.
BENCHMARK(BM_EscapePem)->Arg(5000);
BENCHMARK(BM_CopyPem)->Arg(5000);
BENCHMARK(BM_EscapePem)->Arg(256 << 10);
BENCHMARK(BM_CopyPem)->Arg(256 << 10);
BENCHMARK(BM_EscapePem)->Arg(16 << 20);
BENCHMARK(BM_CopyPem)->Arg(16 << 20);

// The std::string form, which pays for zero-filling the room it escapes
// into.
void BM_EscapePemToString(benchmark::State& state) {
  const std::string pem = SamplePem(static_cast<size_t>(state.range(0)));
  std::string out;
  for (auto _ : state) {
    out.clear();
    cache_file::AppendServiceEscaped(pem, &out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(
      static_cast<int64_t>(state.iterations() * pem.size()));
}
BENCHMARK(BM_EscapePemToString)->Arg(5000)->Arg(256 << 10);

void BM_Rebuild(benchmark::State& state, int /*round*/) {
  DataSet& data = Data();
  ListPanel panel(data);
  CacheFileSettings settings;
  settings.test_mode = true;
  SslCacheUpdater updater(HostFileSystem(), SystemClock(), settings);
  const std::string target = data.root + "/cache/ssl.cache";
  for (auto _ : state) {
    Result<size_t> count = updater.MakeSSLCache(panel, WallTime{1, 0}, target);
    if (!count || *count != kDomains) {
      state.SkipWithError("rebuild failed");
      break;
    }
  }
  state.SetBytesProcessed(
      static_cast<int64_t>(state.iterations() * data.total_bytes));
}

// The same reads and the same bytes written the same way, without the
// escaping: read each file whole, put the line together (padded to the
// escaped line's size), one write per line, sync, close, rename, sync the
// directory.
void BM_PlainCopy(benchmark::State& state, int /*round*/) {
  DataSet& data = Data();
  FileSystem& fs = HostFileSystem();
  const std::string target = data.root + "/cache/copy.cache";
  std::vector<const CertPath*> entries;
  for (const CertPath& entry : data.users) entries.push_back(&entry);
  entries.push_back(&data.own);
  for (auto _ : state) {
    const std::string tmp = target + NewUuidV4();
    auto file = fs.CreateExclusive(tmp, 0600);
    if (!file) {
      state.SkipWithError("create failed");
      break;
    }
    std::string line;
    bool ok = true;
    for (size_t i = 0; i < entries.size() && ok; ++i) {
      line.clear();
      line += entries[i]->domain;
      line += cache_file::kFieldSeparator;
      for (const std::string& path : entries[i]->paths) {
        auto text = fs.ReadFile(path, wh::kMaxPemFileBytes);
        ok = ok && text.has_value();
        if (text) line += *text;
      }
      line.resize(data.line_sizes[i], '\n');
      ok = ok && (*file)->Append(line).has_value();
    }
    ok = ok && (*file)->Sync().has_value();
    ok = ok && (*file)->Close().has_value();
    ok = ok && fs.Rename(tmp, target).has_value();
    ok = ok && fs.SyncDir(data.root + "/cache").has_value();
    if (!ok) {
      state.SkipWithError("copy failed");
      break;
    }
  }
  state.SetBytesProcessed(
      static_cast<int64_t>(state.iterations() * data.total_bytes));
}

// Alternated in rounds, so that both see the same state of the disk and the
// page cache.
BENCHMARK_CAPTURE(BM_PlainCopy, round1, 1)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3);
BENCHMARK_CAPTURE(BM_Rebuild, round1, 1)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3);
BENCHMARK_CAPTURE(BM_PlainCopy, round2, 2)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3);
BENCHMARK_CAPTURE(BM_Rebuild, round2, 2)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3);

Cleanup cleanup;

}  // namespace
}  // namespace wh
