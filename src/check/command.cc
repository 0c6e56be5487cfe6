/*
 * Runs the cache check as a command, from raw arguments to an exit status. RunCheck parses the
 * flags, CheckSettings turns them into checked Settings, and a Run object does the work:
 * CheckCache reads the cache line by line and feeds each report to the summary, then Finish or
 * Unknown writes the output. Entries are printed as they are checked in JSON mode; the other forms
 * are written from the summary at the end. Anything that stops the run as a whole ends as
 * kCheckUnknown, while a bad entry or line is only a finding.
 */
#include "check/command.h"

#include <charconv>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "cache_file/format.h"
#include "check/cache_lines.h"
#include "check/check_entry.h"
#include "check/output.h"
#include "check/sources.h"
#include "check/summary.h"
#include "common/quote.h"
#include "common/shown.h"

namespace wh::check {

// Built on the first call and shared by later ones. The two day counts are declared with text
// defaults because ParseDays converts and checks them later, defaults included.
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

// Thresholds above this many days are a typing error, not a policy.
constexpr int kMaxThresholdDays = 3650;

// The settings of one run, checked.
struct Settings {
  CheckFlags flags;
  ExpiryThresholds thresholds;
};

// The whole text must be a number: "20d" stops at the "d", so `end` falls short of the text's end
// and it is refused. An empty text, a value too large for int, "-1" and "3651" are refused too; 0
// and 3650 pass.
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

// The directory `path` names a file in, absolute and without "." or ".."
// (the working directory read, links not followed).
std::filesystem::path DirectoryOf(const std::string& path) {
  std::error_code error;
  std::filesystem::path full = std::filesystem::absolute(path, error);
  // When the working directory can't be read, the path is compared as it was given.
  if (error) full = path;
  return full.lexically_normal().parent_path();
}

// The textfile goes anywhere but next to the files the other roles keep:
// replacing it there could replace one of them, and would clear their
// temporary files.
bool TextfilePlaceAllowed(const std::string& textfile, const std::string& cache,
                          const std::vector<std::string>& keep_out) {
  // Both sides go through DirectoryOf, so spelling doesn't matter: run in /a/b, "out.prom" and
  // "/a/c/../b/cache" both give /a/b and the textfile is refused.
  const std::filesystem::path dir = DirectoryOf(textfile);
  if (dir == DirectoryOf(cache)) return false;
  for (const std::string& kept : keep_out) {
    if (dir == DirectoryOf(kept)) return false;
  }
  return true;
}

// Checks the options in order and returns the first error, so a user with several mistakes sees
// one at a time. The cache path is checked for emptiness before TextfilePlaceAllowed derives a
// directory from it.
Result<Settings> CheckSettings(CheckFlags flags,
                               const std::vector<std::string>& keep_out) {
  Settings settings;
  Result<int> warning = ParseDays("warning", flags.warning);
  if (!warning) return warning.error();
  Result<int> critical = ParseDays("critical", flags.critical);
  if (!critical) return critical.error();
  // Equal values are accepted. Both numbers are already within range here, so only their order is
  // left to check.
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
  if (!flags.prometheus.empty() &&
      !TextfilePlaceAllowed(flags.prometheus, flags.cache, keep_out)) {
    return Error::Invalid(
        "--prometheus must not write next to the SSL cache, the default "
        "destinations or the PID file");
  }
  settings.thresholds = ExpiryThresholds{*warning, *critical};
  // Last, because the checks above still read `flags`, which is empty or unspecified after the
  // move.
  settings.flags = std::move(flags);
  return settings;
}

double SecondsBetween(WallTime from, WallTime to) {
  // The nanosecond part may be negative and still comes out right: from 10 s 900000000 ns to 12 s
  // 100000000 ns is 2 - 0.8 = 1.2 seconds.
  return static_cast<double>(to.sec - from.sec) +
         static_cast<double>(to.nsec - from.nsec) / 1e9;
}

// The cache's lines that are no entry, for the run's malformed_line
// finding.
struct MalformedLines {
  // Counts every malformed line, the overlong ones included, so `overlong` is never more than
  // `lines`.
  size_t lines = 0;
  size_t overlong = 0;
  size_t first = 0;  // its line number

