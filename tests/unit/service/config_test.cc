#include "service/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/capture_log.h"
#include "support/fake_user_db.h"
#include "support/memory_file_system.h"
#include "support/temp_dir.h"

namespace wh {
namespace {

using ::wh::testing::CaptureLog;
using ::wh::testing::FakeUserDb;
using ::wh::testing::ReadFileText;
using ::wh::testing::TempDir;

options::EnvLookup Env(std::map<std::string, std::string> vars) {
  return [vars](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(ConfigTest, ResolvesOptionsAndOwner) {
  FakeUserDb users;
  users.Add("wardenhall-quillgate", "990", "985");
  users.Add("tester", "1000", "1001");
  users.current = "tester";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string want_pid_file;
    bool want_once;
    bool want_test_mode;
    int64_t want_uid;
    int64_t want_gid;
  } cases[] = {
      {"defaults",
       {},
       {},
       "/var/run/wardenhall-quillgate-ssl-cache.pid",
       false,
       false,
       990,
       985},
      {"pid file and once",
       {"-p", "/tmp/x.pid", "-1"},
       {},
       "/tmp/x.pid",
       true,
       false,
       990,
       985},
      {"test mode from the environment ignores -p",
       {"--pidfile=/tmp/x.pid"},
       {{"TESTMODE", "true"}},
       "./ssl-cache.pid",
       false,
       true,
       1000,
       1001},
      {"command line wins over the environment",
       {"--testmode=false"},
       {{"TESTMODE", "1"}},
       "/var/run/wardenhall-quillgate-ssl-cache.pid",
       false,
       false,
       990,
       985},
  };
  for (const Case& c : cases) {
    Result<Config> config = GetConfig(ConfigSources{
        "wardenhall-quillgate-ssl-cache", c.args, Env(c.env), &users});
    ASSERT_TRUE(config.has_value())
        << c.name << ": " << config.error().message();
    EXPECT_EQ(config->pid_file, c.want_pid_file) << c.name;
    EXPECT_EQ(config->once, c.want_once) << c.name;
    EXPECT_EQ(config->test_mode, c.want_test_mode) << c.name;
    EXPECT_EQ(config->user.uid, c.want_uid) << c.name;
    EXPECT_EQ(config->user.gid, c.want_gid) << c.name;
  }
}

TEST(ConfigTest, ReportsUserFailures) {
  struct Case {
    const char* name;
    const char* uid;
    const char* gid;
    bool test_mode_without_current;
    std::string want;
  } cases[] = {
      {"service user missing", nullptr, nullptr, false,
       "get user failed: user: unknown user wardenhall-quillgate"},
      {"current user unknown", "1", "1", true,
       "get user failed: user: unknown userid 4242"},
      {"uid not decimal", "99x", "1", false,
       "convert uid (99x) failed: parsing \"99x\": invalid syntax"},
      {"gid out of range", "1", "99999999999999999999", false,
       "convert gid (99999999999999999999) failed: parsing "
       "\"99999999999999999999\": value out of range"},
  };
  for (const Case& c : cases) {
    FakeUserDb users;
    if (c.uid != nullptr) users.Add("wardenhall-quillgate", c.uid, c.gid);
    std::map<std::string, std::string> env;
    if (c.test_mode_without_current) env["TESTMODE"] = "T";
    Result<Config> config =
        GetConfig(ConfigSources{"svc", {}, Env(env), &users});
    ASSERT_FALSE(config.has_value()) << c.name;
    EXPECT_EQ(config.error().message(), c.want) << c.name;
  }
}

TEST(ConfigTest, ParsesDecimalIds) {
  struct Case {
    const char* text;
    std::optional<int64_t> want;
  } cases[] = {
      {"0", 0},
      {"990", 990},
      {"+7", 7},
      {"-1", -1},
      {"007", 7},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const Case& c : cases) {
    Result<int64_t> value = ParseDecimal(c.text);
    EXPECT_EQ(value.has_value(), c.want.has_value()) << "'" << c.text << "'";
    if (value && c.want) {
      EXPECT_EQ(*value, *c.want) << c.text;
    }
  }
}

TEST(ConfigTest, WritePIDWritesDecimalPidWithMode0644) {
  TempDir temp;
  const std::string& dir = temp.path();
  std::string path = temp.Write("x.pid", "123456789 old content\n");
  ::chmod(path.c_str(), 0600);
  const mode_t old_mask = ::umask(0);
  WritePID(HostFileSystem(), path);
  WritePID(HostFileSystem(), dir + "/new.pid");
  ::umask(old_mask);

  EXPECT_EQ(ReadFileText(path), std::to_string(::getpid()) + "\n");
  struct stat st;
  ASSERT_EQ(::stat((dir + "/new.pid").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  CaptureLog capture({.keep_newline = true});
  WritePID(HostFileSystem(), dir + "/missing/x.pid");
  EXPECT_EQ(capture.lines,
            std::vector<std::string>{"failed to write PID file: open " + dir +
                                     "/missing/x.pid: No such file or "
                                     "directory\n"});
}

// The PID file goes through the file-system seam: one write of the whole
// text with mode 0644, its failure logged with the seam's error text.
TEST(ConfigTest, WritePIDWritesThroughTheFileSystem) {
  struct RecordingFileSystem : testing::MemoryFileSystem {
    Status WriteFile(const std::string& path, std::string_view content,
                     uint32_t mode) override {
      writes.push_back({path, std::string(content), mode});
      return Error::Io("write " + path + ": No space left on device");
    }
    struct Write {
      std::string path;
      std::string content;
      uint32_t mode;
    };
    std::vector<Write> writes;
  } fs;
  CaptureLog capture({.keep_newline = true});
  WritePID(fs, "/run/x.pid");
  ASSERT_EQ(fs.writes.size(), 1u);
  EXPECT_EQ(fs.writes[0].path, "/run/x.pid");
  EXPECT_EQ(fs.writes[0].content, std::to_string(::getpid()) + "\n");
  EXPECT_EQ(fs.writes[0].mode, 0644u);
  EXPECT_EQ(capture.lines,
            std::vector<std::string>{"failed to write PID file: write "
                                     "/run/x.pid: No space left on device\n"});
}

}  // namespace
}  // namespace wh
