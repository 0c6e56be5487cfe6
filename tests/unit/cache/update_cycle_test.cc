#include "cache/update_cycle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <regex>

#include "common/limits.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/fake_panel.h"
#include "support/memory_file_system.h"
#include "support/scoped_umask.h"
#include "support/temp_dir.h"

namespace wh {
namespace {

using testing::CaptureLog;
using testing::FakeClock;
using testing::FakePanel;
using testing::ListDirNames;
using testing::MemoryFileSystem;
using testing::ReadFileText;
using testing::ScopedUmask;
using testing::TempDir;

constexpr char kCacheDir[] = "/var/cache/wh";
constexpr char kCachePath[] = "/var/cache/wh/ssl.cache";
constexpr char kKey[] = "/certs/key.pem";
constexpr char kCert[] = "/certs/cert.pem";

constexpr char kKeyPem[] =
    "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\n"
    "-----END PRIVATE KEY-----\n";
constexpr char kCertPem[] =
    "-----BEGIN CERTIFICATE-----\nMIIDdzCCAl+gAwIBAgIUe1Q2\n"
    "-----END CERTIFICATE-----\n";
constexpr char kKeyEscaped[] =
    "-----BEGIN PRIVATE KEY-----\\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\\n"
    "-----END PRIVATE KEY-----\\n";
constexpr char kCertEscaped[] =
    "-----BEGIN CERTIFICATE-----\\nMIIDdzCCAl+gAwIBAgIUe1Q2\\n"
    "-----END CERTIFICATE-----\\n";

bool StartsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

// The calls that change files, without reads and line writes.
std::vector<std::string> FileChanges(const std::vector<std::string>& calls) {
  std::vector<std::string> out;
  for (const std::string& call : calls) {
    if (!StartsWith(call, "read ") && !StartsWith(call, "write ")) {
      out.push_back(call);
    }
  }
  return out;
}

// The updater on an in-memory file system holding a key and a certificate
// file and an empty cache directory.
class UpdateCycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetFiles();
    settings_.test_mode = true;
    settings_.uid = 990;
    settings_.gid = 991;
    panel_.own = CertPath{"host.example", {}};
    panel_.last_modified = WallTime{1700000000, 0};
  }

  // A fresh file system: the key, the certificate and the cache directory.
  void ResetFiles() {
    fs_ = MemoryFileSystem();
    fs_.dirs.insert(kCacheDir);
    fs_.files[kKey] = kKeyPem;
    fs_.files[kCert] = kCertPem;
  }
  SslCacheUpdater MakeUpdater() {
    return SslCacheUpdater(fs_, clock_, settings_, kCachePath);
  }
  // Files read or created so far: a check that finds no change has none.
  int Opens() const {
    return static_cast<int>(std::count_if(
        fs_.calls.begin(), fs_.calls.end(), [](const std::string& call) {
          return StartsWith(call, "read ") || StartsWith(call, "open ") ||
                 StartsWith(call, "create ");
        }));
  }
  std::vector<std::string> CacheDir() {
    Result<std::vector<std::string>> names = fs_.ReadDir(kCacheDir);
    return names ? *names : std::vector<std::string>{"<unreadable>"};
  }
  const std::string& Cache() { return fs_.files[kCachePath]; }

  MemoryFileSystem fs_;
  FakeClock clock_;
  CacheFileSettings settings_;
  FakePanel panel_;
  CaptureLog log_;
  const std::string cache_path_ = kCachePath, key_ = kKey, cert_ = kCert;
};

TEST_F(UpdateCycleTest, WritesOneLinePerEntryWithPanelEntryLast) {
  const std::string quoted = "/certs/quoted.pem";
  fs_.files[quoted] = "ab\"xy\n";
  const std::string missing = "/certs/missing.pem";
  panel_.users = std::vector<CertPath>{
      {"a.example", {key_, cert_}},
      {"none.example", {missing, ""}},
      {"a.example", {quoted}},
  };
  panel_.own = CertPath{"host.example", {cert_}};
  SslCacheUpdater updater = MakeUpdater();

  Result<size_t> count =
      updater.MakeSSLCache(panel_, WallTime{1700000000, 0}, cache_path_);

  ASSERT_TRUE(count) << count.error().message();
  EXPECT_EQ(*count, 4u);
  EXPECT_EQ(Cache(), std::string("a.example;;") + kKeyEscaped + "\\n" +
                         kCertEscaped +
                         "\n"
                         "none.example;;\n"
                         "a.example;;ab\\xy\\n\n"
                         "host.example;;" +
                         kCertEscaped + "\n");
  EXPECT_EQ(log_.lines, (std::vector<std::string>{
                            "open " + missing + ": No such file or directory",
                            "empty path"}));
  EXPECT_EQ(CacheDir(), std::vector<std::string>{"ssl.cache"});
}

