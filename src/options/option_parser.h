// Declarative command-line options for both roles of the program.
//
// An option record is a plain struct. A Spec lists its options once, in
// field order, each bound to a member: the member's type gives the option's
// kind (bool = flag, std::string = value, std::vector<std::string> = list).
// The same Spec parses the environment and the command line into the record
// and prints the help and usage texts.
//
//   struct ServiceOptions {
//     std::string pid_file;
//     bool once = false;
//     bool test_mode = false;
//   };
//   const wh::options::Spec<ServiceOptions> kSpec({
//       wh::options::Option("PidFile", &ServiceOptions::pid_file)
//           .Short("p").Default("/var/run/x.pid").Help("Path to PID file"),
//       wh::options::Option("Once", &ServiceOptions::once)
//           .Short("1").Default("False").Help("Run once and exit"),
//       wh::options::Option("TestMode", &ServiceOptions::test_mode).Env(),
//   });
//   ServiceOptions opts;
//   kSpec.ParseOrExit(argc, argv, &opts);  // returns only when parsing worked
//
// Parsing rules, the same for every record:
//  - The long name is the field name in lower case ("PidFile" -> "pidfile");
//    a short name exists only when given. Every leading dash of an argument
//    is stripped before the look-up, so "-pidfile", "--p" and "---once" all
//    work; names match exactly, case included.
//  - A value follows after "=" or as the next argument. A flag without "="
//    is set to true and takes no argument; flags read "1 t T TRUE true True"
//    and "0 f F FALSE false False". A value option takes the next argument
//    unless it looks like an option, that is it begins with "-" followed by
//    more characters (a lone "-" is a value).
//  - A list option takes every following argument up to the next one that
//    looks like an option ("--" included), or the single value after "=";
//    a later occurrence replaces the earlier list.
//  - "--" ends option processing; positional arguments are not accepted.
//  - An environment binding is read before the command line, so the command
//    line wins; a variable that is set counts as supplied.
//  - Defaults are applied after parsing to options not supplied, parsed like
//    a command-line value.
//  - "-h" or "--help" anywhere before "--" asks for the help (status 0), even
//    when other arguments are wrong; "--version" prints an empty line
//    (status 0). Any error gives the usage line and "error: <message>" on
//    standard error and status 255.
//  - In messages an argument appears as given on the command line, including
//    any "=value" part ("error processing --once=maybe: ...").
//
// Thread-safety: a Spec is immutable after construction; Parse may be called
// from several threads at once. ParseOrExit reads the process environment
// and may end the process, so it belongs to the start-up of main.
#ifndef WARDENHALL_OPTIONS_OPTION_PARSER_H_
#define WARDENHALL_OPTIONS_OPTION_PARSER_H_

#include <concepts>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace wh::options {

// Exit status for any option error.
inline constexpr int kUsageErrorStatus = 255;

// Looks up an environment variable; nullopt when it is not set.
using EnvLookup =
    std::function<std::optional<std::string>(const std::string& name)>;

// What a parse asks of the process. When exit_status is set the process
// should print the two texts (either may be empty) and end with that status;
// otherwise the record has been filled and both texts are empty.
struct Outcome {
  std::optional<int> exit_status;
  std::string stdout_text;
  std::string stderr_text;
};

namespace internal {

enum class Kind { kFlag, kValue, kList };

// The description of one option, independent of the record type.
struct OptionInfo {
  std::string long_name;     // lower-case field name
  std::string short_name;    // empty: none
  std::string help;          // empty: none
  std::string default_text;  // empty: no default
  std::string env_name;      // empty: no environment binding
  Kind kind = Kind::kFlag;
};

// The value found for one option; `supplied` is false when neither the
// environment, the command line nor a default gave one.
struct Value {
  bool supplied = false;
  bool flag = false;
  std::string text;
  std::vector<std::string> list;
};

std::string ToLower(std::string_view text);
std::string ToUpper(std::string_view text);

// The record-independent core. On success fills `values` (one per option,
// same order) and returns an Outcome without exit status.
Outcome Parse(const std::vector<OptionInfo>& options,
              std::string_view program_path,
              const std::vector<std::string>& args, const EnvLookup& env,
              std::vector<Value>* values);
std::string UsageText(const std::vector<OptionInfo>& options,
                      std::string_view program_path);
std::string HelpText(const std::vector<OptionInfo>& options,
                     std::string_view program_path);

// Reads the process environment with getenv.
std::optional<std::string> ProcessEnv(const std::string& name);

// Writes the texts of `outcome` to standard output and standard error and
// ends the process when it carries an exit status.
void FinishProcess(const Outcome& outcome);

template <typename Record>
struct Binding {
  OptionInfo info;
  std::function<void(const Value&, Record*)> assign;
};

}  // namespace internal

