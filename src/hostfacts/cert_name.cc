#include "hostfacts/cert_name.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <memory>

#include "common/limits.h"
#include "hostfacts/pem.h"

namespace wh {
namespace {

struct X509Deleter {
  void operator()(X509* cert) const { X509_free(cert); }
};

// The reason OpenSSL gives for the last failure on this thread, and clears
// its error queue so that later calls start clean.
std::string TakeOpenSslError() {
  unsigned long code = ERR_peek_last_error();
  std::string reason = code != 0 ? ERR_reason_error_string(code) != nullptr
                                       ? ERR_reason_error_string(code)
                                       : "unknown error"
                                 : "malformed certificate";
  ERR_clear_error();
  return reason;
}

}  // namespace

Result<std::string> CertCommonName(std::string_view pem) {
  std::optional<PemBlock> block;
  while ((block = DecodePem(&pem))) {
    if (block->type == "CERTIFICATE") break;
  }
  if (!block) return Error::Invalid("error: No PEM data found");

  const auto* der = reinterpret_cast<const unsigned char*>(block->bytes.data());
  const unsigned char* cursor = der;
  std::unique_ptr<X509, X509Deleter> cert(
      d2i_X509(nullptr, &cursor, static_cast<long>(block->bytes.size())));
  if (!cert) {
    return Error::Invalid("x509: failed to parse certificate: " +
                          TakeOpenSslError());
  }
  if (cursor != der + block->bytes.size()) {
    return Error::Invalid("x509: trailing data");
  }

  const X509_NAME* subject = X509_get_subject_name(cert.get());
  std::string name;
  for (int i = -1;
       (i = X509_NAME_get_index_by_NID(subject, NID_commonName, i)) >= 0;) {
    const ASN1_STRING* value =
        X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, i));
    unsigned char* utf8 = nullptr;
    int length = ASN1_STRING_to_UTF8(&utf8, value);
    if (length < 0) {
      return Error::Invalid("x509: cannot decode subject common name: " +
                            TakeOpenSslError());
    }
    name.assign(reinterpret_cast<const char*>(utf8), length);
    OPENSSL_free(utf8);
  }
  return name;
}

Result<std::string> GetCertCommonName(FileSystem& fs, const std::string& path) {
  Result<std::string> data = fs.ReadFile(path, kMaxPemFileBytes);
  if (!data) return data.error();
  return CertCommonName(*data);
}

}  // namespace wh
