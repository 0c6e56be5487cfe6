// The check role (wardenhall-ssl-check) on fake hosts: a cache with an entry
// for every finding class a cache entry can have, checked in each output
// mode (the table, the monitoring-plugin output, JSON, the Prometheus
// textfile with and without per-domain series); the comparison with the
// sources of each panel kind, on a cache the service built and the test then
// tampered with; and a cache that is not there, in every mode. Every run
// leaves the cache's directory as it was and shows no key text
// (check_host.h).
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <nlohmann/json.hpp>

#include "check_host.h"
#include "fake_host.h"

namespace wh::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Every finding class with its status, in the order the check reports them:
// the role's documented table, stated here on its own.
struct ClassInfo {
  const char* name;
  const char* status;
};
constexpr ClassInfo kClasses[] = {
    {"key_missing", "CRITICAL"},
    {"key_encrypted", "CRITICAL"},
    {"key_unparseable", "CRITICAL"},
    {"key_kind_unsupported", "WARNING"},
    {"cert_missing", "CRITICAL"},
    {"cert_unparseable", "CRITICAL"},
    {"key_mismatch", "CRITICAL"},
    {"expired", "CRITICAL"},
    {"expired_off_path", "WARNING"},
    {"not_yet_valid", "CRITICAL"},
    {"expires_critical", "CRITICAL"},
    {"expires_warning", "WARNING"},
    {"chain_order", "WARNING"},
    {"missing_intermediate", "WARNING"},
    {"untrusted", "WARNING"},
    {"duplicate", "WARNING"},
    {"root_included", "OK"},
    {"name_not_covered", "WARNING"},
    {"not_host_name", "WARNING"},
    {"weak_rsa_key", "WARNING"},
    {"weak_signature", "WARNING"},
    {"no_dns_names", "WARNING"},
    {"no_server_auth", "WARNING"},
    {"self_signed", "WARNING"},
    // Only with --sources.
    {"not_in_cache", "WARNING"},
    {"not_in_panel", "WARNING"},
    {"cert_differs", "WARNING"},
    {"cache_stale", "WARNING"},
    // Of the cache file: lines that are no entry.
    {"malformed_line", "WARNING"},
};
constexpr size_t kClassCount = std::size(kClasses);
// The classes a cache entry has without --sources come first.
constexpr size_t kEntryClassCount = 24;

// The index of `name` in kClasses, or kClassCount.
size_t ClassIndex(std::string_view name) {
  for (size_t i = 0; i < kClassCount; ++i) {
    if (name == kClasses[i].name) return i;
  }
  return kClassCount;
}

// The exit status and the Prometheus value of a status.
int StatusNumber(std::string_view status) {
  if (status == "OK") return 0;
  if (status == "WARNING") return 1;
  if (status == "CRITICAL") return 2;
  return 3;
}

// `classes` in the order of kClasses, for comparing sets of them.
std::vector<std::string> InClassOrder(std::vector<std::string> classes) {
  std::stable_sort(classes.begin(), classes.end(),
                   [](const std::string& a, const std::string& b) {
                     return ClassIndex(a) < ClassIndex(b);
                   });
  return classes;
}

std::vector<std::string> SplitList(std::string_view text) {
  std::vector<std::string> items;
  for (size_t comma; (comma = text.find(", ")) != text.npos;) {
    items.emplace_back(text.substr(0, comma));
    text.remove_prefix(comma + 2);
  }
  items.emplace_back(text);
  return items;
}

// What a run should report of one entry.
struct Want {
  std::string domain;
  std::vector<std::string> classes;  // in the order of kClasses
  std::string status;
};

// What a run should report.
struct Audit {
  std::vector<Want> entries;
  std::vector<std::string> run_classes;  // the run's own findings
  std::string status;                    // the run's

  // The entries with a finding of `cls`, and 1 for a run finding.
  size_t ClassCount(std::string_view cls) const {
    size_t count = std::count(run_classes.begin(), run_classes.end(), cls);
    for (const Want& want : entries) {
      count += std::count(want.classes.begin(), want.classes.end(), cls);
    }
    return count;
  }
  size_t StatusCount(std::string_view status) const {
    return std::count_if(
        entries.begin(), entries.end(),
        [status](const Want& w) { return w.status == status; });
  }
};

