// Owning pointers for the OpenSSL objects the checks hold: each frees its
// object with the library's own free function when it goes away.
//
//   X509Ptr cert(d2i_X509(nullptr, &p, len));
//   if (!cert) return ...;
//
// Thread-safety: as the objects they own; one thread at a time per object.
#ifndef WARDENHALL_CHECK_OSSL_PTR_H_
#define WARDENHALL_CHECK_OSSL_PTR_H_

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>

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

}  // namespace wh::check

#endif  // WARDENHALL_CHECK_OSSL_PTR_H_
