#include "check/sources.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "cache_file/escape.h"
#include "cache_file/format.h"
#include "common/limits.h"
#include "support/fake_panel.h"
#include "support/memory_file_system.h"
#include "support/test_pki.h"

namespace wh::check {
namespace {

using testing::CertPem;
using testing::CertSpec;
using ::testing::ElementsAre;
using testing::FakePanel;
using ::testing::HasSubstr;
using testing::KeyKind;
using testing::KeyPem;
using testing::MakeCert;
using testing::MakeKey;
using testing::MemoryFileSystem;
using ::testing::Not;

constexpr char kDomain[] = "a.example";

// The value the service writes for files of these texts.
std::string ServiceValue(const std::vector<std::string>& texts) {
  cache_file::LineBuffer line;
  for (size_t i = 0; i < texts.size(); ++i) {
    cache_file::AppendServiceValue(texts[i], i == 0, &line);
  }
  return std::string(line.view());
}

// `pem` with its base64 lines 76 characters long and ended by CR LF.
std::string Rewrapped(const std::string& pem) {
  const size_t body = pem.find('\n') + 1;
  const size_t footer = pem.find("-----END");
  std::string base64;
  for (char c : pem.substr(body, footer - body)) {
    if (c != '\n') base64 += c;
  }
  std::string out = pem.substr(0, body - 1) + "\r\n";
  for (size_t i = 0; i < base64.size(); i += 76) {
    out += base64.substr(i, 76) + "\r\n";
  }
  return out + pem.substr(footer, pem.size() - footer - 1) + "\r\n";
}

// Two certificates of one key, and a chain certificate, made once.
class SourceIndexTest : public ::testing::Test {
 protected:
  struct Pki {
    std::string key;
    std::string cert;
    std::string other;  // another certificate for the same name
    std::string chain;
  };

  static void SetUpTestSuite() {
    PkeyPtr key = MakeKey(KeyKind::kEcP256);
    PkeyPtr ca_key = MakeKey(KeyKind::kEcP256);
    const CertSpec leaf{.dns_names = {kDomain},
                        .not_before = 1'700'000'000,
                        .not_after = 1'900'000'000};
    CertSpec ca = leaf;
    ca.common_name = "Test CA";
    ca.ca = true;
    X509Ptr ca_cert = MakeCert(ca, ca_key.get(), nullptr, ca_key.get());
    pki_ = new Pki{
        KeyPem(key.get()),
        CertPem(MakeCert(leaf, key.get(), ca_cert.get(), ca_key.get()).get()),
        CertPem(MakeCert(leaf, key.get(), nullptr, key.get()).get()),
        CertPem(ca_cert.get())};
  }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }

  SourceIndex Load() {
    Result<SourceIndex> index = SourceIndex::Load(panel_, fs_);
    EXPECT_TRUE(index.has_value()) << index.error().message();
    return std::move(index).value();
  }

  static const Pki& pki() { return *pki_; }