TEST_F(UpdateCycleTest, WritesThroughATemporaryFileInBlocksOfWholeLines) {
  panel_.users = std::vector<CertPath>{{"a.example", {key_, cert_}},
                                       {"b.example", {cert_}}};
  SslCacheUpdater updater = MakeUpdater();

  ASSERT_TRUE(updater.MakeSSLCache(panel_, WallTime{1, 0}, cache_path_));

  const std::string tmp = fs_.created;
  ASSERT_EQ(tmp.substr(0, cache_path_.size()), cache_path_);
  // Test mode: no mode, owner or time change; the files are read while the
  // temporary file exists, and their lines written in one block.
  EXPECT_EQ(fs_.calls, (std::vector<std::string>{
                           "create " + tmp, "read " + key_, "read " + cert_,
                           "read " + cert_, "write " + tmp, "sync " + tmp,
                           "close " + tmp, "rename " + tmp + " " + cache_path_,
                           std::string("syncdir ") + kCacheDir}));
  EXPECT_EQ(fs_.modes[cache_path_], 0600u);
  EXPECT_EQ(fs_.owners.count(cache_path_), 0u);
}

TEST_F(UpdateCycleTest, SkipsDomainsThatWouldBreakTheLine) {
  panel_.users = std::vector<CertPath>{{"a\nb", {cert_}},
                                       {"c\rd", {cert_}},
                                       {"e;;f", {cert_}},
                                       {"trail.example;", {cert_}},
                                       {std::string("n\0ul", 4), {cert_}},
                                       {"ok.example", {}},
                                       {"g;h", {}}};
  SslCacheUpdater updater = MakeUpdater();

  Result<size_t> count =
      updater.MakeSSLCache(panel_, WallTime{1, 0}, cache_path_);

  ASSERT_TRUE(count) << count.error().message();
  EXPECT_EQ(*count, 3u);  // skipped entries are not counted
  EXPECT_EQ(Cache(), "ok.example;;\ng;h;;\nhost.example;;\n");
  const std::string reason =
      ": a domain must not hold a line feed, a carriage return, a NUL byte or "
      "\";;\", nor end with \";\"";
  EXPECT_EQ(log_.lines,
            (std::vector<std::string>{
                "skipping domain \"<3 bytes, not shown>\"" + reason,
                "skipping domain \"<3 bytes, not shown>\"" + reason,
                "skipping domain \"<4 bytes, not shown>\"" + reason,
                "skipping domain \"<14 bytes, not shown>\"" + reason,
                "skipping domain \"<4 bytes, not shown>\"" + reason}));
}

TEST_F(UpdateCycleTest, RebuildsOnlyWhenThePanelTimeMovesOrWhenForced) {
  struct Step {
    const char* name;
    bool force;
    WallTime panel_time;
    bool rebuilds;
    WallTime last_update_after;
  };
  const WallTime t{1700000000, 500};
  const Step steps[] = {
      {"first forced call", true, t, true, t},
      {"equal time", false, t, false, t},
      {"one nanosecond later",
       false,
       {t.sec, t.nsec + 1},
       true,
       {t.sec, t.nsec + 1}},
      {"older time", false, {t.sec - 5, 0}, false, {t.sec, t.nsec + 1}},
      {"forced with an older time", true, {t.sec - 5, 0}, true, {t.sec - 5, 0}},
      {"newer than the older time",
       false,
       {t.sec - 4, 0},
       true,
       {t.sec - 4, 0}},
  };
  panel_.users = std::vector<CertPath>{{"a.example", {cert_}}};
  SslCacheUpdater updater = MakeUpdater();
  EXPECT_TRUE(updater.last_update().IsZero());

  for (const Step& step : steps) {
    panel_.last_modified = step.panel_time;
    const int opens = Opens();
    const int list_calls = panel_.list_calls;
    Status st = updater.UpdateSSLCache(panel_, step.force);
    ASSERT_TRUE(st) << step.name << ": " << st.error().message();
    if (step.rebuilds) {
      EXPECT_EQ(Opens(), opens + 2) << step.name;  // create + one read
    } else {
      EXPECT_EQ(Opens(), opens) << step.name << ": opened a file";
      EXPECT_EQ(panel_.list_calls, list_calls) << step.name;
    }
    EXPECT_EQ(updater.last_update(), step.last_update_after) << step.name;
  }
  EXPECT_EQ(Cache(),
            std::string("a.example;;") + kCertEscaped + "\nhost.example;;\n");
}

