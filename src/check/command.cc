#include "check/command.h"

#include <charconv>
#include <ctime>
#include <memory>
#include <optional>
#include <ostream>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "cache_file/format.h"
#include "check/check_entry.h"
#include "check/output.h"
#include "check/sources.h"
#include "check/summary.h"
#include "common/line_reader.h"
#include "common/quote.h"
#include "common/shown.h"

namespace wh::check {

const options::Spec<CheckFlags>& CheckFlagsSpec() {
  static const options::Spec<CheckFlags> spec({
      options::Option("Cache", &CheckFlags::cache)
          .Default(cache_file::kSslCachePath)
          .Help("Path to the SSL cache to check"),
      options::Option("Warning", &CheckFlags::warning)
          .Default("20")
          .Help("Warn when a certificate has fewer days left"),
      options::Option("Critical", &CheckFlags::critical)
          .Default("7")
          .Help("Critical when a certificate has fewer days left"),
      options::Option("Ca-File", &CheckFlags::ca_file)
          .Help("Trust store file to use instead of the system's"),
      options::Option("Sources", &CheckFlags::sources)
          .Help("Compare the cache with the panel's current sources"),
      options::Option("Nagios", &CheckFlags::nagios)
          .Help("Output for a monitoring plugin host"),
      options::Option("JSON", &CheckFlags::json).Help("Output in JSON format"),
      options::Option("Prometheus", &CheckFlags::prometheus)
          .Help("Also write a Prometheus textfile to this path"),
      options::Option("Per-Domain", &CheckFlags::per_domain)
          .Help("Add per-domain series to the Prometheus textfile"),
  });
  return spec;
}

namespace {

// The largest cache the role reads, as the maintenance command: 2 GiB.
constexpr uint64_t kMaxCacheBytes = uint64_t{2} << 30;
// Thresholds above this many days are a typing error, not a policy.
constexpr int kMaxThresholdDays = 3650;

// The settings of one run, checked.
struct Settings {
  CheckFlags flags;
  ExpiryThresholds thresholds;
};

Result<int> ParseDays(std::string_view option, const std::string& text) {
  int days = 0;
  auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), days);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
      days < 0 || days > kMaxThresholdDays) {
    return Error::Invalid(
        fmt::format("--{} takes a number of days from 0 to {}, not {}", option,
                    kMaxThresholdDays, Quote(text, QuoteMode::kAscii)));
  }
  return days;
}

Result<Settings> CheckSettings(CheckFlags flags) {
  Settings settings;
  Result<int> warning = ParseDays("warning", flags.warning);
  if (!warning) return warning.error();
  Result<int> critical = ParseDays("critical", flags.critical);
  if (!critical) return critical.error();
  if (*critical > *warning) {
    return Error::Invalid("--critical must not be more days than --warning");
  }
  if (flags.nagios && flags.json) {
    return Error::Invalid("--nagios and --json exclude each other");
  }
  if (flags.per_domain && flags.prometheus.empty()) {
    return Error::Invalid("--per-domain needs --prometheus");
  }
  if (flags.cache.empty()) return Error::Invalid("--cache needs a path");
  settings.thresholds = ExpiryThresholds{*warning, *critical};
  settings.flags = std::move(flags);
  return settings;
}

double SecondsBetween(WallTime from, WallTime to) {
  return static_cast<double>(to.sec - from.sec) +
         static_cast<double>(to.nsec - from.nsec) / 1e9;
}

// One run after its options are checked.
class Run {
 public:
  Run(const CheckContext& context, Settings settings)
      : context_(context),
        settings_(std::move(settings)),
        started_(context.clock->Now()) {
    facts_.thresholds = settings_.thresholds;
    facts_.per_domain = settings_.flags.per_domain;
    facts_.started = static_cast<time_t>(started_.sec);
  }

  int Go() {
    wh::Status checked = CheckCache();
    facts_.duration_seconds = SecondsBetween(started_, context_.clock->Now());
    if (!checked) return Unknown(checked.error().message());
    return Finish();
  }

 private:
  const CheckFlags& flags() const { return settings_.flags; }

