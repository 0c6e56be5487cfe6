#include "service/config.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include <fmt/format.h>

#include "logging/log.h"
#include "options/option_parser.h"

namespace wh {
namespace {

Status WriteWhole(const std::string& path, std::string_view content) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Error::FromErrno("open " + path, errno);
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Error err = Error::FromErrno("write " + path, errno);
      ::close(fd);
      return err;
    }
    content.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd) != 0 && errno != EINTR) {
    return Error::FromErrno("close " + path, errno);
  }
  return OkStatus();
}

Config& MutableProcessConfig() {
  static Config* config = new Config();
  return *config;
}

}  // namespace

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

const Config& ProcessConfig() { return MutableProcessConfig(); }

void SetProcessConfig(Config config) {
  MutableProcessConfig() = std::move(config);
}

Result<int64_t> ParseDecimal(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  int64_t value = 0;
  const char* end = digits.data() + digits.size();
  auto [ptr, ec] = std::from_chars(digits.data(), end, value);
  // from_chars takes a leading "-" but not a lone one or "+-".
  if (digits.empty() || ptr != end || (ec == std::errc() && digits != text &&
                                       digits.front() == '-')) {
    return Error::Invalid(fmt::format("parsing \"{}\": invalid syntax", text));
  }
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

void WritePID(const std::string& path) {
  Status written = WriteWhole(path, fmt::format("{}\n", ::getpid()));
  if (!written) log::Errorf("failed to write PID file: {}", written.error());
}

}  // namespace wh