TEST_F(UpdateCycleTest, LastModifiedErrorIsReturnedUnchanged) {
  panel_.last_modified = Error::Io("stat /var/cpanel: Input/output error");
  SslCacheUpdater updater = MakeUpdater();

  Status st = updater.UpdateSSLCache(panel_, /*force=*/true);

  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), Error::Io("stat /var/cpanel: Input/output error"));
  EXPECT_EQ(Opens(), 0);
  EXPECT_TRUE(updater.last_update().IsZero());
}

TEST_F(UpdateCycleTest, FailedPathQueriesAreLoggedAndTheRestIsWritten) {
  struct Case {
    const char* name;
    bool users_fail;
    bool own_fails;
    std::string want_cache;
    std::vector<std::string> want_log;
  };
  const std::string a_line = "a.example;;\n";
  const std::string own_line =
      std::string("host.example;;") + kCertEscaped + "\n";
  const std::string users_error =
      "get user certs path failed: user certs not found, none";
  const std::string own_error =
      "get panel certs path failed: no panel's certificates were found";
  const Case cases[] = {
      {"user list fails", true, false, own_line, {users_error}},
      {"panel entry fails", false, true, a_line, {own_error}},
      {"both fail: empty cache", true, true, "", {users_error, own_error}},
  };
  for (const Case& c : cases) {
    fs_.files[cache_path_] = "old.example;;old\n";
    log_.lines.clear();
    if (c.users_fail) {
      panel_.users = Error::NotFound("user certs not found, none");
    } else {
      panel_.users = std::vector<CertPath>{{"a.example", {}}};
    }
    if (c.own_fails) {
      panel_.own = Error::NotFound("no panel's certificates were found");
    } else {
      panel_.own = CertPath{"host.example", {cert_}};
    }
    SslCacheUpdater updater = MakeUpdater();

    Status st = updater.UpdateSSLCache(panel_, /*force=*/false);

    ASSERT_TRUE(st) << c.name << ": " << st.error().message();
    EXPECT_EQ(Cache(), c.want_cache) << c.name;
    EXPECT_EQ(log_.lines, c.want_log) << c.name;
    EXPECT_EQ(updater.last_update(), (WallTime{1700000000, 0})) << c.name;
  }
}