  static Pki* pki_;
  FakePanel panel_;
  MemoryFileSystem fs_;
};

SourceIndexTest::Pki* SourceIndexTest::pki_ = nullptr;

TEST_F(SourceIndexTest, ComparesTheFirstCertificatesByTheirBytes) {
  const Pki& p = pki();
  const std::string key_only = ServiceValue({p.key});
  const struct {
    const char* name;
    std::map<std::string, std::string> files;
    std::vector<std::string> paths;  // the panel's for kDomain
    std::string value;               // the cache's
    std::string want;                // the cert_differs detail; "": none
  } cases[] = {
      {"key, certificate and chain files as the service joins them",
       {{"/p/a.key", p.key}, {"/p/a.crt", p.cert}, {"/p/a.ca", p.chain}},
       {"/p/a.key", "/p/a.crt", "/p/a.ca"},
       ServiceValue({p.key, p.cert, p.chain}),
       ""},
      {"one combined file, cache written by the command",
       {{"/p/a.pem", p.key + p.cert + p.chain}},
       {"/p/a.pem"},
       cache_file::CommandValue(p.key, p.cert, p.chain),
       ""},
      {"panel file with CR LF and 76-column lines",
       {{"/p/a.key", p.key}, {"/p/a.crt", Rewrapped(p.cert)}},
       {"/p/a.key", "/p/a.crt"},
       ServiceValue({p.key, p.cert}),
       ""},
      {"cache written from CR LF files",
       {{"/p/a.key", p.key}, {"/p/a.crt", p.cert}},
       {"/p/a.key", "/p/a.crt"},
       ServiceValue({p.key, Rewrapped(p.cert)}),
       ""},
      {"an empty path is passed over",
       {{"/p/a.crt", p.cert}},
       {"", "/p/a.crt"},
       ServiceValue({p.key, p.cert}),
       ""},
      {"the panel's file holds another certificate",
       {{"/p/a.key", p.key}, {"/p/a.crt", p.other}},
       {"/p/a.key", "/p/a.crt"},
       ServiceValue({p.key, p.cert}),
       "the panel's certificate file holds another certificate"},
      {"the cache's first certificate is compared, not its chain",
       {{"/p/a.crt", p.chain + p.cert}},
       {"/p/a.crt"},
       ServiceValue({p.key, p.cert, p.chain}),
       "the panel's certificate file holds another certificate"},
      {"one file without a certificate",
       {{"/p/a.pem", p.key}},
       {"/p/a.pem"},
       ServiceValue({p.key, p.cert}),
       "the panel's file /p/a.pem holds no certificate"},
      {"files without a certificate",
       {{"/p/a.key", p.key}, {"/p/a.crt", "not yet issued\n"}},
       {"/p/a.key", "/p/a.crt"},
       ServiceValue({p.key, p.cert}),
       "none of the panel's files /p/a.key, /p/a.crt holds a certificate"},
      {"a path that does not look like one",
       {{"-----BEGIN x", p.key}},
       {"-----BEGIN x"},
       ServiceValue({p.key, p.cert}),
       "the panel's file <12 bytes, not shown> holds no certificate"},
      {"no file listed",
       {},
       {""},
       ServiceValue({p.key, p.cert}),
       "the panel lists no file for this domain"},
      {"a cache value without a certificate is not compared",
       {{"/p/a.crt", p.other}},
       {"/p/a.crt"},
       key_only,
       ""},
      {"nor one whose certificate cannot be read",
       {{"/p/a.crt", p.other}},
       {"/p/a.crt"},
       ServiceValue({p.key,
                     "-----BEGIN CERTIFICATE-----\nAAAA\n"
                     "-----END CERTIFICATE-----\n"}),
       ""},
  };
  // A line of the key's body: no detail may hold it.
  const std::string key_line = p.key.substr(p.key.find('\n') + 1, 40);
  for (const auto& c : cases) {
    MemoryFileSystem fs;
    fs.files = c.files;
    FakePanel panel;
    panel.users = std::vector<CertPath>{{kDomain, c.paths}};
    Result<SourceIndex> index = SourceIndex::Load(panel, fs);
    ASSERT_TRUE(index.has_value()) << c.name;
    EntryReport report;
    index->CompareEntry(kDomain, c.value, &report);
    if (c.want.empty()) {
      EXPECT_TRUE(report.findings.empty())
          << c.name << ": " << report.findings[0].detail;
      continue;
    }
    ASSERT_EQ(report.findings.size(), 1u) << c.name;
    EXPECT_EQ(report.findings[0].cls, FindingClass::kCertDiffers) << c.name;
    EXPECT_EQ(report.findings[0].detail, c.want) << c.name;
    EXPECT_EQ(report.status, Status::kWarning) << c.name;
    EXPECT_THAT(report.findings[0].detail, Not(HasSubstr(key_line))) << c.name;
  }
}

TEST_F(SourceIndexTest, NamesAnUnreadableFileAndItsErrorOnly) {
  const Pki& p = pki();
  fs_.files = {{"/p/a.key", p.key}, {"/p/a.crt", p.cert}};
  fs_.failures.emplace("/p/a.crt", Error::FromErrno("open /p/a.crt", EACCES));
  fs_.files["/p/b.crt"] = std::string(kMaxPemFileBytes - p.cert.size(), '\n');
  fs_.files["/p/b.crt"] += p.cert + "\n";  // one byte too many
  panel_.users = std::vector<CertPath>{{kDomain, {"/p/a.key", "/p/a.crt"}},
                                       {"b.example", {"/p/b.crt"}}};
  SourceIndex index = Load();

  EntryReport a;
  index.CompareEntry(kDomain, ServiceValue({p.key, p.cert}), &a);
  ASSERT_EQ(a.findings.size(), 1u);
  EXPECT_EQ(a.findings[0].cls, FindingClass::kCertDiffers);
  EXPECT_EQ(a.findings[0].detail,
            "the panel's file /p/a.crt cannot be read: open /p/a.crt: "
            "Permission denied");
  EntryReport b;
  index.CompareEntry("b.example", ServiceValue({p.key, p.cert}), &b);
  ASSERT_EQ(b.findings.size(), 1u);
  EXPECT_EQ(b.findings[0].detail,
            "the panel's file /p/b.crt cannot be read: read /p/b.crt: file is "
            "too large (more than 1048576 bytes)");
}

TEST_F(SourceIndexTest, ReportsADomainThePanelDoesNotListWithoutReading) {
  fs_.files = {{"/p/a.crt", pki().cert}};
  panel_.users = std::vector<CertPath>{{kDomain, {"/p/a.crt"}}};
  SourceIndex index = Load();
  EntryReport report;
  index.CompareEntry("gone.example", ServiceValue({pki().cert}), &report);
  ASSERT_EQ(report.findings.size(), 1u);
  EXPECT_EQ(report.findings[0].cls, FindingClass::kNotInPanel);
  EXPECT_EQ(report.findings[0].detail, "the panel does not list this domain");
  EXPECT_EQ(report.status, Status::kWarning);
  EXPECT_TRUE(fs_.opened.empty());
  EXPECT_EQ(index.Unseen().size(), 1u);  // kDomain
}

TEST_F(SourceIndexTest, ListsUnseenDomainsInTheServicesOrder) {
  panel_.users = std::vector<CertPath>{
      {"c.example", {}}, {"a.example", {}}, {"", {}},
      {"bad;;name", {}}, {"b.example", {}}, {"a.example", {}},
      {"d.example", {}},
  };
  panel_.own = CertPath{"host.example", {}};
  SourceIndex index = Load();
  EntryReport seen;
  index.CompareEntry("a.example", "", &seen);
  index.CompareEntry("d.example", "", &seen);
  EXPECT_TRUE(seen.findings.empty());

  std::vector<std::string> domains;
  for (const EntryReport& report : index.Unseen()) {
    domains.push_back(report.domain);
    ASSERT_EQ(report.findings.size(), 1u) << report.domain;
    EXPECT_EQ(report.findings[0].cls, FindingClass::kNotInCache);
    EXPECT_EQ(report.findings[0].detail,
              "the panel serves this domain with TLS; the cache has no entry");
    EXPECT_EQ(report.status, Status::kWarning);
  }
  // The panel host's own entry comes last, as the service writes it; an
  // empty name and one the cache's lines cannot hold are left out.
  EXPECT_THAT(domains, ElementsAre("c.example", "b.example", "host.example"));
}

// The service writes one line per listing, repeats kept, in the panel's
// order: the k-th line of a domain is compared with its k-th listing.
TEST_F(SourceIndexTest, ComparesRepeatedListingsInOrder) {
  const Pki& p = pki();
  fs_.files = {{"/p/one.crt", p.cert}, {"/p/two.crt", p.other}};
  const std::string one = ServiceValue({p.key, p.cert});
  const std::string two = ServiceValue({p.key, p.other});
  const struct {
    const char* name;
    std::vector<std::string> lines;  // the cache's values for kDomain
    std::vector<size_t> differing;   // the lines with cert_differs
  } cases[] = {
      {"a line per listing", {one, two}, {}},
      {"one line: the first listing", {one}, {}},
      {"one line of the second listing", {two}, {0}},
      {"lines swapped", {two, one}, {0, 1}},
      {"a line past the listings: the last one", {one, two, two}, {}},
  };
  for (const auto& c : cases) {
    panel_.users = std::vector<CertPath>{{kDomain, {"/p/one.crt"}}};
    panel_.own = CertPath{kDomain, {"/p/two.crt"}};  // listed after them
    SourceIndex index = Load();
    std::vector<size_t> differing;
    for (size_t i = 0; i < c.lines.size(); ++i) {
      EntryReport report;
      index.CompareEntry(kDomain, c.lines[i], &report);
      if (report.Has(FindingClass::kCertDiffers)) differing.push_back(i);
    }
    EXPECT_EQ(differing, c.differing) << c.name;
    EXPECT_TRUE(index.Unseen().empty()) << c.name;
  }
}

TEST_F(SourceIndexTest, CallsTheCacheStaleWhenTheServiceHadTimeToCatchUp) {
  using std::chrono::seconds;
  constexpr int64_t kCache = 1'800'000'000;
  const struct {
    const char* name;
    WallTime last_modified;
    WallTime cache;
    WallTime now;
    const char* want;  // nullptr: fresh
  } cases[] = {
      {"sources older than the cache",
       {kCache - 600, 0},
       {kCache, 0},
       {kCache + 3600, 0},
       nullptr},
      {"changed two intervals after",
       {kCache + 60, 0},
       {kCache, 0},
       {kCache + 3600, 0},
       nullptr},
      {"changed just past two intervals after",
       {kCache + 60, 1},
       {kCache, 0},
       {kCache + 3600, 0},
       "the panel's sources changed 1 minute after the cache was written"},
      {"changed an hour after, long ago",
       {kCache + 3725, 0},
       {kCache, 0},
       {kCache + 90000, 0},
       "the panel's sources changed 62 minutes after the cache was written"},
      {"changed recently: the service may still be at it",
       {kCache + 3725, 0},
       {kCache, 0},
       {kCache + 3725 + 60, 0},
       nullptr},
      {"no source could be examined",
       WallTime::Zero(),
       {kCache, 0},
       {kCache + 90000, 0},
       nullptr},
      {"sources far in the future",
       {INT64_MAX, 0},
       {kCache, 0},
       {kCache, 0},
       nullptr},
      {"cache from the distant past",
       {kCache, 0},
       {INT64_MIN + 1, 0},
       {kCache + 3600, 0},
       "the panel's sources changed 153722867 minutes after the cache was "
       "written"},
  };
  panel_.interval = seconds(30);
  for (const auto& c : cases) {
    panel_.last_modified = c.last_modified;
    SourceIndex index = Load();
    std::optional<std::string> got = index.Staleness(c.cache, c.now);
    if (c.want == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.name << ": " << *got;
    } else {
      EXPECT_EQ(got, std::optional<std::string>(c.want)) << c.name;
    }
  }
}

TEST_F(SourceIndexTest, LoadPassesOnTheAdaptersErrors) {
  panel_.users = Error::Io("user certs not found, syntax error in pattern");
  Result<SourceIndex> index = SourceIndex::Load(panel_, fs_);
  ASSERT_FALSE(index.has_value());
  EXPECT_EQ(index.error().message(),
            "can't list the panel's entries: user certs not found, syntax "
            "error in pattern");
  EXPECT_EQ(index.error().kind(), ErrorKind::kIo);

  panel_.users = std::vector<CertPath>{};
  panel_.last_modified = Error::Invalid("syntax error in pattern");
  index = SourceIndex::Load(panel_, fs_);
  ASSERT_FALSE(index.has_value());
  EXPECT_EQ(index.error().message(),
            "can't read the time of the panel's sources: syntax error in "
            "pattern");
}

// As in the service's rebuild, the panel host's own entry is left out when
// the adapter cannot give it (cPanel: no certificate of its own yet).
TEST_F(SourceIndexTest, LoadLeavesOutAnOwnEntryThatCannotBeHad) {
  panel_.users = std::vector<CertPath>{{kDomain, {}}};
  panel_.own = Error::NotFound("no panel's certificates were found");
  SourceIndex index = Load();
  std::vector<EntryReport> unseen = index.Unseen();
  ASSERT_EQ(unseen.size(), 1u);
  EXPECT_EQ(unseen[0].domain, kDomain);
}

}  // namespace
}  // namespace wh::check