// The table: a header, a row per entry worst first, a row per run finding,
// and the summary line.
void ExpectTable(const std::string& out, const Audit& audit) {
  static const RE2 kRow(R"((\S+) +(OK|WARNING|CRITICAL) +(-|-?\d+)  (.+))");
  const std::vector<std::string> lines = Lines(out);
  ASSERT_GE(lines.size(), 2u) << out;
  EXPECT_THAT(lines.front(),
              ::testing::MatchesRegex("DOMAIN +STATUS +DAYS  FINDINGS"));
  EXPECT_EQ(lines.back(),
            fmt::format("{}: {} entries: {} critical, {} warning, {} ok",
                        audit.status, audit.entries.size(),
                        audit.StatusCount("CRITICAL"),
                        audit.StatusCount("WARNING"), audit.StatusCount("OK")));
  std::map<std::string, std::pair<std::string, std::string>> rows;
  std::vector<std::string> run_rows;
  int previous = StatusNumber("CRITICAL");
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    std::string domain, status, days, findings;
    if (!RE2::FullMatch(lines[i], kRow, &domain, &status, &days, &findings)) {
      ADD_FAILURE() << "not a row: " << lines[i];
      continue;
    }
    if (domain == "(run)") {
      run_rows.push_back(findings.substr(0, findings.find(':')));
      continue;
    }
    EXPECT_LE(StatusNumber(status), previous)
        << "not worst first: " << lines[i];
    previous = StatusNumber(status);
    EXPECT_TRUE(rows.emplace(domain, std::pair(status, findings)).second)
        << domain << " has two rows";
  }
  EXPECT_EQ(rows.size(), audit.entries.size()) << out;
  for (const Want& want : audit.entries) {
    auto row = rows.find(want.domain);
    if (row == rows.end()) {
      ADD_FAILURE() << want.domain << " has no row:\n" << out;
      continue;
    }
    EXPECT_EQ(row->second.first, want.status) << want.domain;
    EXPECT_EQ(row->second.second,
              want.classes.empty()
                  ? "-"
                  : fmt::format("{}", fmt::join(want.classes, ", ")))
        << want.domain;
  }
  EXPECT_EQ(run_rows, audit.run_classes) << out;
}

// The monitoring-plugin output: the status line, a line per entry that is
// not OK and per run finding, then the performance data after "| ".
void ExpectNagios(const std::string& out, const Audit& audit) {
  static const RE2 kEntry(R"((WARNING|CRITICAL) (\S+): ([a-z_]+(?:, [a-z_]+)*))"
                          R"((?: \(-?\d+ days left\))?)");
  static const RE2 kRun(R"((OK|WARNING|CRITICAL) \(run\): ([a-z_]+)(?:: .+)?)");
  static const RE2 kStatusClass(R"(([a-z_]+) (\d+)(?:, |$))");
  static const RE2 kPerfItem(R"('([^']+)'=(-?[0-9.]+)\S*)");
  const std::vector<std::string> lines = Lines(out);
  ASSERT_FALSE(lines.empty());
  const std::string head =
      audit.status == "OK"
          ? fmt::format("SSL CACHE OK - {} entries", audit.entries.size())
          : fmt::format("SSL CACHE {} - {} of {} entries: ", audit.status,
                        audit.entries.size() - audit.StatusCount("OK"),
                        audit.entries.size());
  EXPECT_THAT(lines[0], StartsWith(head));
  // The classes it has room for, each with its count; notes left out.
  if (audit.status != "OK" && lines[0].rfind(head, 0) == 0) {
    re2::StringPiece named(lines[0]);
    named.remove_prefix(head.size());
    std::string cls;
    size_t count = 0;
    while (RE2::Consume(&named, kStatusClass, &cls, &count)) {
      const size_t at = ClassIndex(cls);
      EXPECT_TRUE(at < kClassCount && kClasses[at].status != std::string("OK"))
          << cls << " in " << lines[0];
      EXPECT_EQ(count, audit.ClassCount(cls)) << cls;
    }
    EXPECT_TRUE(named.empty() || named == "...") << lines[0];
  }
  EXPECT_LE(lines[0].size(), 80u) << lines[0];

  std::map<std::string, std::pair<std::string, std::vector<std::string>>> shown;
  std::vector<std::string> run;
  size_t i = 1;
  for (; i < lines.size() && lines[i].rfind("| ", 0) != 0; ++i) {
    std::string status, domain, classes;
    if (RE2::FullMatch(lines[i], kRun, &status, &classes)) {
      const size_t at = ClassIndex(classes);
      EXPECT_LT(at, kClassCount) << lines[i];
      if (at < kClassCount) {
        EXPECT_EQ(status, kClasses[at].status) << lines[i];
      }
      run.push_back(classes);
    } else if (RE2::FullMatch(lines[i], kEntry, &status, &domain, &classes)) {
      shown[domain] = {status, InClassOrder(SplitList(classes))};
    } else {
      ADD_FAILURE() << "not an entry line: " << lines[i];
    }
  }
  for (const Want& want : audit.entries) {
    auto line = shown.find(want.domain);
    if (want.status == "OK") {
      EXPECT_TRUE(line == shown.end()) << want.domain << " is OK";
      continue;
    }
    if (line == shown.end()) {
      ADD_FAILURE() << want.domain << " has no line:\n" << out;
      continue;
    }
    EXPECT_EQ(line->second.first, want.status) << want.domain;
    EXPECT_EQ(line->second.second, want.classes) << want.domain;
    shown.erase(line);
  }
  EXPECT_THAT(shown, IsEmpty()) << "lines of no entry";
  EXPECT_EQ(run, audit.run_classes);

  ASSERT_LT(i, lines.size()) << "no performance data:\n" << out;
  std::string perf;
  for (; i < lines.size(); ++i) perf += lines[i] + " ";
  std::map<std::string, double> values;
  re2::StringPiece rest(perf);
  std::string label;
  double value = 0;
  while (RE2::FindAndConsume(&rest, kPerfItem, &label, &value)) {
    EXPECT_TRUE(values.emplace(label, value).second) << label << " twice";
  }
  const std::map<std::string, size_t> counts = {
      {"entries", audit.entries.size()},
      {"ok", audit.StatusCount("OK")},
      {"warning", audit.StatusCount("WARNING")},
      {"critical", audit.StatusCount("CRITICAL")}};
  for (const auto& [name, count] : counts) {
    EXPECT_EQ(values[name], count) << name << " in " << perf;
  }
  for (const ClassInfo& cls : kClasses) {
    EXPECT_EQ(values[cls.name], audit.ClassCount(cls.name))
        << cls.name << " in " << perf;
  }
}