// The member types an option can be bound to.
template <typename T>
concept OptionField = std::same_as<T, bool> || std::same_as<T, std::string> ||
    std::same_as<T, std::vector<std::string>>;

// Builder for one option, bound to member `member` of Record. The field name
// gives the long name (lower case) and the default environment name (upper
// case). Converts to the Binding that a Spec holds.
template <typename Record, OptionField T>
class Option {
 public:
  static constexpr bool kIsList = std::same_as<T, std::vector<std::string>>;

  Option(std::string_view field_name, T Record::*member)
      : field_name_(field_name), member_(member) {
    info_.long_name = internal::ToLower(field_name);
    info_.kind = std::same_as<T, bool>          ? internal::Kind::kFlag
                 : std::same_as<T, std::string> ? internal::Kind::kValue
                                                : internal::Kind::kList;
  }

  // A short name, used as "-s"; without one the option has only its long
  // name.
  Option& Short(std::string name) {
    info_.short_name = std::move(name);
    return *this;
  }
  // The text shown next to the option in the help.
  Option& Help(std::string text) {
    info_.help = std::move(text);
    return *this;
  }
  // A value applied when the option is not supplied, read like a command-line
  // value ("False" gives false for a flag). An empty text means no default.
  Option& Default(std::string text) requires(!kIsList) {
    info_.default_text = std::move(text);
    return *this;
  }
  // Binds the environment variable named after the field in upper case
  // ("TestMode" -> "TESTMODE").
  Option& Env() requires(!kIsList) {
    info_.env_name = internal::ToUpper(field_name_);
    return *this;
  }
  // Binds the environment variable `name`.
  Option& Env(std::string name) requires(!kIsList) {
    info_.env_name = std::move(name);
    return *this;
  }

  // NOLINTNEXTLINE(google-explicit-constructor): used in a Spec's list.
  operator internal::Binding<Record>() const {
    T Record::*member = member_;
    return {info_, [member](const internal::Value& value, Record* record) {
              if constexpr (std::same_as<T, bool>) {
                record->*member = value.flag;
              } else if constexpr (std::same_as<T, std::string>) {
                record->*member = value.text;
              } else {
                record->*member = value.list;
              }
            }};
  }

 private:
  std::string field_name_;
  T Record::*member_;
  internal::OptionInfo info_;
};

// Prints what `outcome` holds (help, errors) and ends the process when it
// carries an exit status; returns otherwise. For callers that Parse with
// their own argument vector and environment.
inline void FinishOrExit(const Outcome& outcome) {
  internal::FinishProcess(outcome);
}

// The options of one record, in field order.
template <typename Record>
class Spec {
 public:
  // REQUIRES: long and short names are unique and differ from "h", "help"
  // and "version".
  Spec(std::initializer_list<internal::Binding<Record>> options)
      : bindings_(options) {
    for (const auto& binding : bindings_) infos_.push_back(binding.info);
  }

  // Parses `args` (the arguments after the program path) and the variables
  // that `env` finds into `*record`. Members of options that are neither
  // supplied nor defaulted keep their value. When the outcome carries an exit
  // status (help, version, error) the record is left unchanged.
  Outcome Parse(std::string_view program_path,
                const std::vector<std::string>& args, const EnvLookup& env,
                Record* record) const {
    std::vector<internal::Value> values;
    Outcome outcome = internal::Parse(infos_, program_path, args, env, &values);
    if (outcome.exit_status) return outcome;
    for (size_t i = 0; i < bindings_.size(); ++i) {
      if (values[i].supplied) bindings_[i].assign(values[i], record);
    }
    return outcome;
  }

  // Parses argv and the process environment; on help, version or an error
  // prints the texts and ends the process with the outcome's status.
  void ParseOrExit(int argc, const char* const* argv, Record* record) const {
    std::string program_path = argc > 0 && argv[0] ? argv[0] : "";
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    internal::FinishProcess(
        Parse(program_path, args, internal::ProcessEnv, record));
  }

  // "Usage: <base name> [--name] [--name NAME] ...\n".
  std::string UsageText(std::string_view program_path) const {
    return internal::UsageText(infos_, program_path);
  }

  // The usage line, an empty line, "Options:" and one line per option, the
  // help option last.
  std::string HelpText(std::string_view program_path) const {
    return internal::HelpText(infos_, program_path);
  }

 private:
  std::vector<internal::Binding<Record>> bindings_;
  std::vector<internal::OptionInfo> infos_;
};

}  // namespace wh::options

#endif  // WARDENHALL_OPTIONS_OPTION_PARSER_H_
