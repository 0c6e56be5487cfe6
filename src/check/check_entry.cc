#include "check/check_entry.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "cache_file/unescape.h"
#include "check/host_name.h"
#include "common/limits.h"
#include "hostfacts/pem.h"

namespace wh::check {
namespace {

constexpr int64_t kDaySeconds = 86400;
constexpr std::string_view kKeySuffix = "PRIVATE KEY";
constexpr std::string_view kCertType = "CERTIFICATE";

// One certificate block of the value that the library could read.
struct StoredCert {
  X509Ptr cert;
  size_t position;  // 1-based among the value's certificate blocks
};

// What the value holds, read.
struct EntryData {
  PkeyPtr key;
  std::vector<StoredCert> certs;  // in the order stored
  bool leaf_read = false;         // the first certificate block was read
};

// The passphrase callback: notes that the library asked for a passphrase
// and gives none.
int NoPassphrase(char* /*buf*/, int /*size*/, int /*rwflag*/, void* asked) {
  *static_cast<bool*>(asked) = true;
  return -1;
}

// Reads the key block whose PEM text (with what preceded it since the last
// block) is `raw`.
void ReadKey(std::string_view raw, std::string_view type, EntryData* data,
             EntryReport* report) {
  if (type == "ENCRYPTED PRIVATE KEY" ||
      raw.find("Proc-Type: 4,ENCRYPTED") != std::string_view::npos) {
    report->Add(FindingClass::kKeyEncrypted,
                "the private key is protected by a passphrase");
    return;
  }
  bool asked = false;
  if (raw.size() <= INT_MAX) {
    BioPtr bio(BIO_new_mem_buf(raw.data(), static_cast<int>(raw.size())));
    if (bio) {
      data->key.reset(
          PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassphrase, &asked));
    }
  }
  ERR_clear_error();
  if (data->key) return;
  if (asked) {
    report->Add(FindingClass::kKeyEncrypted,
                "the private key is protected by a passphrase");
  } else {
    report->Add(FindingClass::kKeyUnparseable,
                "the private key block cannot be read");
  }
}

// The certificate of DER `bytes`, or null when they are not exactly one.
EntryData ReadBlocks(std::string_view text, EntryReport* report) {
  EntryData data;
  bool key_seen = false;
  size_t cert_blocks = 0;
  std::string_view rest = text;
  while (true) {
    const std::string_view before = rest;
    std::optional<PemBlock> block = DecodePem(&rest);
    if (!block) break;
    const std::string_view raw = before.substr(0, before.size() - rest.size());
    const std::string_view type = block->type;
    if (type.size() >= kKeySuffix.size() &&
        type.substr(type.size() - kKeySuffix.size()) == kKeySuffix) {
      if (!key_seen) ReadKey(raw, type, &data, report);
      key_seen = true;
    } else if (type == kCertType) {
      ++cert_blocks;
      X509Ptr cert = ParseCertificate(block->bytes);
      if (!cert) {
        report->Add(
            FindingClass::kCertUnparseable,
            fmt::format("certificate {} is no X.509 certificate", cert_blocks));
        continue;
      }
      if (cert_blocks == 1) data.leaf_read = true;
      data.certs.push_back(StoredCert{std::move(cert), cert_blocks});
    }
  }
  // A block too malformed to decode is passed over by DecodePem; its
  // BEGIN line still tells what it was meant to be.
  if (!key_seen) {
    if (text.find(kKeySuffix) != std::string_view::npos) {
      report->Add(FindingClass::kKeyUnparseable,
                  "the private key block is malformed");
    } else {
      report->Add(FindingClass::kKeyMissing, "no private key is stored");
    }
  }
  if (cert_blocks == 0) {
    if (text.find("-----BEGIN CERTIFICATE") != std::string_view::npos) {
      report->Add(FindingClass::kCertUnparseable,
                  "the certificate block is malformed");
    } else {
      report->Add(FindingClass::kCertMissing, "no certificate is stored");
    }
  }
  return data;
}

std::string KeyKind(EVP_PKEY* key, EntryReport* report) {
  const int id = EVP_PKEY_get_base_id(key);
  switch (id) {
    case EVP_PKEY_RSA:
      return fmt::format("RSA {}", EVP_PKEY_get_bits(key));
    case EVP_PKEY_EC: {
      char group[80];
      size_t length = 0;
      if (EVP_PKEY_get_group_name(key, group, sizeof(group), &length) == 1) {
        return fmt::format("EC {}", std::string_view(group, length));
      }
      ERR_clear_error();
      return "EC";
    }
    case EVP_PKEY_ED25519:
      return "Ed25519";
    default:
      break;
  }
  const char* name = OBJ_nid2sn(id);
  std::string kind = name != nullptr ? name : "unknown";
  report->Add(FindingClass::kKeyKindUnsupported,
              fmt::format("the private key is of kind {}", kind));
  return kind;
}

std::optional<time_t> ToTime(const ASN1_TIME* time) {
  struct tm tm {};
  if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1) return std::nullopt;
  return timegm(&tm);
}

