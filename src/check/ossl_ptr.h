// Owning pointers for the OpenSSL objects the checks hold: each frees its
// object with the library's own free function when it goes away; and the
// one way the checks read a certificate from its DER bytes.
//
//   X509Ptr cert = ParseCertificate(block.bytes);
//   if (!cert) return ...;
//
// Thread-safety: as the objects they own; one thread at a time per object.
// ParseCertificate is reentrant.
#ifndef WARDENHALL_CHECK_OSSL_PTR_H_
#define WARDENHALL_CHECK_OSSL_PTR_H_

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <climits>
#include <memory>
#include <string_view>

namespace wh::check {

struct OsslFree {
  void operator()(X509* p) const { X509_free(p); }
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509_STORE* p) const { X509_STORE_free(p); }
  void operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
  // A stack of certificates that does not own them.
  void operator()(STACK_OF(X509) * p) const { sk_X509_free(p); }
  void operator()(GENERAL_NAMES* p) const { GENERAL_NAMES_free(p); }
};

using X509Ptr = std::unique_ptr<X509, OsslFree>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, OsslFree>;
using StorePtr = std::unique_ptr<X509_STORE, OsslFree>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, OsslFree>;
using BioPtr = std::unique_ptr<BIO, OsslFree>;
using CertStackPtr = std::unique_ptr<STACK_OF(X509), OsslFree>;
using GeneralNamesPtr = std::unique_ptr<GENERAL_NAMES, OsslFree>;

// The certificate `der` holds, or null when it is no X.509 certificate or
// has bytes after one. Leaves the library's error queue empty.
inline X509Ptr ParseCertificate(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  const unsigned char* end = p + der.size();
  X509Ptr cert;
  if (der.size() <= LONG_MAX) {
    cert.reset(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  }
  if (cert && p != end) cert.reset();
  ERR_clear_error();
  return cert;
}

}  // namespace wh::check

#endif  // WARDENHALL_CHECK_OSSL_PTR_H_
