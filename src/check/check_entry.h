// The audit of one SSL cache entry: reads the key, the certificate and its
// chain from the entry's value and reports every problem it finds, each as
// its own class (check/report.h). Nothing of the entry stops the check: a
// key that cannot be read still leaves the certificates to check, and the
// other way round. Works offline: the chain is verified as stored against
// the given trust store only.
//
// What is read: the value unescaped (cache_file/unescape.h) gives the PEM
// texts one after the other. The first block whose type ends in "PRIVATE
// KEY" is the key, the first "CERTIFICATE" block the leaf, the following
// ones its chain in the order stored; other blocks are passed over. When
// the leaf cannot be read, only the key is checked.
//
// What is checked (see report.h for each class's status):
//   - the key: present, not encrypted, readable, its kind; it matches the
//     leaf's public key (for every kind);
//   - each stored certificate's validity at `now`: those on the path are
//     expired, not yet valid or near their end (check/expiry.h); an expired
//     one off the path is a class of its own; days_left is the path's
//     earliest end. The path is the one verified, from the leaf up to its
//     trust anchor, which is not on it (nor is a stored copy of it, even
//     one cross-signed by another root): clients end the path at a root of
//     their own. When the chain does not verify, it is the leaf and the
//     stored issuers walked up from it, short of a root sent along;
//   - the chain: duplicates, each certificate issued by the next one, a
//     self-signed root sent along (a note), verification to `trust` with
//     the stored certificates as intermediates (an issuer not found is a
//     missing intermediate, any other failure untrusted; times are judged
//     above, not by the verifier);
//   - the name: the entry's domain (AsciiHostName, check/host_name.h) is
//     covered by a DNS subject alternative name of the leaf, or by its
//     common name when it has none; a domain that is no host name is its
//     own class and not compared;
//   - policy: RSA keys under 2048 bits, SHA-1 or MD5 signatures (self-signed
//     roots excepted), no DNS names, extended key usages without serverAuth
//     (anyExtendedKeyUsage counts), a self-signed leaf.
//
//   StorePtr trust = MakeTrustStore(HostFileSystem(), ca_file).value();
//   EntryReport report = CheckEntry(line->domain, line->value, options,
//                                   trust.get(), time(nullptr));
//   if (report.status == Status::kCritical) ...
//
// Thread-safety: CheckEntry is reentrant; `trust` may be shared by threads
// once built (the library locks it).
#ifndef WARDENHALL_CHECK_CHECK_ENTRY_H_
#define WARDENHALL_CHECK_CHECK_ENTRY_H_

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "check/expiry.h"
#include "check/ossl_ptr.h"
#include "check/report.h"
#include "common/file_system.h"
#include "common/result.h"

namespace wh::check {

struct CheckOptions {
  // Days left under which a certificate on the path is a warning, and
  // critical (check/expiry.h; defaults 20 and 7).
  ExpiryThresholds thresholds;
};

// A trust store of the certificates in `ca_file`, or of the library's
// default paths when nullopt. The file is read through `fs`, at most
// kMaxPemFileBytes (common/limits.h; a system bundle of every public root
// is some 200 KiB), and every "CERTIFICATE" or "TRUSTED CERTIFICATE" block
// of it is loaded; other blocks and text between blocks are passed over.
// Errors: the file system's, passed on as they are ("open <path>: No such
// file or directory", "read <path>: file is too large (more than 1048576
// bytes)", the path as ShownPath shows it); (kInvalid) "a block of the CA
// file cannot be read (certificates read before it: N)" for a malformed PEM
// block or a certificate block that is no X.509 certificate, and "no
// certificates could be loaded from the CA file" for a file without any
// (the caller names the file); (kInternal) "cannot set up a trust store".
Result<StorePtr> MakeTrustStore(FileSystem& fs,
                                const std::optional<std::string>& ca_file);

// Checks the entry `domain` with cache value `value` (still escaped, as
// read from the line) at time `now`. REQUIRES: trust != nullptr.
EntryReport CheckEntry(std::string_view domain, std::string_view value,
                       const CheckOptions& options, X509_STORE* trust,
                       time_t now);

}  // namespace wh::check

#endif  // WARDENHALL_CHECK_CHECK_ENTRY_H_
