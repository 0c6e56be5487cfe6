#include "check/check_entry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "cache_file/format.h"
#include "common/limits.h"
#include "support/memory_file_system.h"
#include "support/temp_dir.h"
#include "support/test_pki.h"

namespace wh::check {
namespace {

using testing::CertPem;
using testing::CertSpec;
using ::testing::ElementsAreArray;
using testing::kDay;
using testing::KeyForm;
using testing::KeyKind;
using testing::KeyPem;
using testing::MakeCert;
using testing::MakeKey;
using FC = FindingClass;

constexpr time_t kNow = 1'800'000'000;  // 2027-01-15
constexpr char kDomain[] = "www.example.com";

// A leaf of 90 days with 60 left, named kDomain, for serverAuth.
CertSpec LeafSpec() {
  return CertSpec{.common_name = kDomain,
                  .dns_names = {kDomain, "example.com"},
                  .not_before = kNow - 30 * kDay,
                  .not_after = kNow + 60 * kDay,
                  .extended_key_usage = "serverAuth"};
}

CertSpec CaSpec(const char* name) {
  return CertSpec{.common_name = name,
                  .not_before = kNow - 1000 * kDay,
                  .not_after = kNow + 3000 * kDay,
                  .ca = true};
}

// The value the maintenance command writes for a key and its certificates.
std::string Value(const std::string& key, const std::vector<X509*>& certs) {
  std::string chain;
  for (size_t i = 1; i < certs.size(); ++i) chain += CertPem(certs[i]);
  return cache_file::CommandValue(key, certs.empty() ? "" : CertPem(certs[0]),
                                  chain);
}

std::vector<FC> Classes(const EntryReport& report) {
  std::vector<FC> classes;
  for (const Finding& f : report.findings) classes.push_back(f.cls);
  std::sort(classes.begin(), classes.end());
  return classes;
}

std::string Describe(const EntryReport& report) {
  std::string text;
  for (const Finding& f : report.findings) {
    text += std::string(ClassName(f.cls)) + ": " + f.detail + "\n";
  }
  return text;
}

// A private CA: a trusted root and an intermediate under it, and keys made
// once for the whole suite.
class CheckEntryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_ = new Shared;
    Shared& s = *s_;
    s.root_key = MakeKey(KeyKind::kEcP256);
    s.root = MakeCert(CaSpec("Test Root"), s.root_key.get(), nullptr,
                      s.root_key.get());
    s.inter_key = MakeKey(KeyKind::kEcP256);
    s.inter = MakeCert(CaSpec("Test Intermediate"), s.inter_key.get(),
                       s.root.get(), s.root_key.get());
    s.rsa = MakeKey(KeyKind::kRsa2048);
    s.rsa_other = MakeKey(KeyKind::kRsa2048);
    s.ec = MakeKey(KeyKind::kEcP256);
    s.ec_other = MakeKey(KeyKind::kEcP256);
    s.ed = MakeKey(KeyKind::kEd25519);
    s.ed_other = MakeKey(KeyKind::kEd25519);
    s.trust.reset(X509_STORE_new());
    X509_STORE_add_cert(s.trust.get(), s.root.get());
  }
  static void TearDownTestSuite() {
    delete s_;
    s_ = nullptr;
  }

  struct Shared {
    PkeyPtr root_key, inter_key, rsa, rsa_other, ec, ec_other, ed, ed_other;
    X509Ptr root, inter;
    StorePtr trust;
  };
  static Shared* s_;

  // A leaf of `key` issued by the intermediate.
  static X509Ptr Leaf(const CertSpec& spec, EVP_PKEY* key) {
    return MakeCert(spec, key, s_->inter.get(), s_->inter_key.get());
  }

  static EntryReport Check(const std::string& value,
                           std::string_view domain = kDomain) {
    return CheckEntry(domain, value, CheckOptions{}, s_->trust.get(), kNow);
  }

  // One row of a class's table: the entry's value, its domain and the exact
  // classes found (sorted), with the entry's status.
  struct Case {
    const char* name;
    std::function<std::string()> value;
    std::vector<FC> want;
    Status status;
    std::string domain = kDomain;
  };

