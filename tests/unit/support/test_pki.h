// Keys and certificates made at test time with libcrypto: keys of each
// kind, and certificates with any validity window, issuer, DNS names,
// signature digest and extended key usage, as PEM text.
//
//   PkeyPtr root_key = MakeKey(KeyKind::kEcP256);
//   X509Ptr root = MakeCert({.common_name = "Test Root", .ca = true},
//                           root_key.get(), nullptr, root_key.get());
//   PkeyPtr key = MakeKey(KeyKind::kEd25519);
//   X509Ptr leaf = MakeCert({.dns_names = {"www.example.com"}}, key.get(),
//                           root.get(), root_key.get());
//   const std::string value = KeyPem(key.get()) + CertPem(leaf.get());
//
// Every failure of the library fails the calling test (ADD_FAILURE) and
// returns null or empty text. RSA keys take a moment to make: make each
// once per suite.
//
// Thread-safety: none needed; each call makes its own objects.
#ifndef WARDENHALL_TESTS_SUPPORT_TEST_PKI_H_
#define WARDENHALL_TESTS_SUPPORT_TEST_PKI_H_

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "check/ossl_ptr.h"

namespace wh::testing {

using check::BioPtr;
using check::PkeyPtr;
using check::X509Ptr;

inline constexpr time_t kDay = 86400;

enum class KeyKind { kRsa2048, kRsa1024, kEcP256, kEd25519, kEd448 };

inline PkeyPtr MakeKey(KeyKind kind) {
  PkeyPtr key;
  switch (kind) {
    case KeyKind::kRsa2048:
      key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048}));
      break;
    case KeyKind::kRsa1024:
      key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{1024}));
      break;
    case KeyKind::kEcP256:
      key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
      break;
    case KeyKind::kEd25519:
      key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
      break;
    case KeyKind::kEd448:
      key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED448"));
      break;
  }
  if (!key) ADD_FAILURE() << "cannot make a key of kind " << int(kind);
  return key;
}

struct CertSpec {
  std::string common_name = "www.example.com";
  std::vector<std::string> dns_names = {};  // none: no SAN extension
  time_t not_before = 0;
  time_t not_after = 0;
  bool ca = false;  // basicConstraints CA:TRUE and keyCertSign
  // The signature's digest; ignored (none) when the signer is Ed25519 or
  // Ed448.
  const EVP_MD* digest = EVP_sha256();
  std::string extended_key_usage = {};  // "serverAuth,clientAuth"; "": none
};

namespace pki_internal {

inline bool AddExtension(X509* cert, X509V3_CTX* ctx, int nid,
                         const std::string& value) {
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value.c_str());
  if (ext == nullptr) return false;
  const bool added = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return added;
}

}  // namespace pki_internal

