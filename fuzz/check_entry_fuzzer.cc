// The audit of one SSL cache entry (check/check_entry.h) and the inverse of
// the value escapers it reads the value with (cache_file/unescape.h).
//
// The input is a cache line without its line feed: the domain up to the
// first ";;", the value after it; without a ";;" the domain is empty and
// the whole input is the value. The trust store holds one private root
// (kRoot), loaded once through the in-memory file system; the seed entries
// in corpus/check_entry/ chain to it through an intermediate (made with
// openssl for this target, valid at kNow).
//
// Properties:
//  - Unescape never returns more bytes than it was given, and gives back a
//    value without a backslash unchanged;
//  - the report names the entry's domain; each finding has its class's
//    status, and the entry's status is the worst of them (OK without any);
//    days_left and not_after are there together or not at all;
//  - each finding detail and the key kind are one line, and none holds 16
//    or more base64 characters in a row that also stand in the value or in
//    its unescaped text: no piece of a key (or certificate) body leaks.
//    Only runs of the base64 alphabet count, which the program's own words
//    and the library's names never make; the fuzzer learns those words from
//    the comparisons and copies them into its inputs.
#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

#include "cache_file/unescape.h"
#include "check/check_entry.h"
#include "check/report.h"
#include "fuzz_check.h"
#include "support/memory_file_system.h"

namespace wh::fuzz {
namespace {

constexpr time_t kNow = 1'798'000'000;  // 2026-12-23
constexpr size_t kLeakRun = 16;
constexpr char kCaPath[] = "/etc/ssl/fuzz-root.pem";

// "Fuzz Root", a self-signed EC P-256 root whose key is gone.
constexpr char kRoot[] = R"(-----BEGIN CERTIFICATE-----
MIIBjTCCATOgAwIBAgIUIczb9kuD1g6u2r5ChKzL0g+T3/QwCgYIKoZIzj0EAwIw
FDESMBAGA1UEAwwJRnV6eiBSb290MB4XDTI2MTIxNzE0Mzg1NFoXDTM2MTIxNDE0
Mzg1NFowFDESMBAGA1UEAwwJRnV6eiBSb290MFkwEwYHKoZIzj0CAQYIKoZIzj0D
AQcDQgAEw294THdhfEys5fjMn8X/aA3IikqFw8vfsej+yy7KMwfdiC8oz1vpiWMg
1YGTuBKSyo/7pB0anXgdgV+MmijxvaNjMGEwHQYDVR0OBBYEFP0U4212iKWTFE+t
OjGs8bCjFZWhMB8GA1UdIwQYMBaAFP0U4212iKWTFE+tOjGs8bCjFZWhMA8GA1Ud
EwEB/wQFMAMBAf8wDgYDVR0PAQH/BAQDAgEGMAoGCCqGSM49BAMCA0gAMEUCIQDx
9rcglMrXJrty0ato8ZN2NPAeSilS6+rBL7ahwYdwFQIgD4byYmBiRP5jHyj55DoV
iRwuKOSM/hS+2GOshwETTMA=
-----END CERTIFICATE-----
)";

X509_STORE* Trust() {
  static X509_STORE* const trust = [] {
    testing::MemoryFileSystem fs;
    fs.files[kCaPath] = kRoot;
    Result<check::StorePtr> store =
        check::MakeTrustStore(fs, std::string(kCaPath));
    if (!store) {
      Fail(__FILE__, __LINE__, "trust store", store.error().message());
    }
    return store->release();
  }();
  return trust;
}

bool IsBase64(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
}

// `shown` (a detail or the key kind) is one line and holds no run of
// kLeakRun base64 characters that also stands in `value` or `text`.
void CheckShown(std::string_view shown, std::string_view value,
                std::string_view text) {
  WH_FUZZ_CHECK(shown.find_first_of("\r\n") == std::string_view::npos, shown);
  size_t run = 0;
  for (size_t i = 0; i < shown.size(); ++i) {
    run = IsBase64(shown[i]) ? run + 1 : 0;
    if (run < kLeakRun) continue;
    const std::string_view piece = shown.substr(i + 1 - kLeakRun, kLeakRun);
    WH_FUZZ_CHECK(value.find(piece) == std::string_view::npos &&
                      text.find(piece) == std::string_view::npos,
                  shown);
  }
}

}  // namespace

void FuzzOne(std::string_view input) {
  std::string_view domain;
  std::string_view value = input;
  if (const size_t sep = input.find(";;"); sep != std::string_view::npos) {
    domain = input.substr(0, sep);
    value = input.substr(sep + 2);
  }

  const std::string text = cache_file::Unescape(value);
  WH_FUZZ_CHECK(text.size() <= value.size(), "unescaped text is longer");
  if (value.find('\\') == std::string_view::npos) {
    WH_FUZZ_CHECK(text == value, "a value without escapes changed");
  }

  const check::EntryReport report =
      check::CheckEntry(domain, value, check::CheckOptions{}, Trust(), kNow);
  WH_FUZZ_CHECK(report.domain == domain, "the report names another domain");
  WH_FUZZ_CHECK(report.days_left.has_value() == report.not_after.has_value(),
                "days left without an end of validity, or the other way");
  check::Status worst = check::Status::kOk;
  for (const check::Finding& finding : report.findings) {
    WH_FUZZ_CHECK(finding.status == check::ClassStatus(finding.cls),
                  finding.detail);
    if (finding.status > worst) worst = finding.status;
    CheckShown(finding.detail, value, text);
  }
  WH_FUZZ_CHECK(report.status == worst, "status is not the worst finding's");
  CheckShown(report.key_kind, value, text);
}

}  // namespace wh::fuzz