// The updater's words for each failed step of the replacement (what the
// replacement leaves on disk is tested with it, cache_file/replace.h). No
// failure logs anything or moves last_update().
TEST_F(UpdateCycleTest, FailedRebuildReportsTheStepInTheServiceWords) {
  struct Case {
    const char* op;  // the failing call, a MemoryFileSystem fault
    int errnum;
    bool test_mode;
    // The expected error; "TMP" and "CACHE" stand for the paths.
    std::string want;
  };
  const Case cases[] = {
      {"create", ENOENT, true,
       "can't create file: open TMP: No such file or directory"},
      {"write", ENOSPC, true,
       "can't write string: write TMP: No space left on device"},
      {"sync", EIO, true,
       "can't write temporaty file (TMP): sync TMP: Input/output error"},
      {"close", EIO, true,
       "can't write temporaty file (TMP): close TMP: Input/output error"},
      {"fchmod", EPERM, false, "chmod TMP: Operation not permitted"},
      {"fchown", EPERM, false, "chown TMP: Operation not permitted"},
      {"futimens", EPERM, false, "chtimes TMP: Operation not permitted"},
      {"rename", EXDEV, false, "rename TMP CACHE: Invalid cross-device link"},
  };
  for (const Case& c : cases) {
    ResetFiles();
    log_.lines.clear();
    fs_.faults[c.op] = {c.errnum};
    settings_.test_mode = c.test_mode;
    panel_.users = std::vector<CertPath>{{"a.example", {key_, cert_}},
                                         {"b.example", {cert_}}};
    SslCacheUpdater updater = MakeUpdater();

    Status st = updater.UpdateSSLCache(panel_, /*force=*/true);

    ASSERT_FALSE(st) << c.op;
    std::string want = "make and write ssl cache failed: " + c.want;
    for (auto [token, path] :
         {std::pair<std::string, std::string>{"TMP", fs_.created},
          {"CACHE", cache_path_}}) {
      for (size_t at; (at = want.find(token)) != std::string::npos;) {
        want.replace(at, token.size(), path);
      }
    }
    EXPECT_EQ(st.error().message(), want) << c.op;
    EXPECT_TRUE(updater.last_update().IsZero()) << c.op;
    EXPECT_TRUE(log_.lines.empty()) << c.op << ": " << log_.lines.front();
  }
}

// The temporary file holds private keys: when it cannot be removed after a
// failure, the service says so.
TEST_F(UpdateCycleTest, FailedRemovalOfTheTemporaryFileIsLogged) {
  fs_.faults["rename"] = {EXDEV};
  fs_.faults["remove"] = {EACCES};
  SslCacheUpdater updater = MakeUpdater();

  Status st = updater.UpdateSSLCache(panel_, /*force=*/true);

  ASSERT_FALSE(st);
  const std::string tmp = fs_.created;
  EXPECT_EQ(st.error().message(), "make and write ssl cache failed: rename " +
                                      tmp + " " + cache_path_ +
                                      ": Invalid cross-device link");
  EXPECT_EQ(log_.lines,
            std::vector<std::string>{"can't remove temporary file: remove " +
                                     tmp + ": Permission denied"});
}

// Lines are written in blocks, but the lines held are written before an
// entry's error is logged: a write that fails leaves the log as writing each
// line at once would, without the errors of entries after the lost lines.
TEST_F(UpdateCycleTest, FailedWriteLogsNoErrorOfLaterEntries) {
  const std::string missing = "/certs/missing.pem";
  panel_.users = std::vector<CertPath>{
      {"a.example", {key_}}, {"b.example", {missing}}, {"c.example", {cert_}}};
  fs_.faults["write"] = {ENOSPC};
  SslCacheUpdater updater = MakeUpdater();

  Status st = updater.UpdateSSLCache(panel_, /*force=*/true);

  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "make and write ssl cache failed: can't write string: write " +
                fs_.created + ": No space left on device");
  EXPECT_TRUE(log_.lines.empty()) << log_.lines.front();
  EXPECT_TRUE(CacheDir().empty());
}

// Lines are gathered into blocks of about 256 KiB: the bytes are those of one
// line after the other, across block boundaries and around the lines held
// back for an error.
TEST_F(UpdateCycleTest, LinesGatheredIntoBlocksKeepTheirBytesAndOrder) {
  const std::string big_text(180 * 1024, 'A');
  const std::string big = "/certs/big.pem";
  fs_.files[big] = big_text + "\n";
  const std::string missing = "/certs/missing.pem";
  // The error of c.example comes while its line is half made and a.example's
  // is held; then b.example and d.example fill a block.
  panel_.users = std::vector<CertPath>{{"a.example", {big}},
                                       {"c.example", {missing, cert_}},
                                       {"b.example", {big, key_}},
                                       {"d.example", {big}}};
  SslCacheUpdater updater = MakeUpdater();

  Result<size_t> count =
      updater.MakeSSLCache(panel_, WallTime{1, 0}, cache_path_);

  ASSERT_TRUE(count) << count.error().message();
  EXPECT_EQ(*count, 5u);
  const std::string big_line = big_text + "\\n";
  EXPECT_EQ(Cache(), "a.example;;" + big_line + "\n" + "c.example;;" +
                         kCertEscaped + "\n" + "b.example;;" + big_line +
                         "\\n" + kKeyEscaped + "\n" + "d.example;;" + big_line +
                         "\n" + "host.example;;\n");
  EXPECT_EQ(log_.lines, std::vector<std::string>{
                            "open " + missing + ": No such file or directory"});
  const auto writes = std::count_if(
      fs_.calls.begin(), fs_.calls.end(),
      [](const std::string& call) { return StartsWith(call, "write "); });
  EXPECT_GE(writes, 2);
  EXPECT_LT(writes, 5);  // fewer writes than lines
}