// A certificate of `subject_key` described by `spec`, issued and signed by
// `issuer` with `issuer_key`; self-signed when issuer is null (then
// issuer_key must be subject_key).
inline X509Ptr MakeCert(const CertSpec& spec, EVP_PKEY* subject_key,
                        X509* issuer, EVP_PKEY* issuer_key) {
  X509Ptr cert(X509_new());
  uint64_t serial = 0;
  bool ok = cert && RAND_bytes(reinterpret_cast<unsigned char*>(&serial),
                               sizeof(serial)) == 1;
  ok = ok && X509_set_version(cert.get(), X509_VERSION_3) == 1 &&
       ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert.get()),
                               serial >> 1) == 1 &&
       ASN1_TIME_set(X509_getm_notBefore(cert.get()), spec.not_before) &&
       ASN1_TIME_set(X509_getm_notAfter(cert.get()), spec.not_after) &&
       X509_set_pubkey(cert.get(), subject_key) == 1;
  X509_NAME* name = X509_get_subject_name(cert.get());
  ok = ok && X509_NAME_add_entry_by_NID(name, NID_commonName, MBSTRING_UTF8,
                                        reinterpret_cast<const unsigned char*>(
                                            spec.common_name.c_str()),
                                        -1, -1, 0) == 1;
  ok = ok && X509_set_issuer_name(
                 cert.get(),
                 issuer != nullptr ? X509_get_subject_name(issuer) : name) == 1;
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer != nullptr ? issuer : cert.get(), cert.get(),
                 nullptr, nullptr, 0);
  using pki_internal::AddExtension;
  ok = ok && AddExtension(cert.get(), &ctx, NID_basic_constraints,
                          spec.ca ? "critical,CA:TRUE" : "CA:FALSE");
  ok = ok && AddExtension(cert.get(), &ctx, NID_subject_key_identifier, "hash");
  if (issuer != nullptr) {
    ok = ok && AddExtension(cert.get(), &ctx, NID_authority_key_identifier,
                            "keyid:always");
  }
  if (spec.ca) {
    ok = ok && AddExtension(cert.get(), &ctx, NID_key_usage,
                            "critical,keyCertSign,cRLSign");
  }
  if (!spec.dns_names.empty()) {
    std::string names;
    for (const std::string& dns : spec.dns_names) {
      names += (names.empty() ? "DNS:" : ",DNS:") + dns;
    }
    ok = ok && AddExtension(cert.get(), &ctx, NID_subject_alt_name, names);
  }
  if (!spec.extended_key_usage.empty()) {
    ok = ok && AddExtension(cert.get(), &ctx, NID_ext_key_usage,
                            spec.extended_key_usage);
  }
  const int signer = EVP_PKEY_get_base_id(issuer_key);
  const EVP_MD* digest = signer == EVP_PKEY_ED25519 || signer == EVP_PKEY_ED448
                             ? nullptr
                             : spec.digest;
  ok = ok && X509_sign(cert.get(), issuer_key, digest) > 0;
  if (!ok) {
    ADD_FAILURE() << "cannot make the certificate " << spec.common_name;
    return nullptr;
  }
  return cert;
}

namespace pki_internal {

inline std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  return length > 0 ? std::string(data, static_cast<size_t>(length))
                    : std::string();
}

}  // namespace pki_internal

inline std::string CertPem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (cert == nullptr || PEM_write_bio_X509(bio.get(), cert) != 1) {
    ADD_FAILURE() << "cannot write a certificate";
    return "";
  }
  return pki_internal::BioText(bio.get());
}

enum class KeyForm {
  kPkcs8,                 // "PRIVATE KEY"
  kEncryptedPkcs8,        // "ENCRYPTED PRIVATE KEY", passphrase "secret"
  kEncryptedTraditional,  // "RSA PRIVATE KEY" with Proc-Type/DEK-Info
};

inline std::string KeyPem(EVP_PKEY* key, KeyForm form = KeyForm::kPkcs8) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  static const char kPass[] = "secret";
  int written = 0;
  switch (form) {
    case KeyForm::kPkcs8:
      written = PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0,
                                         nullptr, nullptr);
      break;
    case KeyForm::kEncryptedPkcs8:
      written = PEM_write_bio_PKCS8PrivateKey(bio.get(), key, EVP_aes_256_cbc(),
                                              kPass, sizeof(kPass) - 1, nullptr,
                                              nullptr);
      break;
    case KeyForm::kEncryptedTraditional:
      written = PEM_write_bio_PrivateKey_traditional(
          bio.get(), key, EVP_aes_256_cbc(),
          reinterpret_cast<const unsigned char*>(kPass), sizeof(kPass) - 1,
          nullptr, nullptr);
      break;
  }
  if (key == nullptr || written != 1) {
    ADD_FAILURE() << "cannot write a key";
    return "";
  }
  return pki_internal::BioText(bio.get());
}

}  // namespace wh::testing

#endif  // WARDENHALL_TESTS_SUPPORT_TEST_PKI_H_
