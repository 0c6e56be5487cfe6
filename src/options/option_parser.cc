/*
 * Parses command-line options from a table of OptionInfo and builds the usage and help texts from
 * the same table. Parse fills one Value per option, at the same index, in layers: the environment
 * first, then the arguments over it, then defaults for what neither supplied. It prints nothing
 * itself: errors go through Fail into an Outcome, and FinishProcess writes that Outcome and exits
 * when it holds a status.
 */
#include "options/option_parser.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "common/base_name.h"
#include "common/error.h"
#include "common/result.h"

namespace wh::options::internal {
namespace {

// Column at which help texts start, counted from 0; a left part longer than
// kMaxLeftWidth puts its help text on the next line instead.
constexpr size_t kHelpColumn = 25;
constexpr size_t kMaxLeftWidth = 22;

// "-x", "--x", "---": a dash followed by more characters. A lone "-" is a
// value (standard input, by the usual convention).
bool LooksLikeOption(std::string_view arg) {
  return arg.size() > 1 && arg[0] == '-';
}

// The index of the option with long or short name `name`, or options.size().
size_t FindOption(const std::vector<OptionInfo>& options,
                  std::string_view name) {
  for (size_t i = 0; i < options.size(); ++i) {
    // The number of dashes plays no part here, so "-name" and "--name" find the same option. The
    // test for an empty short name keeps an argument of dashes alone, whose name is empty, from
    // matching an option that has no short name.
    if (options[i].long_name == name ||
        (!options[i].short_name.empty() && options[i].short_name == name)) {
      return i;
    }
  }
  return options.size();
}

// The text in double quotes, with backslash escapes for quotes, backslashes
// and control characters.
std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // The cast matters where char is signed: bytes from 0x80 up would be negative and count as
        // control characters. With it, UTF-8 text passes through unchanged.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

Result<bool> ParseBool(std::string_view text) {
  // Only these exact spellings count; "yes", "tRUE" and the empty text are errors.
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == f) return false;
  }
  return Error::Invalid(fmt::format("invalid boolean value {}", Quote(text)));
}

// Stores a scalar value (from the command line, the environment or a
// default) into `value`.
Status SetScalar(const OptionInfo& option, std::string_view text,
                 Value* value) {
  if (option.kind == Kind::kFlag) {
    Result<bool> flag = ParseBool(text);
    if (!flag) return flag.error();
    value->flag = *flag;
  } else {
    value->text = std::string(text);
  }
  // Reached only when the text was accepted; Parse gives no default to a value marked here.
  value->supplied = true;
  return OkStatus();
}

Outcome Fail(const std::vector<OptionInfo>& options,
             std::string_view program_path, std::string_view message) {
  // The usage line comes before the error in the standard error text, and standard output stays
  // empty.
  return Outcome{
      kUsageErrorStatus, "",
      fmt::format("{}error: {}\n", UsageText(options, program_path), message)};
}

// The left part of an option's help line: "--name NAME, -s NAME".
std::string Synopsis(const OptionInfo& option, std::string_view dashes,
                     std::string_view name) {
  std::string out = fmt::format("{}{}", dashes, name);
  if (option.kind != Kind::kFlag) {
    // The placeholder comes from the long name even beside a short one: long "output" with short
    // "o" gives "--output OUTPUT, -o OUTPUT" in the help.
    out += " " + ToUpper(option.long_name);
  }
  return out;
}

void AppendHelpLine(std::string_view left_part, std::string_view help,
                    std::string_view default_text, std::string* out) {
  std::string left = fmt::format("  {}", left_part);
  *out += left;
  if (!help.empty()) {
    // The width includes the two leading blanks: "  --help, -h" is 12 characters and gets 13
    // blanks to reach column 25, while a left part of 23 moves its help to the next line.
    if (left.size() <= kMaxLeftWidth) {
      out->append(kHelpColumn - left.size(), ' ');
    } else {
      *out += '\n';
      out->append(kHelpColumn, ' ');
    }
    *out += help;
  }
  if (!default_text.empty()) {
    *out += fmt::format(" [default: {}]", default_text);
  }
  *out += '\n';
}

}  // namespace

std::string ToLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Only ASCII letters change, whatever the locale; bytes of multibyte characters stay as they
    // are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ToUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