// Reading the files ahead on other threads changes nothing the cache or the
// log shows: the same bytes, the same lines in the same order, over more
// entries than are read ahead and with every kind of failed read between.
// On the disk: the file system is called from several threads.
TEST_F(UpdateCycleTest, ReadingAheadWritesTheSameCacheAndLog) {
  TempDir dir;
  std::filesystem::create_directories(dir.Path("cache"));
  const std::string cache_path = dir.Path("cache/ssl.cache");
  const std::string key = dir.Write("certs/key.pem", kKeyPem);
  const std::string cert = dir.Write("certs/cert.pem", kCertPem);
  const std::string big = dir.Write("certs/big.pem", std::string(100000, 'B'));
  const std::string huge =
      dir.Write("certs/huge.pem", std::string(kMaxPemFileBytes + 1, 'H'));
  const std::string missing = dir.Path("certs/missing.pem");
  std::vector<CertPath> users;
  for (int i = 0; i < 60; ++i) {
    const std::string domain = "d" + std::to_string(i) + ".example";
    switch (i % 6) {
      case 0:
        users.push_back({domain, {key, cert}});
        break;
      case 1:
        users.push_back({domain, {missing, cert, ""}});
        break;
      case 2:
        users.push_back({"bad;;" + domain, {cert}});
        break;
      case 3:
        users.push_back({domain, {big, huge, key}});
        break;
      case 4:
        users.push_back({domain, {dir.Path("certs"), cert}});
        break;
      default:
        users.push_back({domain, {}});
        break;
    }
  }
  panel_.users = users;

  std::string caches[3];
  std::vector<std::string> logs[3];
  for (size_t threads : {0, 1, 2}) {
    settings_.read_ahead_threads = threads;
    SslCacheUpdater updater(HostFileSystem(), clock_, settings_, cache_path);
    log_.lines.clear();
    Result<size_t> count =
        updater.MakeSSLCache(panel_, WallTime{1, 0}, cache_path);
    ASSERT_TRUE(count) << count.error().message();
    EXPECT_EQ(*count, 51u);  // 50 domains and the panel's entry
    caches[threads] = ReadFileText(cache_path);
    logs[threads] = log_.lines;
  }
  // Missing, empty path, skipped domain, too large, a directory: ten each.
  EXPECT_EQ(logs[0].size(), 50u);
  for (size_t threads : {1, 2}) {
    EXPECT_EQ(logs[threads], logs[0]) << threads;
    EXPECT_EQ(caches[threads], caches[0]) << threads;
  }
  EXPECT_EQ(ListDirNames(dir.Path("cache")),
            std::vector<std::string>{"ssl.cache"});
}

TEST_F(UpdateCycleTest, DirectorySyncFailureIsReportedAfterTheRename) {
  fs_.faults["syncdir"] = {EIO};
  SslCacheUpdater updater = MakeUpdater();

  Status st = updater.UpdateSSLCache(panel_, /*force=*/true);

  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            std::string("make and write ssl cache failed: sync ") + kCacheDir +
                ": Input/output error");
  // The new cache is in place, but the next check rebuilds it again.
  EXPECT_EQ(Cache(), "host.example;;\n");
  EXPECT_TRUE(updater.last_update().IsZero());
}