  static void RunCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      const EntryReport report = Check(c.value(), c.domain);
      std::vector<FC> want = c.want;
      std::sort(want.begin(), want.end());
      EXPECT_THAT(Classes(report), ElementsAreArray(want)) << c.name << "\n"
                                                           << Describe(report);
      EXPECT_EQ(report.status, c.status) << c.name;
    }
  }

  // A copy of the trusted root (its name and key) that another root, gone
  // out of use, signed: what a CA sends along for clients that lack the
  // root, valid until `until`.
  static X509Ptr CrossSignedRoot(time_t until) {
    PkeyPtr old_key = MakeKey(KeyKind::kEcP256);
    X509Ptr old_root =
        MakeCert(CaSpec("Old Root"), old_key.get(), nullptr, old_key.get());
    CertSpec spec = CaSpec("Test Root");
    spec.not_after = until;
    return MakeCert(spec, s_->root_key.get(), old_root.get(), old_key.get());
  }

  // An entry of `key`, its leaf (spec) and the intermediate.
  static std::string EntryOf(EVP_PKEY* key, const CertSpec& spec = LeafSpec()) {
    X509Ptr leaf = Leaf(spec, key);
    return Value(KeyPem(key), {leaf.get(), s_->inter.get()});
  }
  // The usual entry, of an EC key.
  static std::string Good(const CertSpec& spec = LeafSpec()) {
    return EntryOf(s_->ec.get(), spec);
  }
};
CheckEntryTest::Shared* CheckEntryTest::s_ = nullptr;

TEST_F(CheckEntryTest, AGoodEntryHasNoFindings) {
  const EntryReport report = Check(Good());
  EXPECT_EQ(report.domain, kDomain);
  EXPECT_EQ(report.status, Status::kOk) << Describe(report);
  EXPECT_TRUE(report.findings.empty()) << Describe(report);
  EXPECT_EQ(report.days_left, 60);
  EXPECT_EQ(report.key_kind, "EC prime256v1");
}

// The service escapes and joins the files its own way; it reads the same.
TEST_F(CheckEntryTest, ReadsTheServicesValues) {
  X509Ptr leaf = Leaf(LeafSpec(), s_->ec.get());
  cache_file::LineBuffer line;
  cache_file::AppendServiceValue(KeyPem(s_->ec.get()), true, &line);
  cache_file::AppendServiceValue(CertPem(leaf.get()), false, &line);
  cache_file::AppendServiceValue(CertPem(s_->inter.get()), false, &line);
  const EntryReport report = Check(std::string(line.view()));
  EXPECT_TRUE(report.findings.empty()) << Describe(report);
}

TEST_F(CheckEntryTest, KeyKindsAndMismatchesOfEachKind) {
  const struct {
    const char* name;
    EVP_PKEY* cert_key;
    EVP_PKEY* stored_key;
    const char* kind;
    bool mismatch;
  } cases[] = {
      {"RSA", s_->rsa.get(), s_->rsa.get(), "RSA 2048", false},
      {"EC", s_->ec.get(), s_->ec.get(), "EC prime256v1", false},
      {"Ed25519", s_->ed.get(), s_->ed.get(), "Ed25519", false},
      {"RSA, other key", s_->rsa.get(), s_->rsa_other.get(), "RSA 2048", true},
      {"EC, other key", s_->ec.get(), s_->ec_other.get(), "EC prime256v1",
       true},
      {"Ed25519, other key", s_->ed.get(), s_->ed_other.get(), "Ed25519", true},
      {"EC key, RSA cert", s_->rsa.get(), s_->ec.get(), "EC prime256v1", true},
  };
  for (const auto& c : cases) {
    X509Ptr leaf = Leaf(LeafSpec(), c.cert_key);
    const EntryReport report =
        Check(Value(KeyPem(c.stored_key), {leaf.get(), s_->inter.get()}));
    EXPECT_EQ(report.key_kind, c.kind) << c.name;
    EXPECT_THAT(Classes(report),
                ElementsAreArray(c.mismatch ? std::vector<FC>{FC::kKeyMismatch}
                                            : std::vector<FC>{}))
        << c.name << "\n"
        << Describe(report);
    EXPECT_EQ(report.status, c.mismatch ? Status::kCritical : Status::kOk)
        << c.name;
  }
}

