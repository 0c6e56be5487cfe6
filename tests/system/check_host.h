// The fake host of the check role's system tests: the service's host
// (service_fake_host.h, with the cPanel helpers of cpanel_host.h) with the
// same binary installed as wardenhall-ssl-check, a private CA whose root is
// the check's trust store (--ca-file), entries issued by it, and runs of the
// check that fail the test when one changes anything in the cache's
// directory, starts a file in it or in /var/run, or shows key text.
//
//   class CheckExampleTest : public CheckHost {};
//   TEST_F(CheckExampleTest, Checks) {
//     PkeyPtr key = MakeKey(KeyKind::kEcP256);
//     WriteCache(CacheLine("a.example", Entry("a.example", key.get())));
//     RunResult r = RunCheck({"--json"});
//     EXPECT_EQ(r.exit_status, 0) << r.err;
//   }
//
// The CA is made once per test binary, with the time of that moment as
// Ca().now; every certificate's dates count from it.
//
// Thread-safety: none; use from the test's own thread only.
#ifndef WARDENHALL_TESTS_SYSTEM_CHECK_HOST_H_
#define WARDENHALL_TESTS_SYSTEM_CHECK_HOST_H_

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cpanel_host.h"
#include "fake_host.h"
#include "key_runs.h"
#include "pem_files.h"
#include "service_fake_host.h"
#include "support/test_pki.h"

namespace wh::testing {

inline constexpr char kCheck[] = "wardenhall-ssl-check";
// The private CA's root, the check's only trust anchor.
inline constexpr char kCaFile[] = "/etc/ssl/wardenhall-test-ca.pem";
// Where a test has the check write its Prometheus textfile.
inline constexpr char kTextfileDir[] = "/var/lib/node_exporter";
inline constexpr char kTextfile[] = "/var/lib/node_exporter/ssl_check.prom";
// The time the tests give a cache file they write, as the service gives it
// the panel's time.
inline constexpr int64_t kCacheMTime = 1700000000;

// A root and an intermediate under it, of EC keys.
struct PrivateCa {
  time_t now = 0;  // when the CA was made
  PkeyPtr root_key;
  X509Ptr root;
  PkeyPtr inter_key;
  X509Ptr inter;
};

inline const PrivateCa& Ca() {
  static const PrivateCa* ca = [] {
    auto* made = new PrivateCa;
    made->now = time(nullptr);
    const CertSpec ca_spec{.not_before = made->now - 1000 * kDay,
                           .not_after = made->now + 3000 * kDay,
                           .ca = true};
    CertSpec root = ca_spec;
    root.common_name = "Wardenhall Test Root";
    made->root_key = MakeKey(KeyKind::kEcP256);
    made->root =
        MakeCert(root, made->root_key.get(), nullptr, made->root_key.get());
    CertSpec inter = ca_spec;
    inter.common_name = "Wardenhall Test Intermediate";
    made->inter_key = MakeKey(KeyKind::kEcP256);
    made->inter = MakeCert(inter, made->inter_key.get(), made->root.get(),
                           made->root_key.get());
    return made;
  }();
  return *ca;
}

// A leaf for `domain` (its DNS name and common name), for serverAuth, of
// 90 days with 60 and a half left: its whole days left stay 60 for half a
// day after Ca().now.
inline CertSpec LeafSpec(const std::string& domain) {
  const time_t now = Ca().now;
  return CertSpec{.common_name = domain,
                  .dns_names = {domain},
                  .not_before = now - 30 * kDay + kDay / 2,
                  .not_after = now + 60 * kDay + kDay / 2,
                  .extended_key_usage = "serverAuth"};
}

// The PEM text of the certificate of `spec` for `key`, issued by the
// intermediate.
inline std::string LeafPem(const CertSpec& spec, EVP_PKEY* key) {
  X509Ptr leaf = MakeCert(spec, key, Ca().inter.get(), Ca().inter_key.get());
  return CertPem(leaf.get());
}

// Every key text made through KeyText, as runs to search outputs for.
inline KeyRuns& KnownKeyText() {
  static KeyRuns* runs = new KeyRuns;
  return *runs;
}

// The PEM text of `key` in `form`, remembered in KnownKeyText.
inline std::string KeyText(EVP_PKEY* key, KeyForm form = KeyForm::kPkcs8) {
  std::string pem = KeyPem(key, form);
  KnownKeyText().Add(PemBody(pem));
  return pem;
}

// A good entry's text: the key, the leaf of LeafSpec(domain) and the
// intermediate.
inline std::string Entry(const std::string& domain, EVP_PKEY* key) {
  return KeyText(key) + LeafPem(LeafSpec(domain), key) +
         CertPem(Ca().inter.get());
}

// "<domain>;;<text escaped>\n", as the service writes a line.
inline std::string CacheLine(const std::string& domain,
                             const std::string& text) {
  return domain + ";;" + Escaped(text) + "\n";
}

class CheckHost : public CPanelHost {
 protected:
  void SetUp() override {
    CPanelHost::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    check_ = InstallBinary(kCheck);
    WriteFile(kCaFile, CertPem(Ca().root.get()));
    Mkdir(kTextfileDir);
    Mkdir("/var/run");
  }

