// Writes a realistic SSL cache for the check benchmark (bench/check.sh): N
// entries of a private PKI, written as the service writes them, and the CA
// file that trusts them.
//
//   check_cache_gen N CACHE CA_FILE
//
// The PKI is shaped like a public CA's: an RSA 4096 root, and under it an
// RSA 2048 intermediate that signs the RSA leaves and an EC P-384 one that
// signs the EC leaves. Entry i is d<i>.example.com: its leaf names it and
// www.d<i>.example.com (DNS subject alternative names), is for serverAuth,
// valid for 90 days and issued i % 60 days ago, so none is near its end.
// Seven entries in ten have an RSA 2048 key, three an EC P-256 key. The RSA
// keys come from a pool of kRsaPool (making one takes a while; reading one
// costs the same whichever it is), each EC key is new, and every
// certificate is distinct. A value is the key (PKCS#8), the leaf and its
// intermediate, each escaped and joined as the service does
// (cache_file/format.h). Every entry checks without a finding.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cache_file/escape.h"
#include "cache_file/format.h"
#include "check/ossl_ptr.h"

namespace {

using wh::check::BioPtr;
using wh::check::PkeyPtr;
using wh::check::X509Ptr;

constexpr int kRsaPool = 64;
constexpr time_t kDay = 86400;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "check_cache_gen: %s\n", what.c_str());
  ERR_print_errors_fp(stderr);
  std::exit(1);
}

PkeyPtr RsaKey(size_t bits) {
  PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", bits));
  if (!key) Fail("cannot make an RSA key");
  return key;
}

PkeyPtr EcKey(const char* curve) {
  PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve));
  if (!key) Fail("cannot make an EC key");
  return key;
}

void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  const bool added = ext != nullptr && X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  if (!added) Fail("cannot add extension " + value);
}

// A certificate of `key` named `common_name`, signed by `issuer` with
// `issuer_key` (self-signed when issuer is null); a CA when `dns_names` is
// empty, else a server's leaf for those names.
X509Ptr MakeCert(const std::string& common_name, EVP_PKEY* key, X509* issuer,
                 EVP_PKEY* issuer_key, long serial, time_t not_before,
                 time_t not_after, const std::vector<std::string>& dns_names) {
  X509Ptr cert(X509_new());
  X509_NAME* name = cert ? X509_get_subject_name(cert.get()) : nullptr;
  if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1 ||
      ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial) != 1 ||
      !ASN1_TIME_set(X509_getm_notBefore(cert.get()), not_before) ||
      !ASN1_TIME_set(X509_getm_notAfter(cert.get()), not_after) ||
      X509_set_pubkey(cert.get(), key) != 1 ||
      X509_NAME_add_entry_by_NID(
          name, NID_commonName, MBSTRING_UTF8,
          reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
          0) != 1 ||
      X509_set_issuer_name(cert.get(), issuer != nullptr
                                           ? X509_get_subject_name(issuer)
                                           : name) != 1) {
    Fail("cannot make the certificate " + common_name);
  }
  X509* signer = issuer != nullptr ? issuer : cert.get();
  AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (issuer != nullptr) {
    AddExtension(cert.get(), signer, NID_authority_key_identifier,
                 "keyid:always");
  }
  if (dns_names.empty()) {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), signer, NID_key_usage,
                 "critical,keyCertSign,cRLSign");
  } else {
    std::string names;
    for (const std::string& dns : dns_names) {
      names += (names.empty() ? "DNS:" : ",DNS:") + dns;
    }
    AddExtension(cert.get(), signer, NID_basic_constraints, "CA:FALSE");
    AddExtension(cert.get(), signer, NID_key_usage,
                 "critical,digitalSignature");
    AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    AddExtension(cert.get(), signer, NID_subject_alt_name, names);
  }
  if (X509_sign(cert.get(), issuer_key, EVP_sha256()) <= 0) {
    Fail("cannot sign the certificate " + common_name);
  }
  return cert;
}

std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  return length > 0 ? std::string(data, static_cast<size_t>(length)) : "";
}

