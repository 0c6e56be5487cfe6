/*
 * Looks up the printed name and the status of each FindingClass in one table indexed by the enum's
 * value; EntryReport::Add takes a finding's level from there, not from its caller, and keeps the
 * entry's status at the worst level added.
 */
#include "check/report.h"

#include <algorithm>
#include <array>
#include <utility>

namespace wh::check {
namespace {

// A row is found by its position alone. One row too many does not compile, but a missing one would
// leave an empty name with kOk at the end, and swapped rows would mislabel findings.
struct ClassInfo {
  std::string_view name;
  Status status;
};

// In the order of FindingClass.
constexpr std::array<ClassInfo, kFindingClassCount> kClasses = {{
    {"key_missing", Status::kCritical},
    {"key_encrypted", Status::kCritical},
    {"key_unparseable", Status::kCritical},
    {"key_kind_unsupported", Status::kWarning},
    {"cert_missing", Status::kCritical},
    {"cert_unparseable", Status::kCritical},
    {"key_mismatch", Status::kCritical},
    {"expired", Status::kCritical},
    {"expired_off_path", Status::kWarning},
    {"not_yet_valid", Status::kCritical},
    {"expires_critical", Status::kCritical},
    {"expires_warning", Status::kWarning},
    {"chain_order", Status::kWarning},
    {"missing_intermediate", Status::kWarning},
    {"untrusted", Status::kWarning},
    {"duplicate", Status::kWarning},
    {"root_included", Status::kOk},
    {"name_not_covered", Status::kWarning},
    {"not_host_name", Status::kWarning},
    {"weak_rsa_key", Status::kWarning},
    {"weak_signature", Status::kWarning},
    {"no_dns_names", Status::kWarning},
    {"no_server_auth", Status::kWarning},
    {"self_signed", Status::kWarning},
    {"not_in_cache", Status::kWarning},
    {"not_in_panel", Status::kWarning},
    {"cert_differs", Status::kWarning},
    {"cache_stale", Status::kWarning},
    {"malformed_line", Status::kWarning},
}};

}  // namespace

std::string_view StatusName(Status status) {
  // Without a default label a compiler can warn when a new Status has no case here.
  switch (status) {
    case Status::kOk:
      return "OK";
    case Status::kWarning:
      return "WARNING";
    case Status::kCritical:
      return "CRITICAL";
    case Status::kUnknown:
      break;
  }
  return "UNKNOWN";
}

std::string_view ClassName(FindingClass cls) {
  return kClasses[static_cast<size_t>(cls)].name;
}

Status ClassStatus(FindingClass cls) {
  return kClasses[static_cast<size_t>(cls)].status;
}

void EntryReport::Add(FindingClass cls, std::string detail) {
  const Status level = ClassStatus(cls);
  findings.push_back(Finding{cls, level, std::move(detail)});
  // Relies on larger Status values being worse: a kDuplicate (WARNING) added after a kExpired
  // (CRITICAL) leaves kCritical, and a kRootIncluded raises nothing.
  status = std::max(status, level);
}

bool EntryReport::Has(FindingClass cls) const {
  return std::any_of(findings.begin(), findings.end(),
                     [cls](const Finding& f) { return f.cls == cls; });
}

}  // namespace wh::check