std::string Date(time_t time) {
  struct tm tm {};
  gmtime_r(&time, &tm);
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday);
}

// Whole days from `now` to `end`, rounded down (negative once past).
int64_t DaysLeft(time_t end, time_t now) {
  const int64_t left = static_cast<int64_t>(end) - now;
  return left >= 0 ? left / kDaySeconds
                   : -((-left + kDaySeconds - 1) / kDaySeconds);
}

bool Issues(X509* issuer, X509* subject) {
  return X509_check_issued(issuer, subject) == X509_V_OK;
}

// The leaf's DNS subject alternative names.
std::vector<std::string> DnsNames(X509* leaf) {
  std::vector<std::string> names;
  GeneralNamesPtr sans(static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(leaf, NID_subject_alt_name, nullptr, nullptr)));
  ERR_clear_error();
  if (!sans) return names;
  for (int i = 0; i < sk_GENERAL_NAME_num(sans.get()); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(sans.get(), i);
    if (name->type != GEN_DNS) continue;
    const ASN1_IA5STRING* dns = name->d.dNSName;
    names.emplace_back(
        reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns)),
        static_cast<size_t>(ASN1_STRING_length(dns)));
  }
  return names;
}

std::vector<std::string> CommonNames(X509* leaf) {
  std::vector<std::string> names;
  const X509_NAME* subject = X509_get_subject_name(leaf);
  for (int i = -1;
       (i = X509_NAME_get_index_by_NID(subject, NID_commonName, i)) >= 0;) {
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(
        &utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, i)));
    if (length >= 0) {
      names.emplace_back(reinterpret_cast<const char*>(utf8),
                         static_cast<size_t>(length));
    }
    OPENSSL_free(utf8);
  }
  ERR_clear_error();
  return names;
}

void CheckNames(std::string_view domain, X509* leaf, EntryReport* report) {
  std::vector<std::string> names = DnsNames(leaf);
  const char* kind = "DNS names";
  if (names.empty()) {
    report->Add(FindingClass::kNoDnsNames,
                "the certificate has no DNS subject alternative names");
    names = CommonNames(leaf);
    kind = "common names";
  }
  const std::optional<std::string> host = AsciiHostName(domain);
  if (!host) {
    report->Add(FindingClass::kNotHostName,
                "the entry's name is no host name; names not compared");
    return;
  }
  for (const std::string& name : names) {
    if (NameCovers(name, *host)) return;
  }
  report->Add(FindingClass::kNameNotCovered,
              fmt::format("the domain is not among the certificate's {} {}",
                          names.size(), kind));
}

void CheckPolicy(X509* leaf, EntryReport* report) {
  EVP_PKEY* public_key = X509_get0_pubkey(leaf);
  ERR_clear_error();
  if (public_key != nullptr &&
      EVP_PKEY_get_base_id(public_key) == EVP_PKEY_RSA &&
      EVP_PKEY_get_bits(public_key) < 2048) {
    report->Add(FindingClass::kWeakRsaKey,
                fmt::format("the certificate's RSA key has {} bits",
                            EVP_PKEY_get_bits(public_key)));
  }
  if ((X509_get_extension_flags(leaf) & EXFLAG_XKUSAGE) != 0 &&
      (X509_get_extended_key_usage(leaf) & (XKU_SSL_SERVER | XKU_ANYEKU)) ==
          0) {
    report->Add(FindingClass::kNoServerAuth,
                "the extended key usages do not include serverAuth");
  }
}