  void Count(size_t number, bool too_long) {
    // The post-increment makes the test true on the first call only, so later lines leave `first`
    // alone.
    if (lines++ == 0) first = number;
    if (too_long) ++overlong;
  }
  std::string Detail() const {
    // With 3 lines of which 1 is overlong, the text says 2 without a single ";;" and 1 too long.
    // Shifting by 20 turns bytes into MiB.
    return fmt::format(
        "{} {} of the cache {} no entry ({} without a single \";;\", {} "
        "longer than {} MiB); the first is line {}",
        lines, lines == 1 ? "line" : "lines", lines == 1 ? "is" : "are",
        lines - overlong, overlong, CacheLines::kMaxLineBytes >> 20, first);
  }
};

// One run after its options are checked.
class Run {
 public:
  // The body reads settings_, not the parameter, which has been moved from by then. The start time
  // is taken here, so loading the trust store and the sources counts towards the duration.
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
    // Set before either ending, since Unknown and Finish both hand facts_ to the formatters.
    facts_.duration_seconds = SecondsBetween(started_, context_.clock->Now());
    if (!checked) return Unknown(checked.error().message());
    return Finish();
  }

 private:
  const CheckFlags& flags() const { return settings_.flags; }

  // Returns an error only for what stops the whole run. The trust store, the sources and the cache
  // file are all opened before the first output, so a failure there leaves nothing half printed.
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
      // From here on, whether sources_ holds a value is what tells the rest of the run to compare
      // with the sources.
      sources_.emplace(std::move(*index));
    }

    const std::string& path = flags().cache;
    // A failed Stat is passed on as the file's error, so both failures get the same message below.
    // Once the file is open, `info` is known to hold a value, which the staleness check relies on.
    Result<FileInfo> info = context_.fs->Stat(path);
    Result<std::unique_ptr<File>> file =
        info ? context_.fs->Open(path, cache_file::kMaxCacheFileBytes)
             : Result<std::unique_ptr<File>>(info.error());
    if (!file) {
      return file.error().Wrap(
          fmt::format("can't read the SSL cache {}", ShownPath(path)));
    }
    if (flags().json) {
      Print(JsonStart());
      // Tells Unknown that the document is already open, so a read error later on closes it
      // instead of starting a second one.
      json_started_ = true;
    }

    CacheLines lines(**file);
    std::string_view line;
    // Numbers start at 1 and count malformed lines too, so the number reported is the line's place
    // in the file.
    for (size_t number = 1;; ++number) {
      Result<CacheLines::Kind> kind = lines.Next(&line);
      if (!kind) {
        return kind.error().Wrap(
            fmt::format("can't read the SSL cache {}", ShownPath(path)));
      }
      if (*kind == CacheLines::kEnd) break;
      std::optional<cache_file::CacheLine> fields;
      // An overlong line is never split; it leaves `fields` empty and is counted below with the
      // lines that SplitLine refuses.
      if (*kind == CacheLines::kLine) fields = cache_file::SplitLine(line);
      if (!fields) {
        // The proxy passes over such a line; the run counts it.
        malformed_.Count(number, *kind == CacheLines::kOverlong);
        continue;
      }
      EntryReport report = CheckEntry(fields->domain, fields->value,
                                      check_options(), trust_.get(), now());
      if (sources_) {
        sources_->CompareEntry(fields->domain, fields->value, &report);
      }
      Take(report);
    }
    if (malformed_.lines > 0) {
      summary_.AddRunFinding(FindingClass::kMalformedLine, malformed_.Detail(),
                             malformed_.lines);
    }
    if (sources_) {
      // Only after the loop, when each entry read has been compared; earlier, sources whose
      // entries come later in the cache would be reported as unseen.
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

  // The start time, not the current one, so all entries are judged at the same instant however
  // long the run takes.
  time_t now() const { return static_cast<time_t>(started_.sec); }

  void Take(const EntryReport& report) {
    // Printed before Add, while the entry count still tells whether this report is the first of
    // the JSON document.
    if (flags().json) Print(JsonEntry(report, summary_.entries() == 0));
    summary_.Add(report);
  }

  int Finish() {
    // The textfile first: a run that cannot write it is UNKNOWN, and what
    // it prints must say so.
    if (!flags().prometheus.empty()) {
      wh::Status written = WriteTextfile(*context_.fs, flags().prometheus,
                                         FormatPrometheus(summary_, facts_));
      if (!written) {
        // Keeps Unknown from trying the same write again.
        textfile_failed_ = true;
        return Unknown(written.error().message());
      }
    }
    if (flags().json) {
      Print(JsonEnd(summary_, facts_, std::nullopt));
    } else if (flags().nagios) {
      Print(FormatNagios(summary_, facts_));
    } else {
      WriteTable(summary_, *context_.out);
    }
    // The summary's status value is used directly as the exit status.
    return Flushed(static_cast<int>(summary_.status()));
  }

  // `status`, or UNKNOWN when standard output could not take the output.
  int Flushed(int status) {
    // Buffered output may fail only when flushed, so the stream is tested after this. A full disk
    // then gives UNKNOWN even if every certificate was fine.
    context_.out->flush();
    if (!*context_.out) {
      *context_.err << "UNKNOWN: can't write to standard output\n";
      return kCheckUnknown;
    }
    return status;
  }

  // Ends the run with the message in the chosen output form. The textfile is replaced as well, so
  // its readers don't keep seeing the result of an earlier run.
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
    if (!flags().prometheus.empty() && !textfile_failed_) {
      wh::Status written = WriteTextfile(*context_.fs, flags().prometheus,
                                         FormatPrometheusUnknown(facts_));
      // Only reported on standard error: the status is already UNKNOWN and can't get worse.
      if (!written) *context_.err << written.error().message() << "\n";
    }
    return Flushed(kCheckUnknown);
  }

  void Print(std::string_view text) {
    context_.out->write(text.data(), static_cast<std::streamsize>(text.size()));
  }

  // Held by reference, so the context must outlive the run.
  const CheckContext& context_;
  Settings settings_;
  // Declared after settings_ and before facts_; the constructor fills facts_ from both.
  WallTime started_;
  RunFacts facts_;
  StorePtr trust_;
  std::optional<SourceIndex> sources_;
  RunSummary summary_;
  MalformedLines malformed_;
  bool json_started_ = false;
  bool textfile_failed_ = false;
};