std::string CertPem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) {
    Fail("cannot write a certificate");
  }
  return BioText(bio.get());
}

std::string KeyPem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0,
                                       nullptr, nullptr) != 1) {
    Fail("cannot write a key");
  }
  return BioText(bio.get());
}

void WriteFile(const char* path, const std::string& text) {
  std::FILE* out = std::fopen(path, "w");
  if (out == nullptr ||
      std::fwrite(text.data(), 1, text.size(), out) != text.size() ||
      std::fclose(out) != 0) {
    Fail(fmt::format("cannot write {}", path));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const long entries = argc == 4 ? std::atol(argv[1]) : 0;
  if (entries < 1) {
    std::fprintf(stderr, "usage: check_cache_gen N CACHE CA_FILE\n");
    return 2;
  }
  const time_t now = std::time(nullptr);
  long serial = 1;
  PkeyPtr root_key = RsaKey(4096);
  X509Ptr root = MakeCert("Bench Root", root_key.get(), nullptr, root_key.get(),
                          serial++, now - 1000 * kDay, now + 3000 * kDay, {});
  PkeyPtr rsa_ca_key = RsaKey(2048);
  X509Ptr rsa_ca = MakeCert("Bench RSA Intermediate", rsa_ca_key.get(),
                            root.get(), root_key.get(), serial++,
                            now - 500 * kDay, now + 1000 * kDay, {});
  PkeyPtr ec_ca_key = EcKey("P-384");
  X509Ptr ec_ca = MakeCert("Bench EC Intermediate", ec_ca_key.get(), root.get(),
                           root_key.get(), serial++, now - 500 * kDay,
                           now + 1000 * kDay, {});
  const std::string rsa_ca_pem = CertPem(rsa_ca.get());
  const std::string ec_ca_pem = CertPem(ec_ca.get());
  WriteFile(argv[3], CertPem(root.get()));

  std::vector<PkeyPtr> rsa_keys;
  std::vector<std::string> rsa_pems;
  for (int i = 0; i < kRsaPool && i < entries; ++i) {
    rsa_keys.push_back(RsaKey(2048));
    rsa_pems.push_back(KeyPem(rsa_keys.back().get()));
  }

  std::FILE* cache = std::fopen(argv[2], "w");
  if (cache == nullptr) Fail(fmt::format("cannot create {}", argv[2]));
  wh::cache_file::LineBuffer line;
  for (long i = 0; i < entries; ++i) {
    const std::string domain = fmt::format("d{}.example.com", i);
    const bool rsa = i % 10 < 7;
    PkeyPtr ec_key;
    EVP_PKEY* key = nullptr;
    std::string key_pem;
    if (rsa) {
      key = rsa_keys[i % rsa_keys.size()].get();
      key_pem = rsa_pems[i % rsa_pems.size()];
    } else {
      ec_key = EcKey("P-256");
      key = ec_key.get();
      key_pem = KeyPem(key);
    }
    const time_t not_before = now - (i % 60) * kDay - 3600;
    X509Ptr leaf =
        MakeCert(domain, key, rsa ? rsa_ca.get() : ec_ca.get(),
                 rsa ? rsa_ca_key.get() : ec_ca_key.get(), serial++, not_before,
                 not_before + 90 * kDay, {domain, "www." + domain});
    line.Clear();
    wh::cache_file::StartLine(domain, &line);
    wh::cache_file::AppendServiceValue(key_pem, /*first=*/true, &line);
    wh::cache_file::AppendServiceValue(CertPem(leaf.get()), false, &line);
    wh::cache_file::AppendServiceValue(rsa ? rsa_ca_pem : ec_ca_pem, false,
                                       &line);
    wh::cache_file::EndLine(&line);
    if (std::fwrite(line.view().data(), 1, line.size(), cache) != line.size()) {
      Fail(fmt::format("cannot write {}", argv[2]));
    }
  }
  if (std::fclose(cache) != 0) Fail(fmt::format("cannot write {}", argv[2]));
  return 0;
}