// What verifying the chain found.
struct Verification {
  bool issuer_missing = false;  // reported as a missing intermediate
  // When the chain verified: for each of its certificates, whether the
  // verified path goes through it short of the trust anchor.
  std::optional<std::vector<bool>> on_path;
};

// Verifies the leaf to `trust` with the other certificates as untrusted
// intermediates; times are not checked here. The verified path runs from
// the leaf to its trust anchor, a root of `trust`; a stored certificate is
// on it when it is the same certificate (X509_cmp) as one of the path's
// before the anchor. So a stored copy of the anchor is not on it, nor is a
// copy of the same name and key cross-signed by another root: the path
// ended at the anchor without it.
Verification Verify(const std::vector<X509*>& chain, bool leaf_self_signed,
                    X509_STORE* trust, EntryReport* report) {
  CertStackPtr untrusted(sk_X509_new_null());
  StoreCtxPtr ctx(X509_STORE_CTX_new());
  bool pushed = untrusted != nullptr;
  for (size_t i = 1; pushed && i < chain.size(); ++i) {
    pushed = sk_X509_push(untrusted.get(), chain[i]) > 0;
  }
  if (!pushed || !ctx ||
      X509_STORE_CTX_init(ctx.get(), trust, chain[0], untrusted.get()) != 1) {
    ERR_clear_error();
    report->Add(FindingClass::kUntrusted, "the chain could not be verified");
    return {};
  }
  X509_VERIFY_PARAM_set_flags(X509_STORE_CTX_get0_param(ctx.get()),
                              X509_V_FLAG_NO_CHECK_TIME);
  const int verified = X509_verify_cert(ctx.get());
  const int error = X509_STORE_CTX_get_error(ctx.get());
  const int depth = X509_STORE_CTX_get_error_depth(ctx.get());
  ERR_clear_error();
  if (verified == 1) {
    std::vector<bool> on_path(chain.size());
    on_path[0] = true;
    STACK_OF(X509)* path = X509_STORE_CTX_get0_chain(ctx.get());
    for (int k = 0; k + 1 < sk_X509_num(path); ++k) {
      X509* step = sk_X509_value(path, k);
      for (size_t i = 0; i < chain.size(); ++i) {
        if (X509_cmp(chain[i], step) == 0) on_path[i] = true;
      }
    }
    return Verification{.issuer_missing = false, .on_path = std::move(on_path)};
  }
  switch (error) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      report->Add(FindingClass::kMissingIntermediate,
                  fmt::format("the issuer of the chain's certificate at "
                              "depth {} is neither stored nor trusted",
                              depth));
      return Verification{.issuer_missing = true, .on_path = std::nullopt};
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
      if (leaf_self_signed) return {};  // its own class
      break;
    default:
      break;
  }
  report->Add(FindingClass::kUntrusted,
              fmt::format("the chain does not verify: {} (depth {})",
                          X509_verify_cert_error_string(error), depth));
  return {};
}

// The path of a chain that did not verify: the leaf and the stored issuers
// walked up from it, the next stored certificate preferred, short of a
// self-signed root.
std::vector<bool> WalkedPath(const std::vector<X509*>& chain,
                             const std::vector<bool>& self_signed) {
  const size_t n = chain.size();
  std::vector<bool> on_path(n);
  on_path[0] = true;
  for (size_t at = 0; !self_signed[at];) {
    size_t issuer = n;
    if (at + 1 < n && !on_path[at + 1] && Issues(chain[at + 1], chain[at])) {
      issuer = at + 1;
    }
    for (size_t j = 0; issuer == n && j < n; ++j) {
      if (!on_path[j] && Issues(chain[j], chain[at])) issuer = j;
    }
    if (issuer == n || self_signed[issuer]) break;
    on_path[issuer] = true;
    at = issuer;
  }
  return on_path;
}