// Whether `args` ask for `name` (a flag: "--json", "-json", "--json=true"),
// before any "--".
bool AsksFor(const std::vector<std::string>& args, std::string_view name) {
  // The last mention wins: "--json --json=false" gives false. The raw arguments are scanned
  // because after a failed parse the flags can't be relied on.
  bool asked = false;
  for (std::string_view arg : args) {
    if (arg == "--") break;
    if (arg.size() < 2 || arg[0] != '-') continue;
    arg.remove_prefix(arg.find_first_not_of('-'));
    // Without "=", `equals` is npos and substr takes the whole argument as the name.
    const size_t equals = arg.find('=');
    if (arg.substr(0, equals) != name) continue;
    const std::string_view value =
        equals == std::string_view::npos ? "true" : arg.substr(equals + 1);
    // Any value outside this list counts as asking, so "--json=maybe", itself a possible option
    // error, still gets a JSON answer.
    asked = !(value == "0" || value == "f" || value == "F" ||
              value == "false" || value == "FALSE" || value == "False");
  }
  return asked;
}

// A monitoring host or a JSON reader gets its own form of an option error
// on standard output; people have the usage on standard error.
void PrintOptionError(const CheckContext& context,
                      const std::vector<std::string>& args,
                      const std::string& message) {
  // When both forms are asked for, which is an error of its own, the monitoring form is the one
  // printed.
  const std::string shown = "bad options: " + message;
  if (AsksFor(args, "nagios")) {
    *context.out << FormatNagiosUnknown(shown);
  } else if (AsksFor(args, "json")) {
    *context.out << JsonStart()
                 << JsonEnd(RunSummary(), RunFacts(), std::optional(shown));
  }
  context.out->flush();
}

}  // namespace

// Returns the process's exit status. Both kinds of option error, from the parser and from
// CheckSettings, put the usage on standard error and end as kCheckUnknown.
int RunCheck(const CheckContext& context, const std::string& program_path,
             const std::vector<std::string>& args,
             const options::EnvLookup& env) {
  const options::Spec<CheckFlags>& spec = CheckFlagsSpec();
  CheckFlags flags;
  options::Outcome outcome = spec.Parse(program_path, args, env, &flags);
  if (outcome.exit_status) {
    *context.out << outcome.stdout_text;
    *context.err << outcome.stderr_text;
    // Any other status the parser sets ends the command as it is, with the parser's text already
    // written.
    if (*outcome.exit_status != options::kUsageErrorStatus) {
      context.out->flush();
      return *outcome.exit_status;
    }
    // The parser's text ends "error: <message>\n".
    std::string_view message = outcome.stderr_text;
    // Searches from the end, so an "error: " earlier in the usage text is not taken for the
    // message. The 7 is the length of "error: ": a text ending "error: bad flag\n" gives "bad
    // flag".
    const size_t at = message.rfind("error: ");
    message = at == std::string_view::npos ? "" : message.substr(at + 7);
    if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
    PrintOptionError(context, args, std::string(message));
    return kCheckUnknown;
  }
  Result<Settings> settings =
      CheckSettings(std::move(flags), context.textfile_keep_out);
  if (!settings) {
    *context.err << spec.UsageText(program_path)
                 << "error: " << settings.error().message() << "\n";
    PrintOptionError(context, args, settings.error().message());
    return kCheckUnknown;
  }
  return Run(context, std::move(*settings)).Go();
}

}  // namespace wh::check