TEST_F(CheckEntryTest, KeyProblems) {
  EVP_PKEY* ec = s_->ec.get();
  auto with_key = [](const std::string& key, CertSpec spec = LeafSpec()) {
    return [key, spec] {
      X509Ptr leaf = Leaf(spec, s_->ec.get());
      return Value(key, {leaf.get(), s_->inter.get()});
    };
  };
  CertSpec expired = LeafSpec();
  expired.not_after = kNow - kDay;
  RunCases({
      {"encrypted PKCS#8",
       with_key(KeyPem(ec, KeyForm::kEncryptedPkcs8)),
       {FC::kKeyEncrypted},
       Status::kCritical},
      {"encrypted traditional",
       with_key(KeyPem(s_->rsa.get(), KeyForm::kEncryptedTraditional)),
       {FC::kKeyEncrypted},
       Status::kCritical},
      {"unparseable",
       with_key(
           "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"),
       {FC::kKeyUnparseable},
       Status::kCritical},
      {"malformed base64",
       with_key(
           "-----BEGIN PRIVATE KEY-----\nA*A\n-----END PRIVATE KEY-----\n"),
       {FC::kKeyUnparseable},
       Status::kCritical},
      {"missing", with_key(""), {FC::kKeyMissing}, Status::kCritical},
      // A bad key leaves the certificates to be checked all the same.
      {"encrypted, expired",
       with_key(KeyPem(ec, KeyForm::kEncryptedPkcs8), expired),
       {FC::kKeyEncrypted, FC::kExpired},
       Status::kCritical},
      {"Ed448",
       [] { return EntryOf(MakeKey(KeyKind::kEd448).get()); },
       {FC::kKeyKindUnsupported},
       Status::kWarning},
  });
}

TEST_F(CheckEntryTest, CertificateProblems) {
  RunCases({
      {"missing",
       [] { return Value(KeyPem(s_->ec.get()), {}); },
       {FC::kCertMissing},
       Status::kCritical},
      {"not X.509",
       [] {
         return KeyPem(s_->ec.get()) +
                "-----BEGIN CERTIFICATE-----\nAAAA\n-----END "
                "CERTIFICATE-----\n";
       },
       {FC::kCertUnparseable},
       Status::kCritical},
      {"chain certificate not X.509",
       [] {
         return Good() +
                "\\n-----BEGIN CERTIFICATE-----\\nAAAA\\n"
                "-----END CERTIFICATE-----\\n";
       },
       {FC::kCertUnparseable},
       Status::kCritical},
  });
}