// The JSON document, parsed: its entries, the run's findings and the
// summary.
void ExpectJson(const std::string& out, const Audit& audit) {
  const nlohmann::json doc = nlohmann::json::parse(out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << "not JSON:\n" << out;
  ASSERT_TRUE(doc.is_object() && doc.contains("entries") &&
              doc["entries"].is_array() && doc.contains("run_findings") &&
              doc["run_findings"].is_array() && doc.contains("summary") &&
              doc["summary"].is_object())
      << out;
  // A finding object's class, after checking its status and detail.
  auto finding_class = [](const nlohmann::json& finding) -> std::string {
    if (!finding.is_object() ||
        !finding.value("class", nlohmann::json()).is_string()) {
      ADD_FAILURE() << "not a finding: " << finding.dump();
      return "";
    }
    const std::string cls = finding["class"].get<std::string>();
    const size_t at = ClassIndex(cls);
    EXPECT_LT(at, kClassCount) << cls;
    if (at < kClassCount) {
      EXPECT_EQ(finding.value("status", ""), kClasses[at].status) << cls;
    }
    EXPECT_NE(finding.value("detail", ""), "") << cls;
    return cls;
  };

  std::map<std::string, const nlohmann::json*> entries;
  for (const nlohmann::json& entry : doc["entries"]) {
    ASSERT_TRUE(entry.is_object() &&
                entry.value("domain", nlohmann::json()).is_string())
        << entry.dump();
    const std::string domain = entry["domain"].get<std::string>();
    EXPECT_TRUE(entries.emplace(domain, &entry).second) << domain << " twice";
  }
  EXPECT_EQ(entries.size(), audit.entries.size());
  for (const Want& want : audit.entries) {
    auto it = entries.find(want.domain);
    if (it == entries.end()) {
      ADD_FAILURE() << want.domain << " is not in the document";
      continue;
    }
    const nlohmann::json& entry = *it->second;
    EXPECT_EQ(entry.value("status", ""), want.status) << want.domain;
    std::vector<std::string> classes;
    if (entry.contains("findings") && entry["findings"].is_array()) {
      for (const nlohmann::json& finding : entry["findings"]) {
        classes.push_back(finding_class(finding));
      }
    } else {
      ADD_FAILURE() << want.domain << " has no findings array";
    }
    EXPECT_EQ(InClassOrder(classes), want.classes) << want.domain;
  }
  std::vector<std::string> run;
  for (const nlohmann::json& finding : doc["run_findings"]) {
    run.push_back(finding_class(finding));
  }
  EXPECT_EQ(run, audit.run_classes);

  const nlohmann::json& summary = doc["summary"];
  // A count of the document; -1 when it is missing or no number.
  auto count = [](const nlohmann::json& object, const char* name) {
    const nlohmann::json value = object.value(name, nlohmann::json());
    return value.is_number_unsigned() ? value.get<int64_t>() : int64_t{-1};
  };
  auto want = [](size_t n) { return static_cast<int64_t>(n); };
  EXPECT_EQ(summary.value("status", ""), audit.status);
  EXPECT_EQ(count(summary, "entries"), want(audit.entries.size()));
  EXPECT_EQ(count(summary, "ok"), want(audit.StatusCount("OK")));
  EXPECT_EQ(count(summary, "warning"), want(audit.StatusCount("WARNING")));
  EXPECT_EQ(count(summary, "critical"), want(audit.StatusCount("CRITICAL")));
  EXPECT_TRUE(summary.value("error", nlohmann::json(0)).is_null());
  ASSERT_TRUE(summary.contains("classes") && summary["classes"].is_object());
  EXPECT_EQ(summary["classes"].size(), kClassCount);
  for (const ClassInfo& cls : kClasses) {
    EXPECT_EQ(count(summary["classes"], cls.name),
              want(audit.ClassCount(cls.name)))
        << cls.name;
  }
}

// The samples of a Prometheus textfile, "name{labels}" -> value, after
// checking every line against the text exposition format: "# HELP" and
// "# TYPE" lines, each family typed once and before its samples, a
// family's samples together, no series twice, a line feed at the end.
std::map<std::string, double> TextfileSamples(const std::string& text) {
  static const RE2 kComment(R"(# (HELP|TYPE) ([a-zA-Z_:][a-zA-Z0-9_:]*) (.*))");
  static const RE2 kSample(
      R"(([a-zA-Z_:][a-zA-Z0-9_:]*))"
      R"((\{[a-zA-Z_][a-zA-Z0-9_]*="(?:[^"\\]|\\[\\"n])*")"
      R"((?:,[a-zA-Z_][a-zA-Z0-9_]*="(?:[^"\\]|\\[\\"n])*")*\})?)"
      R"( ([-+]?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:[eE][-+]?[0-9]+)?|NaN|[-+]Inf))"
      R"((?: -?[0-9]+)?)");
  EXPECT_TRUE(!text.empty() && text.back() == '\n')
      << "no line feed at the end";
  std::map<std::string, double> samples;
  std::map<std::string, int> helped, typed;
  std::vector<std::string> families;  // in the order their samples came
  for (const std::string& line : Lines(text)) {
    std::string kind, name, rest, labels, value;
    if (RE2::FullMatch(line, kComment, &kind, &name, &rest)) {
      if (kind == "TYPE") {
        EXPECT_EQ(rest, "gauge") << line;
        EXPECT_EQ(++typed[name], 1) << name << " typed twice";
        EXPECT_EQ(std::count(families.begin(), families.end(), name), 0)
            << name << " typed after its samples";
      } else {
        EXPECT_EQ(++helped[name], 1) << name << " with two help lines";
      }
      continue;
    }
    if (!RE2::FullMatch(line, kSample, &name, &labels, &value)) {
      ADD_FAILURE() << "not a line of the text format: " << line;
      continue;
    }
    EXPECT_EQ(typed.count(name), 1u) << name << " has no type";
    if (families.empty() || families.back() != name) {
      EXPECT_EQ(std::count(families.begin(), families.end(), name), 0)
          << name << "'s samples are not together";
      families.push_back(name);
    }
    EXPECT_TRUE(samples.emplace(name + labels, std::stod(value)).second)
        << name + labels << " twice";
  }
  return samples;
}

constexpr char kMetric[] = "wardenhall_ssl_check_";

// The textfile of a run that checked the cache.
void ExpectTextfile(const std::string& text, const Audit& audit,
                    bool per_domain) {
  std::map<std::string, double> samples = TextfileSamples(text);
  const std::string m = kMetric;
  auto sample = [&samples](const std::string& series) -> std::optional<double> {
    auto it = samples.find(series);
    if (it == samples.end()) return std::nullopt;
    return it->second;
  };
  EXPECT_EQ(sample(m + "status"), StatusNumber(audit.status));
  const std::pair<const char*, const char*> statuses[] = {
      {"ok", "OK"}, {"warning", "WARNING"}, {"critical", "CRITICAL"}};
  for (const auto& [label, status] : statuses) {
    EXPECT_EQ(sample(fmt::format("{}entries{{status=\"{}\"}}", m, label)),
              audit.StatusCount(status))
        << label;
  }
  for (const ClassInfo& cls : kClasses) {
    EXPECT_EQ(sample(fmt::format("{}findings{{class=\"{}\"}}", m, cls.name)),
              audit.ClassCount(cls.name))
        << cls.name;
  }
  EXPECT_GE(sample(m + "last_run_timestamp_seconds").value_or(0), Ca().now);
  EXPECT_GE(sample(m + "duration_seconds").value_or(-1), 0);

  size_t domain_series = 0;
  for (const auto& [series, value] : samples) {
    if (series.rfind(m + "domain_status{", 0) == 0) ++domain_series;
    if (!per_domain) {
      EXPECT_NE(series.rfind(m + "domain_", 0), 0u) << series;
    }
  }
  if (!per_domain) return;
  EXPECT_EQ(domain_series, audit.entries.size());
  for (const Want& want : audit.entries) {
    EXPECT_EQ(
        sample(fmt::format("{}domain_status{{domain=\"{}\"}}", m, want.domain)),
        StatusNumber(want.status))
        << want.domain;
  }
}

// The cache with an entry for each class of kClasses[0, kEntryClassCount),
// and an entry without findings, made once.
struct ClassCache {
  std::string text;
  Audit audit;
};

const ClassCache& TheClassCache() {
  static const ClassCache* cache = [] {
    const time_t now = Ca().now;
    PkeyPtr ec = MakeKey(KeyKind::kEcP256);
    PkeyPtr other = MakeKey(KeyKind::kEcP256);
    PkeyPtr ed448 = MakeKey(KeyKind::kEd448);
    PkeyPtr rsa1024 = MakeKey(KeyKind::kRsa1024);
    const std::string key = KeyText(ec.get());
    const std::string inter = CertPem(Ca().inter.get());
    const std::string root = CertPem(Ca().root.get());
    // The leaf of LeafSpec(domain) with `change` made, of the EC key.
    auto leaf = [&](const std::string& domain,
                    const std::function<void(CertSpec&)>& change = {}) {
      CertSpec spec = LeafSpec(domain);
      if (change) change(spec);
      return LeafPem(spec, ec.get());
    };
    auto valid = [now](time_t from, time_t until) {
      return [=](CertSpec& spec) {
        spec.not_before = now + from;
        spec.not_after = now + until;
      };
    };
    // An intermediate of the same name and key as the one in use, expired:
    // what a renewal may leave behind.
    CertSpec old_spec{.common_name = "Wardenhall Test Intermediate",
                      .not_before = now - 1000 * kDay,
                      .not_after = now - 10 * kDay,
                      .ca = true};
    X509Ptr old_inter = MakeCert(old_spec, Ca().inter_key.get(),
                                 Ca().root.get(), Ca().root_key.get());
    // A root the trust store does not hold, and its leaf.
    PkeyPtr other_root_key = MakeKey(KeyKind::kEcP256);
    CertSpec other_root_spec = old_spec;
    other_root_spec.common_name = "Other Root";
    other_root_spec.not_after = now + 3000 * kDay;
    X509Ptr other_root = MakeCert(other_root_spec, other_root_key.get(),
                                  nullptr, other_root_key.get());
    X509Ptr untrusted_leaf = MakeCert(LeafSpec("untrusted.example"), ec.get(),
                                      other_root.get(), other_root_key.get());
    X509Ptr self_signed =
        MakeCert(LeafSpec("self-signed.example"), ec.get(), nullptr, ec.get());
    const std::string bad_key =
        "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n";
    const std::string bad_cert =
        "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";

    struct Case {
      std::string domain;
      std::string text;
      std::vector<std::string> classes;
      const char* status;
    };
    const std::vector<Case> cases = {
        {"ok.example", key + leaf("ok.example") + inter, {}, "OK"},
        {"key-missing.example",
         leaf("key-missing.example") + inter,
         {"key_missing"},
         "CRITICAL"},
        {"key-encrypted.example",
         KeyText(ec.get(), KeyForm::kEncryptedPkcs8) +
             leaf("key-encrypted.example") + inter,
         {"key_encrypted"},
         "CRITICAL"},
        {"key-unparseable.example",
         bad_key + leaf("key-unparseable.example") + inter,
         {"key_unparseable"},
         "CRITICAL"},
        {"key-kind-unsupported.example",
         KeyText(ed448.get()) +
             LeafPem(LeafSpec("key-kind-unsupported.example"), ed448.get()) +
             inter,
         {"key_kind_unsupported"},
         "WARNING"},
        {"cert-missing.example", key, {"cert_missing"}, "CRITICAL"},
        {"cert-unparseable.example",
         key + bad_cert,
         {"cert_unparseable"},
         "CRITICAL"},
        {"key-mismatch.example",
         KeyText(other.get()) + leaf("key-mismatch.example") + inter,
         {"key_mismatch"},
         "CRITICAL"},
        {"expired.example",
         key + leaf("expired.example", valid(-90 * kDay, -kDay - kDay / 2)) +
             inter,
         {"expired"},
         "CRITICAL"},
        {"expired-off-path.example",
         key + leaf("expired-off-path.example") + inter + root +
             CertPem(old_inter.get()),
         {"expired_off_path", "root_included"},
         "WARNING"},
        {"not-yet-valid.example",
         key +
             leaf("not-yet-valid.example", valid(kDay, 91 * kDay + kDay / 2)) +
             inter,
         {"not_yet_valid"},
         "CRITICAL"},
        {"expires-critical.example",
         key +
             leaf("expires-critical.example",
                  valid(-85 * kDay + kDay / 2, 5 * kDay + kDay / 2)) +
             inter,
         {"expires_critical"},
         "CRITICAL"},
        {"expires-warning.example",
         key +
             leaf("expires-warning.example",
                  valid(-75 * kDay + kDay / 2, 15 * kDay + kDay / 2)) +
             inter,
         {"expires_warning"},
         "WARNING"},
        {"chain-order.example",
         key + leaf("chain-order.example") + root + inter,
         {"chain_order", "root_included"},
         "WARNING"},
        {"missing-intermediate.example",
         key + leaf("missing-intermediate.example"),
         {"missing_intermediate"},
         "WARNING"},
        {"untrusted.example",
         key + CertPem(untrusted_leaf.get()) + CertPem(other_root.get()),
         {"untrusted", "root_included"},
         "WARNING"},
        {"duplicate.example",
         key + leaf("duplicate.example") + inter + inter,
         {"duplicate"},
         "WARNING"},
        {"root-included.example",
         key + leaf("root-included.example") + inter + root,
         {"root_included"},
         "OK"},
        {"name-not-covered.example",
         key + leaf("www.example.org") + inter,
         {"name_not_covered"},
         "WARNING"},
        // Letters, digits and hyphens only make a host name.
        {"not_host_name.example",
         key + leaf("not-host-name.example") + inter,
         {"not_host_name"},
         "WARNING"},
        {"weak-rsa-key.example",
         KeyText(rsa1024.get()) +
             LeafPem(LeafSpec("weak-rsa-key.example"), rsa1024.get()) + inter,
         {"weak_rsa_key"},
         "WARNING"},
        {"weak-signature.example",
         key +
             leaf("weak-signature.example",
                  [](CertSpec& spec) { spec.digest = EVP_sha1(); }) +
             inter,
         {"weak_signature"},
         "WARNING"},
        {"no-dns-names.example",
         key +
             leaf("no-dns-names.example",
                  [](CertSpec& spec) { spec.dns_names.clear(); }) +
             inter,
         {"no_dns_names"},
         "WARNING"},
        {"no-server-auth.example",
         key +
             leaf("no-server-auth.example",
                  [](CertSpec& spec) {
                    spec.extended_key_usage = "clientAuth";
                  }) +
             inter,
         {"no_server_auth"},
         "WARNING"},
        {"self-signed.example",
         key + CertPem(self_signed.get()),
         {"self_signed"},
         "WARNING"},
    };

    auto* made = new ClassCache;
    made->audit.status = "CRITICAL";
    for (const Case& c : cases) {
      made->text += CacheLine(c.domain, c.text);
      made->audit.entries.push_back(
          Want{c.domain, InClassOrder(c.classes), c.status});
    }
    for (size_t i = 0; i < kEntryClassCount; ++i) {
      EXPECT_GT(made->audit.ClassCount(kClasses[i].name), 0u)
          << "no entry has " << kClasses[i].name;
    }
    return made;
  }();
  return *cache;
}

// A cache with an entry for every class an entry can have.
class CheckTest : public CheckHost {
 protected:
  void SetUp() override {
    CheckHost::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    WriteCache(TheClassCache().text);
  }

  static const Audit& audit() { return TheClassCache().audit; }
};

TEST_F(CheckTest, TheTableShowsEveryClassWithItsStatus) {
  RunResult r = RunCheck({});
  EXPECT_EQ(r.exit_status, StatusNumber("CRITICAL")) << r.err;
  EXPECT_EQ(r.err, "");
  ExpectTable(r.out, audit());
}

TEST_F(CheckTest, ThePluginOutputShowsEveryClassWithItsStatus) {
  RunResult r = RunCheck({"--nagios"});
  EXPECT_EQ(r.exit_status, StatusNumber("CRITICAL")) << r.err;
  EXPECT_EQ(r.err, "");
  ExpectNagios(r.out, audit());
}

TEST_F(CheckTest, TheJsonDocumentShowsEveryClassWithItsStatus) {
  RunResult r = RunCheck({"--json"});
  EXPECT_EQ(r.exit_status, StatusNumber("CRITICAL")) << r.err;
  EXPECT_EQ(r.err, "");
  ExpectJson(r.out, audit());
}

TEST_F(CheckTest, TheTextfileCountsEveryClassWithAndWithoutDomains) {
  for (bool per_domain : {false, true}) {
    SCOPED_TRACE(per_domain ? "per domain" : "totals");
    std::vector<std::string> args = {"--prometheus", kTextfile};
    if (per_domain) args.push_back("--per-domain");
    RunResult r = RunCheck(args);
    EXPECT_EQ(r.exit_status, StatusNumber("CRITICAL")) << r.err;
    EXPECT_EQ(r.err, "");
    ExpectTable(r.out, audit());  // the textfile comes besides
    Result<std::string> textfile = ReadFile(kTextfile);
    ASSERT_TRUE(textfile.has_value()) << textfile.error().message();
    ExpectNoKeyText(*textfile, "the textfile");
    ExpectTextfile(*textfile, audit(), per_domain);
    EXPECT_EQ(Stat(kTextfile)->mode, S_IFREG | 0644);
    EXPECT_THAT(TextfileDirLeftovers(), IsEmpty());
  }
}

TEST_F(CheckTest, AMissingCacheIsUnknownInEveryMode) {
  RemoveFile(kCache);
  const std::string why = std::string("can't read the SSL cache ") + kCache;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::function<void(const RunResult&)> expect;
  };
  const Case cases[] = {
      {"table",
       {},
       [&](const RunResult& r) {
         EXPECT_EQ(r.out, "");
         EXPECT_THAT(Lines(r.err),
                     ElementsAre(StartsWith("UNKNOWN: " + why + ": ")));
       }},
      {"plugin",
       {"--nagios"},
       [&](const RunResult& r) {
         EXPECT_THAT(
             Lines(r.out),
             ElementsAre(StartsWith("SSL CACHE UNKNOWN - " + why + ": ")));
       }},
      {"JSON",
       {"--json"},
       [&](const RunResult& r) {
         const nlohmann::json doc =
             nlohmann::json::parse(r.out, nullptr, false);
         ASSERT_FALSE(doc.is_discarded()) << "not JSON:\n" << r.out;
         EXPECT_EQ(doc.value("entries", nlohmann::json()),
                   nlohmann::json::array());
         ASSERT_TRUE(doc.contains("summary") && doc["summary"].is_object())
             << r.out;
         EXPECT_EQ(doc["summary"].value("status", ""), "UNKNOWN");
         EXPECT_THAT(doc["summary"].value("error", ""), StartsWith(why + ": "));
       }},
      {"textfile",
       {"--prometheus", kTextfile},
       [&](const RunResult& r) {
         EXPECT_THAT(Lines(r.err),
                     ElementsAre(StartsWith("UNKNOWN: " + why + ": ")));
         Result<std::string> textfile = ReadFile(kTextfile);
         ASSERT_TRUE(textfile.has_value()) << textfile.error().message();
         std::map<std::string, double> samples = TextfileSamples(*textfile);
         EXPECT_EQ(samples[std::string(kMetric) + "status"], 3);
         EXPECT_EQ(
             samples.count(std::string(kMetric) + "last_run_timestamp_seconds"),
             1u);
         EXPECT_EQ(samples.count(std::string(kMetric) + "duration_seconds"),
                   1u);
         EXPECT_EQ(samples.size(), 3u) << *textfile;
         EXPECT_THAT(TextfileDirLeftovers(), IsEmpty());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = RunCheck(c.args);
    EXPECT_EQ(r.exit_status, StatusNumber("UNKNOWN")) << r.err;
    c.expect(r);
  }
}

// The comparison with the panel's sources on each panel kind: the service
// builds the cache from the panel's files and the check finds the two in
// step; then one domain's line is dropped from the cache and a line the
// panel does not list is added (as another program could have), the panel
// renews one domain's certificate, and its sources change an hour after the
// cache was written without the service catching up. The check then tells
// each of these apart, in every output mode.
class CheckSourcesTest : public CheckHost {
 protected:
  // The hosted domains: one left alone, one whose certificate the panel
  // renews, one whose line leaves the cache.
  static constexpr const char* kHosted[] = {"keep.example", "swap.example",
                                            "gone.example"};

  // How the test reaches a panel's files.
  struct PanelFiles {
    // Writes the panel's files of a hosted domain: its key, its
    // certificate and the intermediate.
    std::function<void(const std::string& domain, const std::string& key,
                       const std::string& cert)>
        write;
    // The panel's own entry's domain.
    std::string own_domain;
    // The file or directory whose time the panel takes as its sources'
    // time; the others are older.
    std::string source;
  };

  void CompareWithSources(const PanelFiles& panel) {
    std::map<std::string, PkeyPtr> keys;
    for (const char* domain : kHosted) {
      keys[domain] = MakeKey(KeyKind::kEcP256);
      panel.write(domain, KeyText(keys[domain].get()),
                  LeafPem(LeafSpec(domain), keys[domain].get()));
    }
    SetMTime(panel.source, kCacheMTime, 0);
    RunResult service = Run({bin_, "--once"});
    ASSERT_EQ(service.exit_status, 0) << service.err;
    Result<std::string> built = ReadFile(kCache);
    ASSERT_TRUE(built.has_value()) << service.err;
    ASSERT_EQ(Lines(*built).size(), 4u) << service.err;
    const Result<FileStat> built_stat = Stat(kCache);
    ASSERT_TRUE(built_stat.has_value());
    ASSERT_EQ(built_stat->mtime_ns, kCacheMTime * 1000000000);

    Audit fresh{{}, {}, "OK"};
    for (const char* domain : kHosted)
      fresh.entries.push_back({domain, {}, "OK"});
    fresh.entries.push_back({panel.own_domain, {}, "OK"});
    RunResult r = RunCheck({"--sources"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    ExpectTable(r.out, fresh);

    std::string tampered;
    for (const std::string& line : Lines(*built)) {
      if (line.rfind("gone.example;;", 0) != 0) tampered += line + "\n";
    }
    PkeyPtr extra = MakeKey(KeyKind::kEcP256);
    tampered += CacheLine("extra.example", Entry("extra.example", extra.get()));
    WriteCache(tampered);
    panel.write("swap.example", KeyText(keys["swap.example"].get()),
                LeafPem(LeafSpec("swap.example"), keys["swap.example"].get()));
    SetMTime(panel.source, kCacheMTime + 3600, 0);

    const Audit audit{{{"keep.example", {}, "OK"},
                       {"swap.example", {"cert_differs"}, "WARNING"},
                       {"gone.example", {"not_in_cache"}, "WARNING"},
                       {"extra.example", {"not_in_panel"}, "WARNING"},
                       {panel.own_domain, {}, "OK"}},
                      {"cache_stale"},
                      "WARNING"};
    r = RunCheck({"--sources"});
    EXPECT_EQ(r.exit_status, StatusNumber("WARNING")) << r.err;
    ExpectTable(r.out, audit);
    EXPECT_THAT(r.out, ::testing::HasSubstr(
                           "cache_stale: the panel's sources changed 60 "
                           "minutes after the cache was written"));
    r = RunCheck({"--sources", "--nagios"});
    EXPECT_EQ(r.exit_status, StatusNumber("WARNING")) << r.err;
    ExpectNagios(r.out, audit);
    r = RunCheck({"--sources", "--json"});
    EXPECT_EQ(r.exit_status, StatusNumber("WARNING")) << r.err;
    ExpectJson(r.out, audit);
    r = RunCheck({"--sources", "--prometheus", kTextfile, "--per-domain"});
    EXPECT_EQ(r.exit_status, StatusNumber("WARNING")) << r.err;
    Result<std::string> textfile = ReadFile(kTextfile);
    ASSERT_TRUE(textfile.has_value()) << textfile.error().message();
    ExpectNoKeyText(*textfile, "the textfile");
    ExpectTextfile(*textfile, audit, /*per_domain=*/true);
  }
};

TEST_F(CheckSourcesTest, CPanel) {
  Version("110.0 (build 12)");
  PkeyPtr own = MakeKey(KeyKind::kEcP256);
  WriteFile("/var/cpanel/ssl/cpanel/mycpanel.pem",
            Entry("host.example", own.get()));
  SetMTime("/var/cpanel/ssl/cpanel/mycpanel.pem", kCacheMTime - 1000, 0);
  WriteFile("/var/cpanel/ssl/apache_tls/.index.sqlite", "index");
  CompareWithSources(
      {[this](const std::string& domain, const std::string& key,
              const std::string& cert) {
         Record("alice", domain + "_SSL.cache",
                R"({"servername":")" + domain + R"(","ssl":1})");
         WriteFile("/var/cpanel/ssl/apache_tls/" + domain + "/combined",
                   key + cert + CertPem(Ca().inter.get()));
       },
       "host.example", "/var/cpanel/ssl/apache_tls/.index.sqlite"});
}

TEST_F(CheckSourcesTest, PleskWithNginx) {
  WriteFile("/usr/sbin/plesk",
            "#!/bin/sh\n[ \"$*\" = \"sbin nginxmng -s\" ] || exit 2\n"
            "echo Enabled\n",
            0755);
  WriteFile("/etc/nginx/plesk.conf.d/server.conf", "");
  PkeyPtr own = MakeKey(KeyKind::kEcP256);
  WriteFile("/usr/local/psa/admin/conf/httpsd.pem",
            Entry("host.example", own.get()));
  SetMTime("/usr/local/psa/admin/conf/httpsd.pem", kCacheMTime - 1000, 0);
  CompareWithSources(
      {[this](const std::string& domain, const std::string& key,
              const std::string& cert) {
         const std::string file = "/opt/psa/var/certificates/scf-" + domain;
         WriteFile(file, key + cert + CertPem(Ca().inter.get()), 0600);
         WriteFile("/etc/nginx/plesk.conf.d/vhosts/" + domain + ".conf",
                   fmt::format("server {{\n"
                               "\tlisten 203.0.113.10:443 ssl;\n"
                               "\tserver_name {0};\n"
                               "\tssl_certificate \"{1}\";\n"
                               "\tssl_certificate_key \"{1}\";\n"
                               "}}\n",
                               domain, file));
       },
       "host.example", "/etc/nginx/plesk.conf.d/vhosts"});
}

TEST_F(CheckSourcesTest, DirectAdminWithApache) {
  const std::string users = "/usr/local/directadmin/data/users";
  const std::string conf = "/usr/local/directadmin/conf";
  WriteFile("/usr/local/directadmin/custombuild/options.conf",
            "webserver=apache\n");
  std::string vhosts;
  for (const char* domain : kHosted) {
    vhosts += fmt::format(
        "<VirtualHost 203.0.113.20:443>\n"
        "\tSSLEngine on\n"
        "\tSSLCertificateFile {0}/alice/domains/{1}.cert.combined\n"
        "\tSSLCertificateKeyFile {0}/alice/domains/{1}.key\n"
        "\tServerName www.{1}\n"
        "</VirtualHost>\n",
        users, domain);
  }
  WriteFile(users + "/alice/httpd.conf", vhosts);
  PkeyPtr own = MakeKey(KeyKind::kEcP256);
  WriteFile(conf + "/directadmin.conf",
            fmt::format("cacert={0}/cacert.pem\ncakey={0}/cakey.pem\n"
                        "carootcert={0}/carootcert.pem\nssl=1\n",
                        conf));
  WriteFile(conf + "/cakey.pem", KeyText(own.get()), 0600);
  WriteFile(conf + "/cacert.pem",
            LeafPem(LeafSpec("server.example"), own.get()));
  WriteFile(conf + "/carootcert.pem", CertPem(Ca().inter.get()));
  for (const char* file : {"/cakey.pem", "/cacert.pem", "/carootcert.pem"}) {
    SetMTime(conf + file, kCacheMTime - 1000, 0);
  }
  CompareWithSources(
      {[&](const std::string& domain, const std::string& key,
           const std::string& cert) {
         const std::string base = users + "/alice/domains/" + domain;
         WriteFile(base + ".key", key, 0600);
         WriteFile(base + ".cert.combined", cert + CertPem(Ca().inter.get()));
       },
       "server.example", users + "/alice/httpd.conf"});
}

}  // namespace
}  // namespace wh::testing
