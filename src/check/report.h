// What the check of one SSL cache entry finds: each kind of problem is its
// own FindingClass with a fixed Status, and an entry's status is its worst
// finding's.
//
//   class                     status    what
//   key_missing               CRITICAL  no private key block in the value
//   key_encrypted             CRITICAL  the key is protected by a passphrase
//   key_unparseable           CRITICAL  a key block the library cannot read
//   key_kind_unsupported      WARNING   a key neither RSA, EC nor Ed25519
//   cert_missing              CRITICAL  no certificate block in the value
//   cert_unparseable          CRITICAL  a certificate block that is no X.509
//   key_mismatch              CRITICAL  the key is not the leaf's public key
//   expired                   CRITICAL  a certificate on the path has expired
//   expired_off_path          WARNING   an expired certificate stored but not
//                                       on the leaf's issuer path (a root
//                                       sent along included)
//   not_yet_valid             CRITICAL  a certificate on the path starts later
//   expires_critical          CRITICAL  within the critical threshold
//   expires_warning           WARNING   within the warning threshold
//   chain_order               WARNING   a certificate not issued by the next
//   missing_intermediate      WARNING   an issuer neither stored nor trusted
//   untrusted                 WARNING   the chain does not verify otherwise
//   duplicate                 WARNING   a certificate stored twice
//   root_included             OK        a self-signed root sent along (note)
//   name_not_covered          WARNING   the domain is not among the names
//   not_host_name             WARNING   the entry's name is no host name
//   weak_rsa_key              WARNING   an RSA key under 2048 bits
//   weak_signature            WARNING   a SHA-1 or MD5 signature
//   no_dns_names              WARNING   the leaf has no DNS subject alt names
//   no_server_auth            WARNING   extended key usages without serverAuth
//   self_signed               WARNING   the leaf is self-signed
//
// With the panel's sources compared (--sources):
//   not_in_cache              WARNING   the panel serves the domain with
//                                       TLS, the cache has no entry
//   not_in_panel              WARNING   the panel no longer lists the entry
//   cert_differs              WARNING   the entry's certificate is not the
//                                       panel's current file
//   cache_stale               WARNING   the panel's sources changed well
//                                       after the cache was written (a
//                                       finding of the run, not an entry)
//
// Of the cache file itself, a finding of the run:
//   malformed_line            WARNING   lines that are no entry: without a
//                                       single ";;", or too long to read
//
// Status::kUnknown is never an entry's: it is for a run that cannot check
// at all (bad options, an unreadable cache).
//
// Thread-safety: values and pure functions.
#ifndef WARDENHALL_CHECK_REPORT_H_
#define WARDENHALL_CHECK_REPORT_H_

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wh::check {

// In order of severity: a larger value is worse.
enum class Status { kOk, kWarning, kCritical, kUnknown };

enum class FindingClass {
  kKeyMissing,
  kKeyEncrypted,
  kKeyUnparseable,
  kKeyKindUnsupported,
  kCertMissing,
  kCertUnparseable,
  kKeyMismatch,
  kExpired,
  kExpiredOffPath,
  kNotYetValid,
  kExpiresCritical,
  kExpiresWarning,
  kChainOrder,
  kMissingIntermediate,
  kUntrusted,
  kDuplicate,
  kRootIncluded,
  kNameNotCovered,
  kNotHostName,
  kWeakRsaKey,
  kWeakSignature,
  kNoDnsNames,
  kNoServerAuth,
  kSelfSigned,
  kNotInCache,
  kNotInPanel,
  kCertDiffers,
  kCacheStale,
  kMalformedLine,
};
inline constexpr int kFindingClassCount =
    static_cast<int>(FindingClass::kMalformedLine) + 1;

// "OK", "WARNING", "CRITICAL", "UNKNOWN".
std::string_view StatusName(Status status);
// The class's name in the table above ("key_mismatch").
std::string_view ClassName(FindingClass cls);
// The class's status in the table above.
Status ClassStatus(FindingClass cls);

struct Finding {
  FindingClass cls;
  Status status;  // ClassStatus(cls)
  // For people: which certificate ("certificate 2 of 3", counted from the
  // leaf as stored), dates, sizes and algorithm names. Never key material
  // and never a name read from the entry.
  std::string detail;
};

struct EntryReport {
  std::string domain;
  Status status = Status::kOk;  // the worst finding's; kOk without any
  std::vector<Finding> findings;
  // Whole days until the first certificate on the path expires (negative
  // once one has), nullopt when no certificate could be read.
  std::optional<int64_t> days_left;
  // The end of validity those days count to (seconds since the epoch).
  std::optional<time_t> not_after;
  // "RSA 2048", "EC prime256v1", "Ed25519" or the library's short name of
  // another kind; empty when no key could be read.
  std::string key_kind;

  // Adds a finding of `cls` and raises status to its class's.
  void Add(FindingClass cls, std::string detail);
  bool Has(FindingClass cls) const;
};

}  // namespace wh::check

#endif  // WARDENHALL_CHECK_REPORT_H_