TEST_F(CheckEntryTest, Expiry) {
  auto leaf_valid = [](time_t from, time_t until) {
    return [from, until] {
      CertSpec spec = LeafSpec();
      spec.not_before = from;
      spec.not_after = until;
      return Good(spec);
    };
  };
  // The leaf under an intermediate of the same name and key valid until
  // `until`, stored after the current one when `left_behind` (as a renewal
  // may leave the old one).
  auto inter_until = [](time_t until, bool left_behind) {
    return [until, left_behind] {
      CertSpec spec = CaSpec("Test Intermediate");
      spec.not_after = until;
      X509Ptr inter = MakeCert(spec, s_->inter_key.get(), s_->root.get(),
                               s_->root_key.get());
      X509Ptr leaf = Leaf(LeafSpec(), s_->ec.get());
      std::vector<X509*> certs = {leaf.get(), inter.get()};
      if (left_behind) certs.insert(certs.begin() + 1, s_->inter.get());
      return Value(KeyPem(s_->ec.get()), certs);
    };
  };
  RunCases({
      {"expired",
       leaf_valid(kNow - 90 * kDay, kNow - kDay),
       {FC::kExpired},
       Status::kCritical},
      {"not yet valid",
       leaf_valid(kNow + kDay, kNow + 91 * kDay),
       {FC::kNotYetValid},
       Status::kCritical},
      {"90-day, 15 left",
       leaf_valid(kNow - 75 * kDay, kNow + 15 * kDay),
       {FC::kExpiresWarning},
       Status::kWarning},
      {"90-day, 5 left",
       leaf_valid(kNow - 85 * kDay, kNow + 5 * kDay),
       {FC::kExpiresCritical},
       Status::kCritical},
      {"47-day, 15 left",
       leaf_valid(kNow - 32 * kDay, kNow + 15 * kDay),
       {},
       Status::kOk},
      {"47-day, 8 left",
       leaf_valid(kNow - 39 * kDay, kNow + 8 * kDay),
       {FC::kExpiresWarning},
       Status::kWarning},
      {"47-day, 3 left",
       leaf_valid(kNow - 44 * kDay, kNow + 3 * kDay),
       {FC::kExpiresCritical},
       Status::kCritical},
      {"expired intermediate on the path",
       inter_until(kNow - kDay, false),
       {FC::kExpired},
       Status::kCritical},
      {"intermediate expiring",
       inter_until(kNow + 10 * kDay, false),
       {FC::kExpiresWarning},
       Status::kWarning},
      {"old intermediate left behind",
       inter_until(kNow - kDay, true),
       {FC::kExpiredOffPath, FC::kChainOrder},
       Status::kWarning},
      // Clients end the path at their own root: an expired copy sent along
      // is stale but breaks only the oldest of them.
      {"expired root sent along",
       [] {
         CertSpec spec = CaSpec("Test Root");
         spec.not_after = kNow - kDay;
         X509Ptr old_root =
             MakeCert(spec, s_->root_key.get(), nullptr, s_->root_key.get());
         X509Ptr leaf = Leaf(LeafSpec(), s_->ec.get());
         return Value(KeyPem(s_->ec.get()),
                      {leaf.get(), s_->inter.get(), old_root.get()});
       },
       {FC::kExpiredOffPath, FC::kRootIncluded},
       Status::kWarning},
      // The path verified ends at the trusted root: the expired copy of it
      // sent along is passed over, as clients pass it over.
      {"expired cross-signed copy of the root sent along",
       [] {
         X509Ptr cross = CrossSignedRoot(kNow - 2543 * kDay);
         X509Ptr leaf = Leaf(LeafSpec(), s_->ec.get());
         return Value(KeyPem(s_->ec.get()),
                      {leaf.get(), s_->inter.get(), cross.get()});
       },
       {FC::kExpiredOffPath},
       Status::kWarning},
      {"leaf of the root, expired cross-signed copy of the root sent along",
       [] {
         X509Ptr cross = CrossSignedRoot(kNow - 2543 * kDay);
         X509Ptr leaf = MakeCert(LeafSpec(), s_->ec.get(), s_->root.get(),
                                 s_->root_key.get());
         return Value(KeyPem(s_->ec.get()), {leaf.get(), cross.get()});
       },
       {FC::kExpiredOffPath},
       Status::kWarning},
      // A chain that does not verify is judged on the stored issuers walked
      // up from the leaf.
      {"expired intermediate of an untrusted root",
       [] {
         PkeyPtr other_key = MakeKey(KeyKind::kEcP256);
         X509Ptr other = MakeCert(CaSpec("Other Root"), other_key.get(),
                                  nullptr, other_key.get());
         CertSpec spec = CaSpec("Other Intermediate");
         spec.not_after = kNow - kDay;
         X509Ptr inter =
             MakeCert(spec, s_->inter_key.get(), other.get(), other_key.get());
         X509Ptr leaf = MakeCert(LeafSpec(), s_->ec.get(), inter.get(),
                                 s_->inter_key.get());
         return Value(KeyPem(s_->ec.get()), {leaf.get(), inter.get()});
       },
       {FC::kExpired, FC::kMissingIntermediate},
       Status::kCritical},
  });
}

TEST_F(CheckEntryTest, DaysLeftIsThePathsEarliestEnd) {
  CertSpec spec = LeafSpec();
  spec.not_after = kNow - 2 * kDay - 1;
  EXPECT_EQ(Check(Good(spec)).days_left, -3);
  spec.not_after = kNow + 3 * kDay + 1;
  const EntryReport report = Check(Good(spec));
  EXPECT_EQ(report.days_left, 3);
  EXPECT_EQ(report.not_after, spec.not_after);
  // An expired copy of the root sent along is off the verified path: the
  // days are the leaf's.
  X509Ptr cross = CrossSignedRoot(kNow - 2543 * kDay);
  X509Ptr leaf = Leaf(LeafSpec(), s_->ec.get());
  const EntryReport crossed = Check(
      Value(KeyPem(s_->ec.get()), {leaf.get(), s_->inter.get(), cross.get()}));
  EXPECT_EQ(crossed.days_left, 60);
  EXPECT_EQ(crossed.not_after, LeafSpec().not_after);
  const EntryReport no_cert = Check(Value(KeyPem(s_->ec.get()), {}));
  EXPECT_EQ(no_cert.days_left, std::nullopt);
  EXPECT_EQ(no_cert.not_after, std::nullopt);
}

