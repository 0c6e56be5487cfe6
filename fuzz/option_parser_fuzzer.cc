// The option parser with both roles' option records: the service's
// (--pidfile, --once, --testmode and the TESTMODE variable) and the
// maintenance command's (--add, --remove, --json).
//
// Input: bit 0 of the first byte chooses the role, bit 1 whether TESTMODE is
// set; the rest, split at NUL bytes, is the TESTMODE value (when set)
// followed by the arguments. The environment holds nothing else; the parse
// never prints or ends the process.
//
// Properties: an answer that ends the process is the help or version text
// (status 0, only when asked for before "--") or the usage line and an
// error (status 255), and leaves the record as it was; a parse that worked
// prints nothing, and the record it filled, written back as canonical
// "--name=value" arguments, parses to the same record.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "fuzz_check.h"
#include "options/option_parser.h"
#include "service/config.h"

namespace wh::fuzz {
namespace {

constexpr char kServicePath[] = "/usr/sbin/wardenhall-quillgate-ssl-cache";
constexpr char kCommandPath[] = "/usr/bin/wardenhall-ssl-cache";

bool AsksForHelp(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--") return false;
    if (arg == "-h" || arg == "--help" || arg == "--version") return true;
  }
  return false;
}

std::string Flag(bool value) { return value ? "true" : "false"; }

bool Same(const Config& a, const Config& b) {
  return a.pid_file == b.pid_file && a.once == b.once &&
         a.test_mode == b.test_mode;
}
bool Same(const cli::Flags& a, const cli::Flags& b) {
  return a.add == b.add && a.remove == b.remove && a.json == b.json;
}

std::vector<std::string> Canonical(const Config& config) {
  return {"--pidfile=" + config.pid_file, "--once=" + Flag(config.once),
          "--testmode=" + Flag(config.test_mode)};
}
std::vector<std::string> Canonical(const cli::Flags& flags) {
  std::vector<std::string> args = {"--add=" + flags.add,
                                   "--json=" + Flag(flags.json)};
  if (flags.remove.size() == 1) {
    args.push_back("--remove=" + flags.remove.front());
  } else {
    // Items of a list taken one per argument never look like options.
    args.push_back("--remove");
    args.insert(args.end(), flags.remove.begin(), flags.remove.end());
  }
  return args;
}

template <typename Record>
void CheckRole(const options::Spec<Record>& spec, std::string_view path,
               const std::vector<std::string>& args,
               const options::EnvLookup& env, const Record& sentinel) {
  Record record = sentinel;
  const options::Outcome outcome = spec.Parse(path, args, env, &record);
  if (outcome.exit_status) {
    WH_FUZZ_CHECK(Same(record, sentinel), "record changed on exit");
    if (*outcome.exit_status == 0) {
      WH_FUZZ_CHECK(AsksForHelp(args), "status 0 without help or version");
      WH_FUZZ_CHECK(outcome.stderr_text.empty() &&
                        (outcome.stdout_text == spec.HelpText(path) ||
                         outcome.stdout_text == "\n"),
                    outcome.stdout_text);
      return;
    }
    WH_FUZZ_CHECK(*outcome.exit_status == options::kUsageErrorStatus,
                  "unknown status");
    WH_FUZZ_CHECK(!AsksForHelp(args), "error despite a help request");
    const std::string usage = spec.UsageText(path);
    WH_FUZZ_CHECK(outcome.stdout_text.empty() &&
                      outcome.stderr_text.rfind(usage + "error: ", 0) == 0,
                  outcome.stderr_text);
    return;
  }
  WH_FUZZ_CHECK(outcome.stdout_text.empty() && outcome.stderr_text.empty(),
                "printed on success");
  Record again = sentinel;
  const options::Outcome canonical =
      spec.Parse(path, Canonical(record), options::EnvLookup(), &again);
  WH_FUZZ_CHECK(!canonical.exit_status, canonical.stderr_text);
  WH_FUZZ_CHECK(Same(again, record), "canonical arguments parse differently");
}

}  // namespace

void FuzzOne(std::string_view input) {
  if (input.empty()) return;
  const bool command = input[0] & 1;
  std::vector<std::string> args;
  if (input.size() > 1) {
    args = SplitAtNul(input.substr(1));
  }
  std::optional<std::string> test_mode;
  if (input[0] & 2) {
    test_mode = args.empty() ? "" : args.front();
    if (!args.empty()) args.erase(args.begin());
  }
  const options::EnvLookup env =
      [&](const std::string& name) -> std::optional<std::string> {
    if (name == "TESTMODE") return test_mode;
    return std::nullopt;
  };

  if (command) {
    cli::Flags sentinel;
    sentinel.add = "unchanged";
    sentinel.remove = {"unchanged"};
    sentinel.json = true;
    CheckRole(cli::FlagsSpec(), kCommandPath, args, env, sentinel);
  } else {
    Config sentinel;
    sentinel.pid_file = "unchanged";
    sentinel.once = true;
    sentinel.test_mode = true;
    CheckRole(ConfigSpec(), kServicePath, args, env, sentinel);
  }
}

}  // namespace wh::fuzz