TEST_F(UpdateCycleTest, OutsideTestModeSetsModeOwnerAndTimes) {
  settings_.test_mode = false;
  settings_.uid = 4321;
  settings_.gid = 4322;
  const WallTime panel_time{1700000000, 123456789};
  panel_.last_modified = panel_time;
  SslCacheUpdater updater = MakeUpdater();

  Status st = updater.UpdateSSLCache(panel_, /*force=*/true);

  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(fs_.modes[cache_path_], 0600u);
  EXPECT_EQ(fs_.owners[cache_path_], (std::pair<uid_t, gid_t>{4321, 4322}));
  EXPECT_EQ(fs_.mtimes[cache_path_], panel_time);
  EXPECT_EQ(fs_.atimes[cache_path_], clock_.now);
  const std::string tmp = fs_.created;
  // The mode is set again through the descriptor, past the umask.
  EXPECT_EQ(FileChanges(fs_.calls),
            (std::vector<std::string>{"create " + tmp, "sync " + tmp,
                                      "fchmod " + tmp, "fchown " + tmp,
                                      "futimens " + tmp, "close " + tmp,
                                      "rename " + tmp + " " + cache_path_,
                                      std::string("syncdir ") + kCacheDir}));
  EXPECT_EQ(updater.last_update(), panel_time);
}

// The same on the disk, as root: the owner, mode past a umask that cuts
// the creation mode to 0400, and times with nanoseconds.
TEST_F(UpdateCycleTest, OutsideTestModeSetsModeOwnerAndTimesOnDisk) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "giving a file to another uid needs root";
  }
  TempDir dir;
  std::filesystem::create_directories(dir.Path("cache"));
  const std::string cache_path = dir.Path("cache/ssl.cache");
  settings_.test_mode = false;
  settings_.uid = 4321;
  settings_.gid = 4322;
  ScopedUmask mask(0277);
  const WallTime panel_time{1700000000, 123456789};
  panel_.last_modified = panel_time;
  SslCacheUpdater updater(HostFileSystem(), clock_, settings_, cache_path);

  Status st = updater.UpdateSSLCache(panel_, /*force=*/true);

  ASSERT_TRUE(st) << st.error().message();
  struct stat info {};
  ASSERT_EQ(stat(cache_path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(info.st_uid, 4321u);
  EXPECT_EQ(info.st_gid, 4322u);
  EXPECT_EQ(WallTime::FromTimespec(info.st_mtim), panel_time);
  EXPECT_EQ(WallTime::FromTimespec(info.st_atim), clock_.now);
  EXPECT_EQ(ReadFileText(cache_path), "host.example;;\n");
}

TEST_F(UpdateCycleTest,
       ZeroPanelTimeLeavesFileTimesAndRebuildsOnFirstRealTime) {
  settings_.test_mode = false;
  panel_.last_modified = WallTime::Zero();
  SslCacheUpdater updater = MakeUpdater();

  ASSERT_TRUE(updater.UpdateSSLCache(panel_, /*force=*/true));

  const std::string tmp = fs_.created;
  EXPECT_EQ(
      FileChanges(fs_.calls),
      (std::vector<std::string>{"create " + tmp, "sync " + tmp, "fchmod " + tmp,
                                "fchown " + tmp, "close " + tmp,
                                "rename " + tmp + " " + cache_path_,
                                std::string("syncdir ") + kCacheDir}));
  EXPECT_TRUE(updater.last_update().IsZero());
  EXPECT_EQ(fs_.mtimes.count(cache_path_), 0u);  // the time of writing

  const int opens = Opens();
  ASSERT_TRUE(updater.UpdateSSLCache(panel_, /*force=*/false));
  EXPECT_EQ(Opens(), opens) << "zero time again is no change";
  panel_.last_modified = WallTime{1, 0};
  ASSERT_TRUE(updater.UpdateSSLCache(panel_, /*force=*/false));
  EXPECT_EQ(Opens(), opens + 1);
  EXPECT_EQ(updater.last_update(), (WallTime{1, 0}));
}

TEST(LoadCertForCacheTest, EscapesTheWholeFileOrFails) {
  TempDir dir;
  std::string quoted = dir.Write("k.pem", "A\"B\nC\\\n");
  std::string missing = dir.Path("none.pem");

  Result<std::string> text = LoadCertForCache(HostFileSystem(), quoted);
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text, "A\\B\\nC\\\\\\n");

  Result<std::string> empty = LoadCertForCache(HostFileSystem(), "");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "empty path");

  Result<std::string> absent = LoadCertForCache(HostFileSystem(), missing);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().message(),
            "open " + missing + ": No such file or directory");
  EXPECT_TRUE(absent.error().IsNotFound());
}

}  // namespace
}  // namespace wh