void CheckCertificates(const EntryData& data, const CheckOptions& options,
                       X509_STORE* trust, time_t now, EntryReport* report) {
  // Each certificate once, in the order stored; repeats are reported.
  std::vector<X509*> chain;
  std::vector<size_t> positions;
  for (size_t i = 0; i < data.certs.size(); ++i) {
    X509* cert = data.certs[i].cert.get();
    auto same = std::find_if(chain.begin(), chain.end(), [cert](X509* seen) {
      return X509_cmp(seen, cert) == 0;
    });
    if (same != chain.end()) {
      report->Add(
          FindingClass::kDuplicate,
          fmt::format("certificate {} repeats certificate {}",
                      data.certs[i].position, positions[same - chain.begin()]));
      continue;
    }
    chain.push_back(cert);
    positions.push_back(data.certs[i].position);
  }
  const size_t n = chain.size();
  std::vector<bool> self_signed(n);
  for (size_t i = 0; i < n; ++i) {
    self_signed[i] = X509_self_signed(chain[i], /*verify_signature=*/1) == 1;
  }
  ERR_clear_error();

  if (self_signed[0]) {
    report->Add(FindingClass::kSelfSigned, "the certificate is self-signed");
  }
  for (size_t i = 1; i < n; ++i) {
    if (self_signed[i]) {
      report->Add(FindingClass::kRootIncluded,
                  fmt::format("certificate {} is a self-signed root; clients "
                              "have their own",
                              positions[i]));
    }
  }

  Verification verification = Verify(chain, self_signed[0], trust, report);
  const bool issuer_missing = verification.issuer_missing;
  // The path whose dates count: the one verified, which clients take too;
  // its trust anchor is not on it, nor is a root sent along: clients end
  // the path at a root of their own, whose dates are theirs. When the
  // chain does not verify, the stored issuers walked up from the leaf.
  const std::vector<bool> on_path = verification.on_path
                                        ? std::move(*verification.on_path)
                                        : WalkedPath(chain, self_signed);
  for (size_t i = 0; i + 1 < n; ++i) {
    if (self_signed[i] || Issues(chain[i + 1], chain[i])) continue;
    bool issuer_stored = false;
    for (size_t j = 0; j < n; ++j) {
      issuer_stored |= j != i && Issues(chain[j], chain[i]);
    }
    // Without a stored issuer the next certificate being another one is
    // the missing intermediate already reported.
    if (!issuer_stored && issuer_missing) continue;
    report->Add(
        FindingClass::kChainOrder,
        fmt::format("certificate {} does not issue certificate {}{}",
                    positions[i + 1], positions[i],
                    issuer_stored ? "; its issuer is stored elsewhere" : ""));
  }
  ERR_clear_error();

  for (size_t i = 0; i < n; ++i) {
    const std::optional<time_t> not_before =
        ToTime(X509_get0_notBefore(chain[i]));
    const std::optional<time_t> not_after =
        ToTime(X509_get0_notAfter(chain[i]));
    if (!not_before || !not_after) {
      report->Add(FindingClass::kCertUnparseable,
                  fmt::format("certificate {} has unreadable validity dates",
                              positions[i]));
      continue;
    }
    if (on_path[i]) {
      const int64_t days = DaysLeft(*not_after, now);
      report->days_left = std::min(report->days_left.value_or(days), days);
      report->not_after =
          std::min(report->not_after.value_or(*not_after), *not_after);
    }
    if (now >= *not_after) {
      report->Add(
          on_path[i] ? FindingClass::kExpired : FindingClass::kExpiredOffPath,
          fmt::format("certificate {} expired on {}{}", positions[i],
                      Date(*not_after),
                      on_path[i]       ? ""
                      : self_signed[i] ? "; it is a root sent along"
                                       : "; it is not on the leaf's path"));
      continue;
    }
    if (!on_path[i]) continue;
    if (now < *not_before) {
      report->Add(FindingClass::kNotYetValid,
                  fmt::format("certificate {} is valid from {}", positions[i],
                              Date(*not_before)));
      continue;
    }
    const ExpiryLevel level =
        JudgeExpiry(*not_before, *not_after, now, options.thresholds);
    if (level == ExpiryLevel::kFine) continue;
    report->Add(
        level == ExpiryLevel::kCritical ? FindingClass::kExpiresCritical
                                        : FindingClass::kExpiresWarning,
        fmt::format("certificate {} expires on {} ({} days left of {})",
                    positions[i], Date(*not_after), DaysLeft(*not_after, now),
                    DaysLeft(*not_after, *not_before)));
  }

  for (size_t i = 0; i < n; ++i) {
    if (self_signed[i]) continue;  // a root's own signature is never checked
    int digest = NID_undef;
    int key_kind = NID_undef;
    if (OBJ_find_sigid_algs(X509_get_signature_nid(chain[i]), &digest,
                            &key_kind) != 1) {
      continue;
    }
    if (digest == NID_sha1 || digest == NID_md5) {
      report->Add(FindingClass::kWeakSignature,
                  fmt::format("certificate {} is signed with {}", positions[i],
                              OBJ_nid2sn(digest)));
    }
  }
  ERR_clear_error();
}

}  // namespace