  // Writes the cache as the service leaves it: the service user's, mode
  // 0600, with the time kCacheMTime.
  void WriteCache(const std::string& text) {
    WriteFile(kCache, text, 0600);
    ASSERT_EQ(chown(HostPath(kCache).c_str(), kServiceUid, kServiceGid), 0);
    SetMTime(kCache, kCacheMTime, 0);
  }

  // Runs the check with the private CA as its trust store and `args`.
  // Fails the test when the run changed a file of the cache's directory
  // (bytes, mode, owner or time), created a name there or in /var/run
  // (even one it removed again), or wrote key text to standard output or
  // standard error.
  RunResult RunCheck(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {check_, "--ca-file", kCaFile};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::map<std::string, FileFacts> before = Snapshot(kCacheDir);
    CreationWatch cache_dir(HostPath(kCacheDir));
    CreationWatch run_dir(HostPath("/var/run"));
    RunResult r = Run(argv);
    EXPECT_FALSE(r.timed_out);
    EXPECT_FALSE(cache_dir.WaitForCreation("", milliseconds(0)))
        << "a file was created in " << kCacheDir;
    EXPECT_FALSE(run_dir.WaitForCreation("", milliseconds(0)))
        << "a file was created in /var/run";
    ExpectUnchanged(before, Snapshot(kCacheDir));
    ExpectNoKeyText(r.out, "standard output");
    ExpectNoKeyText(r.err, "standard error");
    return r;
  }

  // Fails the test when `text` holds a PEM armour line or a run of a key
  // made through KeyText.
  static void ExpectNoKeyText(const std::string& text,
                              const std::string& what) {
    EXPECT_EQ(text.find("-----BEGIN"), std::string::npos) << what;
    const size_t at = KnownKeyText().FindIn(text);
    EXPECT_EQ(at, std::string::npos)
        << what << " holds key text at byte " << at;
  }

  // The files of the textfile's directory other than the textfile.
  std::vector<std::string> TextfileDirLeftovers() {
    std::vector<std::string> names;
    for (const auto& entry :
         std::filesystem::directory_iterator(HostPath(kTextfileDir))) {
      if (entry.path() != HostPath(kTextfile)) {
        names.push_back(entry.path().filename());
      }
    }
    return names;
  }

  std::string check_;

 private:
  struct FileFacts {
    std::string stat;   // kind and mode, owner, time
    std::string bytes;  // a regular file's
  };

  // Each name of the directory `dir` of the fake host with its facts.
  std::map<std::string, FileFacts> Snapshot(const std::string& dir) {
    std::map<std::string, FileFacts> files;
    for (const auto& entry :
         std::filesystem::directory_iterator(HostPath(dir))) {
      const std::string name = entry.path().filename();
      Result<FileStat> st = Stat(dir + "/" + name);
      if (!st) {
        ADD_FAILURE() << st.error().message();
        continue;
      }
      files[name] = FileFacts{
          fmt::format("mode {:o}, owner {}:{}, mtime {}", st->mode, st->uid,
                      st->gid, st->mtime_ns),
          S_ISREG(st->mode) ? ReadFile(dir + "/" + name).value_or("") : ""};
    }
    return files;
  }

  // Names what differs between two snapshots (never the bytes: a cache
  // holds keys).
  static void ExpectUnchanged(const std::map<std::string, FileFacts>& before,
                              const std::map<std::string, FileFacts>& after) {
    for (const auto& [name, facts] : before) {
      auto it = after.find(name);
      if (it == after.end()) {
        ADD_FAILURE() << name << " was removed";
        continue;
      }
      EXPECT_EQ(it->second.stat, facts.stat) << name;
      EXPECT_TRUE(it->second.bytes == facts.bytes)
          << name << "'s bytes changed";
    }
    for (const auto& [name, facts] : after) {
      if (before.count(name) == 0) ADD_FAILURE() << name << " appeared";
    }
  }
};

}  // namespace wh::testing

#endif  // WARDENHALL_TESTS_SYSTEM_CHECK_HOST_H_