TEST_F(CheckEntryTest, Chains) {
  // `order` lists the certificates stored after the key: l the leaf, i the
  // intermediate, r the root.
  auto stored = [](std::string order) {
    return [order] {
      X509Ptr leaf = Leaf(LeafSpec(), s_->ec.get());
      std::vector<X509*> certs;
      for (char c : order) {
        certs.push_back(c == 'l'   ? leaf.get()
                        : c == 'i' ? s_->inter.get()
                                   : s_->root.get());
      }
      return Value(KeyPem(s_->ec.get()), certs);
    };
  };
  RunCases({
      {"leaf, intermediate", stored("li"), {}, Status::kOk},
      {"leaf, intermediate, cross-signed copy of the root",
       [] {
         X509Ptr cross = CrossSignedRoot(kNow + 3000 * kDay);
         X509Ptr leaf = Leaf(LeafSpec(), s_->ec.get());
         return Value(KeyPem(s_->ec.get()),
                      {leaf.get(), s_->inter.get(), cross.get()});
       },
       {},
       Status::kOk},
      {"holding the root", stored("lir"), {FC::kRootIncluded}, Status::kOk},
      {"wrong order",
       stored("lri"),
       {FC::kChainOrder, FC::kRootIncluded},
       Status::kWarning},
      {"missing intermediate",
       stored("l"),
       {FC::kMissingIntermediate},
       Status::kWarning},
      {"missing intermediate, root sent",
       stored("lr"),
       {FC::kMissingIntermediate, FC::kRootIncluded},
       Status::kWarning},
      {"duplicate", stored("lii"), {FC::kDuplicate}, Status::kWarning},
      {"another CA",
       [] {
         PkeyPtr other_key = MakeKey(KeyKind::kEcP256);
         X509Ptr other = MakeCert(CaSpec("Other Root"), other_key.get(),
                                  nullptr, other_key.get());
         X509Ptr leaf =
             MakeCert(LeafSpec(), s_->ec.get(), other.get(), other_key.get());
         return Value(KeyPem(s_->ec.get()), {leaf.get(), other.get()});
       },
       {FC::kUntrusted, FC::kRootIncluded},
       Status::kWarning},
      {"self-signed",
       [] {
         X509Ptr leaf =
             MakeCert(LeafSpec(), s_->ec.get(), nullptr, s_->ec.get());
         return Value(KeyPem(s_->ec.get()), {leaf.get()});
       },
       {FC::kSelfSigned},
       Status::kWarning},
  });
}

TEST_F(CheckEntryTest, Names) {
  auto names = [](std::vector<std::string> dns,
                  std::string common_name = "cn.example.net") {
    return [dns, common_name] {
      CertSpec spec = LeafSpec();
      spec.dns_names = dns;
      spec.common_name = common_name;
      return Good(spec);
    };
  };
  RunCases({
      {"exact", names({kDomain}), {}, Status::kOk},
      {"case", names({"WWW.Example.COM"}), {}, Status::kOk},
      {"wildcard", names({"*.example.com"}), {}, Status::kOk},
      {"wildcard, bare domain",
       names({"*.example.com"}),
       {FC::kNameNotCovered},
       Status::kWarning,
       "example.com"},
      {"wildcard, two labels",
       names({"*.example.com"}),
       {FC::kNameNotCovered},
       Status::kWarning,
       "a.www.example.com"},
      {"entry's own wildcard",
       names({"*.example.com"}),
       {},
       Status::kOk,
       "*.example.com"},
      {"IDN",
       names({"xn--bcher-kva.example"}),
       {},
       Status::kOk,
       "b\xc3\xbc"
       "cher.example"},
      {"IDN, other name",
       names({"xn--bcher-kva.example"}),
       {FC::kNameNotCovered},
       Status::kWarning,
       "b\xc3\xa4"
       "cher.example"},
      {"other name",
       names({"www.example.org"}),
       {FC::kNameNotCovered},
       Status::kWarning},
      {"common name ignored with DNS names",
       names({"www.example.org"}, kDomain),
       {FC::kNameNotCovered},
       Status::kWarning},
      {"no DNS names, common name",
       names({}, kDomain),
       {FC::kNoDnsNames},
       Status::kWarning},
      {"no DNS names, other common name",
       names({}),
       {FC::kNoDnsNames, FC::kNameNotCovered},
       Status::kWarning},
      {"underscore",
       names({kDomain}),
       {FC::kNotHostName},
       Status::kWarning,
       "_"},
      {"regular expression",
       names({kDomain}),
       {FC::kNotHostName},
       Status::kWarning,
       "~^www\\.example\\.com$"},
  });
}