  wh::Status CheckCache() {
    const std::optional<std::string> ca_file =
        flags().ca_file.empty() ? std::nullopt
                                : std::optional<std::string>(flags().ca_file);
    Result<StorePtr> trust = MakeTrustStore(*context_.fs, ca_file);
    if (!trust) {
      if (!ca_file) {
        return trust.error().Wrap("can't load the system trust store");
      }
      // A read error names the file itself; the others get its name here.
      const std::string shown = ShownPath(*ca_file);
      const bool named =
          trust.error().message().find(shown) != std::string::npos;
      return trust.error().Wrap(
          named ? std::string("can't load the trust store")
                : fmt::format("can't load the trust store {}", shown));
    }
    trust_ = std::move(*trust);

    if (flags().sources) {
      std::unique_ptr<Panel> panel =
          context_.detect_panel ? context_.detect_panel() : nullptr;
      if (!panel) {
        return Error::NotFound("--sources: no hosting panel found");
      }
      Result<SourceIndex> index = SourceIndex::Load(*panel, *context_.fs);
      if (!index) return index.error();
      sources_.emplace(std::move(*index));
    }

    const std::string& path = flags().cache;
    Result<FileInfo> info = context_.fs->Stat(path);
    Result<std::unique_ptr<File>> file =
        info ? context_.fs->Open(path, kMaxCacheBytes)
             : Result<std::unique_ptr<File>>(info.error());
    if (!file) {
      return file.error().Wrap(
          fmt::format("can't read the SSL cache {}", ShownPath(path)));
    }
    if (flags().json) {
      Print(JsonStart());
      json_started_ = true;
    }

    LineReader lines(**file);
    std::string_view line;
    for (int number = 1;; ++number) {
      Result<bool> more = lines.NextView(&line);
      if (!more) {
        return more.error().Wrap(
            fmt::format("can't read the SSL cache {}", ShownPath(path)));
      }
      if (!*more) break;
      std::optional<cache_file::CacheLine> fields = cache_file::SplitLine(line);
      if (!fields) {
        // The proxy passes over such a line as well.
        *context_.err << fmt::format(
            "line {}: wrong number of fields, skipped\n", number);
        continue;
      }
      EntryReport report = CheckEntry(fields->domain, fields->value,
                                      check_options(), trust_.get(), now());
      if (sources_)
        sources_->CompareEntry(fields->domain, fields->value, &report);
      Take(report);
    }
    if (sources_) {
      for (const EntryReport& report : sources_->Unseen()) Take(report);
      if (std::optional<std::string> stale =
              sources_->Staleness(info->mtime, context_.clock->Now())) {
        summary_.AddRunFinding(FindingClass::kCacheStale, std::move(*stale));
      }
    }
    return OkStatus();
  }

  CheckOptions check_options() const {
    CheckOptions options;
    options.thresholds = settings_.thresholds;
    return options;
  }

  time_t now() const { return static_cast<time_t>(started_.sec); }

  void Take(const EntryReport& report) {
    if (flags().json) Print(JsonEntry(report, summary_.entries() == 0));
    summary_.Add(report);
  }

  int Finish() {
    if (flags().json) {
      Print(JsonEnd(summary_, facts_, std::nullopt));
    } else if (flags().nagios) {
      Print(FormatNagios(summary_, facts_));
    } else {
      WriteTable(summary_, *context_.out);
    }
    if (!flags().prometheus.empty()) {
      wh::Status written = WriteTextfile(*context_.fs, flags().prometheus,
                                         FormatPrometheus(summary_, facts_));
      if (!written) {
        *context_.err << written.error().message() << "\n";
        return kCheckUnknown;
      }
    }
    context_.out->flush();
    return static_cast<int>(summary_.status());
  }

  int Unknown(const std::string& message) {
    if (flags().json) {
      // The entries checked before a read failure stay in the document.
      if (!json_started_) Print(JsonStart());
      Print(JsonEnd(summary_, facts_, message));
    } else if (flags().nagios) {
      Print(FormatNagiosUnknown(message));
    } else {
      *context_.err << "UNKNOWN: " << message << "\n";
    }
    if (!flags().prometheus.empty()) {
      wh::Status written = WriteTextfile(*context_.fs, flags().prometheus,
                                         FormatPrometheusUnknown(facts_));
      if (!written) *context_.err << written.error().message() << "\n";
    }
    context_.out->flush();
    return kCheckUnknown;
  }

  void Print(std::string_view text) {
    context_.out->write(text.data(), static_cast<std::streamsize>(text.size()));
  }

  const CheckContext& context_;
  Settings settings_;
  WallTime started_;
  RunFacts facts_;
  StorePtr trust_;
  std::optional<SourceIndex> sources_;
  RunSummary summary_;
  bool json_started_ = false;
};

}  // namespace

int RunCheck(const CheckContext& context, const std::string& program_path,
             const std::vector<std::string>& args,
             const options::EnvLookup& env) {
  const options::Spec<CheckFlags>& spec = CheckFlagsSpec();
  CheckFlags flags;
  options::Outcome outcome = spec.Parse(program_path, args, env, &flags);
  if (outcome.exit_status) {
    *context.out << outcome.stdout_text;
    *context.err << outcome.stderr_text;
    context.out->flush();
    return *outcome.exit_status == options::kUsageErrorStatus
               ? kCheckUnknown
               : *outcome.exit_status;
  }
  Result<Settings> settings = CheckSettings(std::move(flags));
  if (!settings) {
    *context.err << spec.UsageText(program_path)
                 << "error: " << settings.error().message() << "\n";
    return kCheckUnknown;
  }
  return Run(context, std::move(*settings)).Go();
}

}  // namespace wh::check
