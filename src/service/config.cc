/*
 * Turns the command line, environment and user database into one Config, and writes the process id
 * to disk. GetConfig parses the options first, because the parsed test mode decides which account
 * is looked up and which PID path is used. The account's ids arrive as text and go through
 * ParseDecimal. A failed lookup or conversion returns an error prefixed with its step, while a
 * failed PID write is only logged.
 */
#include "service/config.h"

#include <unistd.h>

#include <charconv>

#include <fmt/format.h>

#include "logging/log.h"
#include "options/option_parser.h"

namespace wh {

const options::Spec<Config>& ConfigSpec() {
  static const options::Spec<Config> spec({
      options::Option("PidFile", &Config::pid_file)
          .Short("p")
          .Default(kDefaultPidFile)
          .Help("Path to PID file"),
      options::Option("Once", &Config::once)
          .Short("1")
          .Default("False")
          .Help("Update cache forcibly and exit"),
      options::Option("TestMode", &Config::test_mode).Env(),
  });
  return spec;
}

Result<int64_t> ParseDecimal(std::string_view text) {
  std::string_view digits = text;
  // from_chars refuses a leading plus, so one is dropped here and "+7" is parsed as "7".
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  int64_t value = 0;
  const char* end = digits.data() + digits.size();
  auto [ptr, ec] = std::from_chars(digits.data(), end, value);
  // from_chars takes a leading "-" but not a lone one or "+-".
  if (digits.empty() || ptr != end ||
      (ec == std::errc() && digits != text && digits.front() == '-')) {
    return Error::Invalid(fmt::format("parsing \"{}\": invalid syntax", text));
  }
  // from_chars moves ptr past all the digits even on overflow, so "9223372036854775808" gets here,
  // while the same text with a trailing "x" was already refused as bad syntax.
  if (ec == std::errc::result_out_of_range) {
    return Error::Invalid(
        fmt::format("parsing \"{}\": value out of range", text));
  }
  if (ec != std::errc()) {
    return Error::Invalid(fmt::format("parsing \"{}\": invalid syntax", text));
  }
  return value;
}

Result<Config> GetConfig(const ConfigSources& sources) {
  Config config;
  options::Outcome outcome = ConfigSpec().Parse(
      sources.program_path, sources.args, sources.env, &config);
  options::FinishOrExit(outcome);

  std::string user_name = kServiceUser;
  if (config.test_mode) {
    Result<UserEntry> current = sources.users->Current();
    if (!current) return current.error().Wrap("get user failed");
    user_name = current->name;
    // Applied after parsing, so it replaces even a path given with --pidfile.
    config.pid_file = kTestModePidFile;
  }
  Result<UserEntry> user = sources.users->Lookup(user_name);
  if (!user) return user.error().Wrap("get user failed");

  Result<int64_t> uid = ParseDecimal(user->uid);
  if (!uid) {
    return uid.error().Wrap(fmt::format("convert uid ({}) failed", user->uid));
  }
  Result<int64_t> gid = ParseDecimal(user->gid);
  if (!gid) {
    return gid.error().Wrap(fmt::format("convert gid ({}) failed", user->gid));
  }
  config.user = UserConfig{*uid, *gid};
  return config;
}

void WritePID(FileSystem& fs, const std::string& path) {
  Status written = fs.WriteFile(path, fmt::format("{}\n", ::getpid()), 0644);
  if (!written) log::Errorf("failed to write PID file: {}", written.error());
}

}  // namespace wh