TEST_F(CheckEntryTest, Policy) {
  auto leaf = [](CertSpec spec) { return [spec] { return Good(spec); }; };
  CertSpec sha1 = LeafSpec();
  sha1.digest = EVP_sha1();
  CertSpec client = LeafSpec();
  client.extended_key_usage = "clientAuth";
  CertSpec both = LeafSpec();
  both.extended_key_usage = "clientAuth,serverAuth";
  CertSpec any = LeafSpec();
  any.extended_key_usage = "anyExtendedKeyUsage";
  CertSpec no_eku = LeafSpec();
  no_eku.extended_key_usage = "";
  RunCases({
      {"RSA 1024",
       [] { return EntryOf(MakeKey(KeyKind::kRsa1024).get()); },
       {FC::kWeakRsaKey},
       Status::kWarning},
      {"SHA-1", leaf(sha1), {FC::kWeakSignature}, Status::kWarning},
      {"MD5",
       [] {
         // ECDSA has no MD5 form: an RSA intermediate signs.
         X509Ptr inter = MakeCert(CaSpec("RSA Intermediate"), s_->rsa.get(),
                                  s_->root.get(), s_->root_key.get());
         CertSpec spec = LeafSpec();
         spec.digest = EVP_md5();
         X509Ptr cert =
             MakeCert(spec, s_->ec.get(), inter.get(), s_->rsa.get());
         return Value(KeyPem(s_->ec.get()), {cert.get(), inter.get()});
       },
       {FC::kWeakSignature},
       Status::kWarning},
      {"clientAuth only", leaf(client), {FC::kNoServerAuth}, Status::kWarning},
      {"clientAuth and serverAuth", leaf(both), {}, Status::kOk},
      {"anyExtendedKeyUsage", leaf(any), {}, Status::kOk},
      {"no extended key usage", leaf(no_eku), {}, Status::kOk},
  });
}

TEST_F(CheckEntryTest, DetailsNeverHoldKeyMaterial) {
  const std::string key = KeyPem(s_->ec.get(), KeyForm::kPkcs8);
  X509Ptr leaf = Leaf(LeafSpec(), s_->ec_other.get());
  const EntryReport report = Check(Value(key, {leaf.get()}));
  ASSERT_FALSE(report.findings.empty());
  // Any line of the key's base64 text.
  const std::string line = key.substr(key.find('\n') + 1, 40);
  for (const Finding& f : report.findings) {
    EXPECT_EQ(f.detail.find(line), std::string::npos) << f.detail;
    EXPECT_EQ(f.detail.find("BEGIN"), std::string::npos) << f.detail;
  }
}

TEST_F(CheckEntryTest, TrustStoreFromACaFile) {
  wh::testing::TempDir dir;
  const std::string ca = dir.Write("ca.pem", CertPem(s_->root.get()));
  Result<StorePtr> trust = MakeTrustStore(HostFileSystem(), ca);
  ASSERT_TRUE(trust.has_value()) << trust.error().message();
  EntryReport report =
      CheckEntry(kDomain, Good(), CheckOptions{}, trust->get(), kNow);
  EXPECT_TRUE(report.findings.empty()) << Describe(report);

  // The system's store does not know the private CA.
  Result<StorePtr> system = MakeTrustStore(HostFileSystem(), std::nullopt);
  ASSERT_TRUE(system.has_value()) << system.error().message();
  report = CheckEntry(kDomain, Good(), CheckOptions{}, system->get(), kNow);
  EXPECT_THAT(Classes(report), ElementsAreArray({FC::kMissingIntermediate}))
      << Describe(report);
}