Result<StorePtr> MakeTrustStore(FileSystem& fs,
                                const std::optional<std::string>& ca_file) {
  StorePtr store(X509_STORE_new());
  if (!store) {
    ERR_clear_error();
    return Error::Internal("cannot set up a trust store");
  }
  if (!ca_file) {
    if (X509_STORE_set_default_paths(store.get()) != 1) {
      ERR_clear_error();
      return Error::Internal("cannot set up a trust store");
    }
    return Result<StorePtr>(std::move(store));
  }
  // A certificate file's bound: a bundle of every public root is some
  // 200 KiB of PEM text, a private CA's a few KiB.
  Result<std::string> text = fs.ReadFile(*ca_file, kMaxPemFileBytes);
  if (!text) return text.error();
  static_assert(kMaxPemFileBytes <= INT_MAX);
  BioPtr bio(BIO_new_mem_buf(text->data(), static_cast<int>(text->size())));
  if (!bio) {
    ERR_clear_error();
    return Error::Internal("cannot set up a trust store");
  }
  // Each read takes the next certificate block, passing over blocks of
  // other types, until none is left; the _AUX form also reads a "TRUSTED
  // CERTIFICATE" block, as the library's own file loader does.
  size_t loaded = 0;
  for (;;) {
    ERR_clear_error();
    bool asked = false;
    X509Ptr cert(
        PEM_read_bio_X509_AUX(bio.get(), nullptr, NoPassphrase, &asked));
    if (!cert) {
      const unsigned long reason = ERR_peek_last_error();
      ERR_clear_error();
      if (ERR_GET_LIB(reason) == ERR_LIB_PEM &&
          ERR_GET_REASON(reason) == PEM_R_NO_START_LINE) {
        break;
      }
      return Error::Invalid(fmt::format(
          "a block of the CA file cannot be read (certificates read before "
          "it: {})",
          loaded));
    }
    if (X509_STORE_add_cert(store.get(), cert.get()) != 1) {
      ERR_clear_error();
      return Error::Internal("cannot set up a trust store");
    }
    ++loaded;
  }
  if (loaded == 0) {
    return Error::Invalid("no certificates could be loaded from the CA file");
  }
  return Result<StorePtr>(std::move(store));
}

EntryReport CheckEntry(std::string_view domain, std::string_view value,
                       const CheckOptions& options, X509_STORE* trust,
                       time_t now) {
  EntryReport report;
  report.domain = std::string(domain);
  const std::string text = cache_file::Unescape(value);
  const EntryData data = ReadBlocks(text, &report);
  if (data.key) report.key_kind = KeyKind(data.key.get(), &report);
  if (!data.leaf_read) return report;  // nothing to judge the rest against

  X509* leaf = data.certs.front().cert.get();
  if (data.key) {
    EVP_PKEY* public_key = X509_get0_pubkey(leaf);
    if (public_key == nullptr || EVP_PKEY_eq(data.key.get(), public_key) != 1) {
      report.Add(FindingClass::kKeyMismatch,
                 fmt::format("the private key ({}) is not the certificate's",
                             report.key_kind));
    }
    ERR_clear_error();
  }
  CheckPolicy(leaf, &report);
  CheckNames(domain, leaf, &report);
  CheckCertificates(data, options, trust, now, &report);
  return report;
}

}  // namespace wh::check
