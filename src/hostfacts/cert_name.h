// The subject common name of the first certificate in a PEM file: the name
// under which the panel host's own certificate is entered in the SSL cache.
//
// Thread-safety: reentrant.
#ifndef WARDENHALL_HOSTFACTS_CERT_NAME_H_
#define WARDENHALL_HOSTFACTS_CERT_NAME_H_

#include <string>
#include <string_view>

#include "common/file_system.h"
#include "common/result.h"

namespace wh {

// Returns the subject common name of the first block of type exactly
// "CERTIFICATE" in `pem` (blocks of other types, such as a private key stored
// ahead of the certificate, are passed over). A subject without a common name
// gives ""; with several, the last counts. Errors (kInvalid): "error: No PEM
// data found" when there is no such block; when that block is not a valid
// certificate (later blocks are not tried), "x509: failed to parse
// certificate: <OpenSSL's reason>", "x509: trailing data" (bytes after the
// certificate) or "x509: cannot decode subject common name: <reason>".
Result<std::string> CertCommonName(std::string_view pem);

// CertCommonName of the file at `path`, read whole through `fs`; a read error
// is returned unchanged.
Result<std::string> GetCertCommonName(FileSystem& fs, const std::string& path);

}  // namespace wh

#endif  // WARDENHALL_HOSTFACTS_CERT_NAME_H_