// The CA file as the file system gives it: every certificate block is
// loaded, anything else passed over, and a file that is too large, holds
// no certificate or a block that cannot be read is an error.
TEST_F(CheckEntryTest, TrustStoreReadsTheCaFileThroughTheFileSystem) {
  constexpr char kPath[] = "/etc/ssl/private-ca.pem";
  const std::string root = CertPem(s_->root.get());
  const std::string inter = CertPem(s_->inter.get());
  const std::string bad_block =
      "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
  // `text` grown to `size` bytes with a comment line after it.
  auto padded = [](std::string text, size_t size) {
    text += "# " + std::string(size - text.size() - 3, 'x') + "\n";
    return text;
  };
  X509Ptr trusted_root(X509_dup(s_->root.get()));
  X509_add1_trust_object(trusted_root.get(),
                         OBJ_nid2obj(NID_anyExtendedKeyUsage));
  BioPtr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509_AUX(bio.get(), trusted_root.get());
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  const std::string trusted(data, static_cast<size_t>(std::max(length, 0L)));
  ASSERT_NE(trusted.find("BEGIN TRUSTED CERTIFICATE"), std::string::npos);

  const struct {
    const char* name;
    std::optional<std::string> text;  // nullopt: no such file
    int certs;                        // loaded, or -1 for an error
    std::string error = "";
    ErrorKind kind = ErrorKind::kInvalid;
  } cases[] = {
      {"the root", root, 1},
      {"root and intermediate, key and text between",
       "private CA\n" + KeyPem(s_->ec.get()) + root + "\n# next\n" + inter, 2},
      {"the same root twice", root + root, 1},
      {"a trusted certificate", trusted, 1},
      {"exactly the bound", padded(root, kMaxPemFileBytes), 1},
      {"missing", std::nullopt, -1,
       "open /etc/ssl/private-ca.pem: No such file or directory",
       ErrorKind::kNotFound},
      {"one byte too large", padded(root, kMaxPemFileBytes + 1), -1,
       "read /etc/ssl/private-ca.pem: file is too large (more than 1048576 "
       "bytes)"},
      {"empty", "", -1, "no certificates could be loaded from the CA file"},
      {"no PEM", "no PEM\n", -1,
       "no certificates could be loaded from the CA file"},
      {"a key only", KeyPem(s_->ec.get()), -1,
       "no certificates could be loaded from the CA file"},
      {"a block that is no certificate after the root", root + bad_block, -1,
       "a block of the CA file cannot be read (certificates read before it: "
       "1)"},
      {"an unterminated block", "-----BEGIN CERTIFICATE-----\nAAAA\n", -1,
       "a block of the CA file cannot be read (certificates read before it: "
       "0)"},
  };
  for (const auto& c : cases) {
    wh::testing::MemoryFileSystem fs;
    if (c.text) fs.files[kPath] = *c.text;
    Result<StorePtr> trust = MakeTrustStore(fs, std::string(kPath));
    EXPECT_THAT(fs.opened, ElementsAreArray({kPath})) << c.name;
    if (c.certs < 0) {
      ASSERT_FALSE(trust.has_value()) << c.name;
      EXPECT_EQ(trust.error().message(), c.error) << c.name;
      EXPECT_EQ(trust.error().kind(), c.kind) << c.name;
      continue;
    }
    ASSERT_TRUE(trust.has_value()) << c.name << ": " << trust.error().message();
    EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(trust->get())),
              c.certs)
        << c.name;
    const EntryReport report =
        CheckEntry(kDomain, Good(), CheckOptions{}, trust->get(), kNow);
    EXPECT_TRUE(report.findings.empty()) << c.name << "\n" << Describe(report);
  }
}

TEST_F(CheckEntryTest, ANoteLeavesTheEntryOk) {
  EntryReport report;
  report.Add(FC::kRootIncluded, "note");
  EXPECT_EQ(report.status, Status::kOk);
  report.Add(FC::kDuplicate, "warning");
  report.Add(FC::kRootIncluded, "note");
  EXPECT_EQ(report.status, Status::kWarning);
  EXPECT_TRUE(report.Has(FC::kDuplicate));
  EXPECT_FALSE(report.Has(FC::kExpired));
}

}  // namespace
}  // namespace wh::check