Outcome Parse(const std::vector<OptionInfo>& options,
              std::string_view program_path,
              const std::vector<std::string>& args, const EnvLookup& env,
              std::vector<Value>* values) {
  values->assign(options.size(), Value{});

  // Help and version win over anything else before "--".
  for (const std::string& arg : args) {
    // This pass runs before the environment is read, so a bad variable can't keep the help from
    // being shown.
    if (arg == "--") break;
    if (arg == "-h" || arg == "--help") {
      return Outcome{0, HelpText(options, program_path), ""};
    }
    if (arg == "--version") return Outcome{0, "\n", ""};
  }

  for (size_t i = 0; i < options.size(); ++i) {
    const OptionInfo& option = options[i];
    if (option.env_name.empty() || !env) continue;
    std::optional<std::string> text = env(option.env_name);
    // A variable that is set but empty still counts as supplied, and for a flag it is an error.
    if (!text) continue;
    Status set = SetScalar(option, *text, &(*values)[i]);
    if (!set) {
      return Fail(options, program_path,
                  fmt::format("error processing environment variable {}: {}",
                              option.env_name, set.error()));
    }
  }

  std::vector<std::string_view> positionals;
  bool only_positionals = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Only the first "--" is a separator; a later one is a positional argument.
    if (!only_positionals && arg == "--") {
      only_positionals = true;
      continue;
    }
    if (only_positionals || !LooksLikeOption(arg)) {
      positionals.push_back(arg);
      continue;
    }

    std::string_view name = arg;
    // An argument such as "---" has no other character to find, so min turns npos into the full
    // length and leaves an empty name.
    name.remove_prefix(std::min(name.find_first_not_of('-'), name.size()));
    std::optional<std::string_view> inline_value;
    // The first "=" splits, so "--filter=a=b" gives the name "filter" and the value "a=b".
    if (size_t eq = name.find('='); eq != std::string_view::npos) {
      inline_value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }

    size_t index = FindOption(options, name);
    if (index == options.size()) {
      return Fail(options, program_path,
                  fmt::format("unknown argument {}", arg));
    }
    const OptionInfo& option = options[index];
    Value& value = (*values)[index];

    if (option.kind == Kind::kList) {
      // A repeated list option replaces what came before: "--item a b --item c" leaves only "c".
      // With no value after it, the list is empty but still supplied.
      value.list.clear();
      if (inline_value) {
        value.list.emplace_back(*inline_value);
      } else {
        while (i + 1 < args.size() && !LooksLikeOption(args[i + 1])) {
          value.list.push_back(args[++i]);
        }
      }
      value.supplied = true;
      continue;
    }

    std::string_view text;
    if (inline_value) {
      text = *inline_value;
    } else if (option.kind == Kind::kFlag) {
      // A flag never takes the next argument: "--force=false" turns it off, while in "--force
      // false" the second word becomes a positional and fails below.
      text = "true";
    } else if (i + 1 < args.size() && !LooksLikeOption(args[i + 1])) {
      // A value that starts with a dash needs the "=" form: "--offset -5" is reported as a missing
      // value, "--offset=-5" is accepted.
      text = args[++i];
    } else {
      return Fail(options, program_path,
                  fmt::format("missing value for {}", arg));
    }
    Status set = SetScalar(option, text, &value);
    if (!set) {
      return Fail(options, program_path,
                  fmt::format("error processing {}: {}", arg, set.error()));
    }
  }

  // No positional is accepted. The test waits until all arguments are read, so a bad option is
  // reported ahead of a stray word.
  if (!positionals.empty()) {
    return Fail(options, program_path,
                fmt::format("too many positional arguments at '{}'",
                            positionals.front()));
  }

  for (size_t i = 0; i < options.size(); ++i) {
    const OptionInfo& option = options[i];
    // Defaults come last and go through SetScalar too, so a flag's default must be a spelling
    // ParseBool knows.
    if ((*values)[i].supplied || option.default_text.empty()) continue;
    Status set = SetScalar(option, option.default_text, &(*values)[i]);
    if (!set) {
      return Fail(options, program_path,
                  fmt::format("error processing default value for --{}: {}",
                              option.long_name, set.error()));
    }
  }
  return Outcome{};
}

std::string UsageText(const std::vector<OptionInfo>& options,
                      std::string_view program_path) {
  std::string out = "Usage: " + BaseName(program_path);
  for (const OptionInfo& option : options) {
    out += fmt::format(" [{}]", Synopsis(option, "--", option.long_name));
  }
  out += '\n';
  return out;
}

std::string HelpText(const std::vector<OptionInfo>& options,
                     std::string_view program_path) {
  std::string out = UsageText(options, program_path);
  out += "\nOptions:\n";
  for (const OptionInfo& option : options) {
    std::string left = Synopsis(option, "--", option.long_name);
    if (!option.short_name.empty()) {
      left += ", " + Synopsis(option, "-", option.short_name);
    }
    AppendHelpLine(left, option.help, option.default_text, &out);
  }
  // Parse answers help before any table lookup, so it has no table entry and its line is added by
  // hand.
  AppendHelpLine("--help, -h", "display this help and exit", "", &out);
  return out;
}

std::optional<std::string> ProcessEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  // Keeps an unset variable (nullopt) apart from one set to the empty text.
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void FinishProcess(const Outcome& outcome) {
  std::fwrite(outcome.stdout_text.data(), 1, outcome.stdout_text.size(),
              stdout);
  std::fwrite(outcome.stderr_text.data(), 1, outcome.stderr_text.size(),
              stderr);
  std::fflush(stdout);
  std::fflush(stderr);
  // Without a status the call returns and the program goes on.
  if (outcome.exit_status) std::exit(*outcome.exit_status);
}

}  // namespace wh::options::internal
