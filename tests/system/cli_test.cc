// The maintenance command (the binary installed as wardenhall-ssl-cache) on
// fake hosts: adding, removing and listing, the bytes, owner and mode of
// both files it keeps, and every failure it reports, with real PEM files.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_host.h"
#include "support/openssl_cert.h"

namespace wh::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;

constexpr char kCommand[] = "wardenhall-ssl-cache";
constexpr char kCacheDir[] = "/var/cache/wardenhall-quillgate";
constexpr char kCache[] = "/var/cache/wardenhall-quillgate/ssl.cache";
constexpr char kDestDir[] = "/etc/wardenhall-quillgate";
constexpr char kDest[] = "/etc/wardenhall-quillgate/default-destinations.dat";
constexpr char kRecords[] = "/root/records.json";
constexpr uid_t kServiceUid = 990;
constexpr gid_t kServiceGid = 991;
constexpr char kTooLong[] =
    "line too long: more than 65535 bytes before its line feed";

struct Pem {
  std::string key;
  std::string cert;
};

// A fresh EC key and self-signed certificate from the openssl command.
Pem MakePem(const std::string& name) {
  char dir_template[] = "/tmp/wh-cli-pem-XXXXXX";
  std::string dir = mkdtemp(dir_template);
  Pem pem;
  pem.cert = MakeSelfSignedCert(dir, "/CN=" + name);
  pem.key = ReadWholeFile(dir + "/key.pem");
  std::filesystem::remove_all(dir);
  return pem;
}

// A PEM text as a cache value holds it: each line feed as backslash, "n".
std::string Escaped(std::string text) {
  for (size_t at = text.find('\n'); at != std::string::npos;
       at = text.find('\n', at + 2)) {
    text.replace(at, 1, "\\n");
  }
  return text;
}

// A JSON string literal of a PEM text (ASCII, line feeds only to escape).
std::string JsonText(const std::string& text) {
  return "\"" + Escaped(text) + "\"";
}

class CliTest : public FakeHost {
 protected:
  void SetUp() override {
    FakeHost::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!HaveBinary()) GTEST_SKIP() << "the binary is not built";
    AddUser("wardenhall-quillgate", kServiceUid, kServiceGid);
    Mkdir(kCacheDir);
    Mkdir(kDestDir);
    bin_ = InstallBinary(kCommand);
  }

  RunResult Cli(std::vector<std::string> args) {
    args.insert(args.begin(), bin_);
    return Run(args);
  }
  // Runs a shell command line inside the host; "$CLI" is the command.
  RunResult Shell(const std::string& script) {
    return Run({"/bin/sh", "-c", "CLI=" + bin_ + "; " + script});
  }

  std::string Text(std::string_view path) {
    Result<std::string> text = ReadFile(path);
    return text ? *text : "<" + text.error().message() + ">";
  }

  // The names in a directory of the host, sorted.
  std::vector<std::string> Names(std::string_view dir) {
    std::vector<std::string> names;
    for (const auto& entry :
         std::filesystem::directory_iterator(HostPath(dir))) {
      names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // Both directories hold their one file, or nothing: no temporary file.
  void ExpectNoTemporaries() {
    for (const char* dir : {kCacheDir, kDestDir}) {
      for (const std::string& name : Names(dir)) {
        EXPECT_THAT(name,
                    ::testing::AnyOf("ssl.cache", "default-destinations.dat"))
            << "in " << dir;
      }
    }
  }
  void ExpectOwner(std::string_view path, mode_t mode, uid_t uid, gid_t gid) {
    Result<FileStat> st = Stat(path);
    ASSERT_TRUE(st.has_value()) << path;
    EXPECT_EQ(st->mode, S_IFREG | mode) << path;
    EXPECT_EQ(st->uid, uid) << path;
    EXPECT_EQ(st->gid, gid) << path;
  }

  std::string bin_;
};

TEST_F(CliTest, AddsRecordsToBothFilesAndWarnsAboutTheRest) {
  Pem a = MakePem("a.example");
  Pem b = MakePem("b.example");
  Pem ca = MakePem("ca.example");
  WriteFile(kCache, "old.example;;old value\n\nkeep.example;;k\n");
  WriteFile(kDest, "9.0.0.1 Old.Example\n");
  WriteFile(kRecords,
            "[{\"domain\":\"a.example\",\"key\":" + JsonText(a.key) +
                ",\"certificate\":" + JsonText(a.cert) +
                ",\"chain\":" + JsonText(ca.cert) +
                ",\"ip\":\"192.0.2.10\"},"
                "{\"Domain\":\"B.Example\",\"KEY\":" +
                JsonText(b.key) + ",\"certificate\":" + JsonText(b.cert) +
                ",\"chain\":null,\"ip\":\"2001:db8::1\",\"x\":[1]},"
                "{\"domain\":\"c.example\",\"ip\":\"10.0.0.2\"},"
                "null,"
                "{\"domain\":\"d.example\",\"key\":\"k\",\"certificate\":\"c\","
                "\"ip\":\"192.0.2.1%eth0\"},"
                "{\"domain\":\"bad\\n.example\",\"key\":\"k\",\"certificate\":"
                "\"c\"},"
                "{\"domain\":\"old.example\",\"key\":\"k\\\"q\","
                "\"certificate\":\"c\\u00e9\"}]");

  RunResult r = Cli({"-a", kRecords});

  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(
      Lines(r.err),
      ElementsAre("line 2: wrong number of fields, skipped",
                  "record 2: both \"key\" and \"certificate\" must be "
                  "present, skipped",
                  "record 3: domain is empty, skipped",
                  "record 5: domain holds a line break, \";;\", a NUL byte "
                  "or a trailing \";\", skipped",
                  "record 4: bad ip address 192.0.2.1%eth0"));
  EXPECT_EQ(Text(kCache),
            "old.example;;k\\\"q\\nc\\u00e9\n"
            "keep.example;;k\n"
            "a.example;;" +
                Escaped(a.key) + "\\n" + Escaped(a.cert) + "\\n" +
                Escaped(ca.cert) + "\n" + "B.Example;;" + Escaped(b.key) +
                "\\n" + Escaped(b.cert) + "\n" + "d.example;;k\\nc\n");
  EXPECT_EQ(Text(kDest),
            "10.0.0.2 c.example\n192.0.2.10 a.example\n"
            "2001:db8::1 b.example\n9.0.0.1 old.example\n");
  ExpectOwner(kCache, 0600, kServiceUid, kServiceGid);
  ExpectOwner(kDest, 0600, 0, 0);
  ExpectNoTemporaries();
}

TEST_F(CliTest, ReadsStandardInputAndRemovesBeforeAdding) {
  Pem a = MakePem("a.example");
  WriteFile(kCache, "a.example;;old\nb.example;;b\nc.example;;c\n");
  WriteFile(kDest,
            "192.0.2.1 a.example\n192.0.2.2 a.example\n"
            "192.0.2.3 b.example\n192.0.2.4 c.example\n");
  WriteFile(kRecords, "[{\"domain\":\"a.example\",\"key\":" + JsonText(a.key) +
                          ",\"certificate\":" + JsonText(a.cert) +
                          ",\"ip\":\"192.0.2.9\"}] trailing, never read {");

  RunResult r = Shell("$CLI -R a.example b.example -a - < /root/records.json");

  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Text(kCache), "c.example;;c\na.example;;" + Escaped(a.key) + "\\n" +
                              Escaped(a.cert) + "\n");
  EXPECT_EQ(Text(kDest), "192.0.2.4 c.example\n192.0.2.9 a.example\n");
}

TEST_F(CliTest, OnlyTheLastRemoveCountsAndCaseMatters) {
  WriteFile(kCache, "a.example;;1\nb.example;;2\nc.example;;3\n");
  WriteFile(kDest, "192.0.2.1 a.example\n192.0.2.3 c.example\n");

  RunResult r = Cli({"-R", "a.example", "b.example", "--remove", "c.example",
                     "A.EXAMPLE", "absent.example"});

  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Text(kCache), "a.example;;1\nb.example;;2\n");
  EXPECT_EQ(Text(kDest), "192.0.2.1 a.example\n");
}

TEST_F(CliTest, ListsDomainsSortedPlainOrJsonAndWritesNothing) {
  WriteFile(kCache, "b.com;;1\na&b.com;;2\n10.example;;3\n9.example;;4\n");
  WriteFile(kDest, "1.2.3.4 x.example\n");
  Result<FileStat> before = Stat(kDest);

  RunResult plain = Cli({});
  RunResult json = Cli({"-j"});
  RunResult empty_input = Shell("echo '[]' | $CLI -a - -j");

  EXPECT_EQ(plain.exit_status, 0) << plain.err;
  EXPECT_EQ(plain.out, "10.example\n9.example\na&b.com\nb.com\n");
  EXPECT_EQ(json.exit_status, 0) << json.err;
  const std::string want_json =
      "[\"10.example\",\"9.example\",\"a\\u0026b.com\",\"b.com\"]\n";
  EXPECT_EQ(json.out, want_json);
  EXPECT_EQ(empty_input.out, want_json);
  EXPECT_EQ(Stat(kDest)->mtime_ns, before->mtime_ns);
  EXPECT_EQ(Text(kCache),
            "b.com;;1\na&b.com;;2\n10.example;;3\n9.example;;4\n");

  RemoveFile(kCache);
  RemoveFile(kDest);
  EXPECT_EQ(Cli({}).out, "");
  EXPECT_EQ(Cli({"--json"}).out, "[]\n");
  EXPECT_THAT(Names(kCacheDir), IsEmpty());
  EXPECT_THAT(Names(kDestDir), IsEmpty());
}

TEST_F(CliTest, AddWithoutAddressesCreatesMissingFiles) {
  WriteFile(kRecords,
            R"([{"domain":"a.example","key":"K","certificate":"C"}])");

  RunResult r = Cli({"--add=" + std::string(kRecords)});

  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(Text(kCache), "a.example;;K\\nC\n");
  EXPECT_EQ(Text(kDest), "");
  ExpectOwner(kCache, 0600, kServiceUid, kServiceGid);
  ExpectOwner(kDest, 0600, 0, 0);
}

// --- The failures of the command, one row of the table each -------------

class CliFailureTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    WriteFile(kCache, kOldCache);
    WriteFile(kDest, kOldDest);
    WriteFile(kRecords, R"([{"domain":"n.example","key":"K","certificate":"C",)"
                        R"("ip":"192.0.2.7"}])");
  }

  void ExpectCacheUntouched() { EXPECT_EQ(Text(kCache), kOldCache); }
  void ExpectDestUntouched() { EXPECT_EQ(Text(kDest), kOldDest); }
  void ExpectDestUpdated() {
    EXPECT_EQ(Text(kDest), "192.0.2.1 o.example\n192.0.2.7 n.example\n");
  }

  static constexpr char kOldCache[] = "o.example;;old\n";
  static constexpr char kOldDest[] = "192.0.2.1 o.example\n";
};

TEST_F(CliFailureTest, InputThatCannotBeLoadedIsTheOnlyError) {
  Mkdir("/root/dir.json");
  WriteFile("/root/empty.json", "");
  WriteFile("/root/key.json",
            "[{\"domain\":\"a\",\"key\":\"-----BEGIN PRIVATE KEY-----\\nSECRET"
            "\"}, oops]");
  WriteFile("/root/object.json", R"({"domain":"a"})");
  WriteFile("/root/type.json", R"([{"domain":"a","ip":7}])");
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"-a", "/root/missing.json"},
       "open /root/missing.json: No such file or directory"},
      {{"-a", "/root/dir.json"}, "open /root/dir.json: not a regular file"},
      {{"-a", "/root/empty.json", "-R", "o.example"}, "EOF"},
      {{"-a", "-"}, "EOF"},  // standard input is /dev/null
      {{"-a", "/root/key.json"}, "invalid JSON at byte 62"},
      {{"-a", "/root/object.json"},
       "the document is an object, not an array of records"},
      {{"-a", "/root/type.json"}, "record 0: \"ip\" is a number, not a string"},
  };
  for (const Case& c : cases) {
    RunResult r = Cli(c.args);
    EXPECT_EQ(r.exit_status, 1) << c.args[1];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "failed to load certificate data: " + c.error + "\n")
        << c.args[1];
  }
  ExpectCacheUntouched();
  ExpectDestUntouched();
  ExpectNoTemporaries();
}

TEST_F(CliFailureTest, EndlessStandardInputStopsAtTheLimit) {
  RunResult r = Shell("yes '' | $CLI -a -");

  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err,
            "failed to load certificate data: input larger than 268435456 "
            "bytes\n");
  ExpectCacheUntouched();
  ExpectDestUntouched();
}

TEST_F(CliFailureTest, InputFileMayBeAPipeAFifoOrADevice) {
  // As a real host has them.
  Symlink("/dev/fd", "/proc/self/fd");
  Symlink("/dev/stdin", "/proc/self/fd/0");
  ASSERT_EQ(mkfifo(HostPath("/root/in.fifo").c_str(), 0600), 0);
  const std::string failed = "failed to load certificate data: ";
  struct Case {
    const char* name;
    const char* script;  // a bash command line; "$CLI" is the command
    std::string error;   // "" for success
  } cases[] = {
      {"pipe on standard input", "cat /root/records.json | $CLI -a /dev/stdin",
       ""},
      {"process substitution", "$CLI -a <(cat /root/records.json)", ""},
      // The command waits for the writer, which comes later.
      {"fifo",
       "$CLI -a /root/in.fifo & sleep 0.2; cat /root/records.json "
       "> /root/in.fifo; wait $!",
       ""},
      {"file on standard input", "$CLI -a /dev/stdin < /root/records.json", ""},
      {"endless pipe", "yes '' | $CLI -a /dev/stdin",
       failed + "input larger than 268435456 bytes"},
      {"endless records", "{ echo '['; yes 'null,'; } | $CLI -a /dev/stdin",
       failed + "more than 1000000 records"},
      {"endless device", "$CLI -a /dev/zero",
       failed + "invalid JSON at byte 1"},
      {"empty device", "$CLI -a /dev/null", failed + "EOF"},
      {"directory behind /dev/fd", "$CLI -a /dev/fd/3 3< /root",
       failed + "open /dev/fd/3: not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(kCache, kOldCache);
    WriteFile(kDest, kOldDest);

    RunResult r = Run({"/bin/bash", "-c", "CLI=" + bin_ + "; " + c.script});

    EXPECT_EQ(r.exit_status, c.error.empty() ? 0 : 1);
    EXPECT_EQ(r.out, "");
    if (c.error.empty()) {
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(Text(kCache), "o.example;;old\nn.example;;K\\nC\n");
      ExpectDestUpdated();
    } else {
      EXPECT_EQ(r.err, c.error + "\n");
      ExpectCacheUntouched();
      ExpectDestUntouched();
    }
    ExpectNoTemporaries();
  }
}

TEST_F(CliFailureTest, StoreDirectoryThatIsAFileIsAnErrorNotAnEmptyStore) {
  constexpr char kStandIn[] = "a regular file, not a directory\n";
  const std::string cache_error =
      "failed to load SSL cache: open "
      "/var/cache/wardenhall-quillgate/ssl.cache: Not a directory\n";
  const std::string dest_error =
      "failed to load default destinations: open "
      "/etc/wardenhall-quillgate/default-destinations.dat: Not a directory\n";
  const std::vector<std::string> list;
  const std::vector<std::string> add = {"-a", kRecords};
  const std::vector<std::string> remove = {"-R", "o.example"};
  struct Case {
    const char* name;
    const char* file_dir;  // the directory that is a regular file
    const std::vector<std::string>& args;
    std::string out;
    std::string err;
    const char* other;  // the store in the other directory
    std::string other_text;
  } cases[] = {
      {"list", kCacheDir, list, "", cache_error, kDest, kOldDest},
      // Each step on its own: the destinations are updated all the same.
      {"add", kCacheDir, add, "", cache_error, kDest,
       "192.0.2.1 o.example\n192.0.2.7 n.example\n"},
      {"remove", kCacheDir, remove, "", cache_error, kDest, ""},
      {"list destinations", kDestDir, list, "o.example\n", dest_error, kCache,
       kOldCache},
      {"add destinations", kDestDir, add, "", dest_error, kCache,
       "o.example;;old\nn.example;;K\\nC\n"},
      {"remove destinations", kDestDir, remove, "", dest_error, kCache, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* dir : {kCacheDir, kDestDir}) {
      std::filesystem::remove_all(HostPath(dir));
      Mkdir(dir);
    }
    WriteFile(kCache, kOldCache);
    WriteFile(kDest, kOldDest);
    std::filesystem::remove_all(HostPath(c.file_dir));
    WriteFile(c.file_dir, kStandIn);

    RunResult r = Cli(c.args);

    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(Text(c.file_dir), kStandIn);
    EXPECT_EQ(Text(c.other), c.other_text);
  }
}

TEST_F(CliFailureTest, UnreadableCacheStillUpdatesTheDestinations) {
  // 65,535 bytes before the line feed load; one more fails the load.
  WriteFile(kCache, "a;;" + std::string(65535 - 3, 'v') + "\n");
  EXPECT_EQ(Cli({}).out, "a\n");
  const std::string too_long = "a;;" + std::string(65536 - 3, 'v') + "\n";
  WriteFile(kCache, too_long);

  RunResult r = Cli({"-a", kRecords});

  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, fmt::format("failed to load SSL cache: {}\n", kTooLong));
  EXPECT_EQ(Text(kCache), too_long);
  ExpectDestUpdated();
  ExpectNoTemporaries();
}

TEST_F(CliFailureTest, UnknownCacheUserStillUpdatesTheDestinations) {
  WriteFile("/etc/passwd", "root:x:0:0::/root:/bin/sh\n");

  RunResult r = Cli({"-a", kRecords});

  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err,
            "failed to detect uid and gid for wardenhall-quillgate: user: "
            "unknown user wardenhall-quillgate\n");
  ExpectCacheUntouched();
  ExpectDestUpdated();
  ExpectNoTemporaries();
}

TEST_F(CliFailureTest, MissingCacheDirectoryFailsTheSaveOnly) {
  std::filesystem::remove_all(HostPath(kCacheDir));

  RunResult r = Cli({"-a", kRecords});

  EXPECT_EQ(r.exit_status, 1);
  EXPECT_THAT(r.err,
              MatchesRegex("failed to save SSL cache: open "
                           "/var/cache/wardenhall-quillgate/ssl\\.cache"
                           "[-0-9a-f]{36}: No such file or directory\n"));
  EXPECT_FALSE(std::filesystem::exists(HostPath(kCacheDir)));
  ExpectDestUpdated();
}

TEST_F(CliFailureTest, DirectoryThatCannotTakeTheNewFileKeepsTheOldOne) {
  const std::string cache_tmp =
      "/var/cache/wardenhall-quillgate/ssl\\.cache[-0-9a-f]{36}";
  const std::string dest_tmp =
      "/etc/wardenhall-quillgate/default-destinations\\.dat[-0-9a-f]{36}";
  struct Case {
    const char* name;
    const char* dir;   // a tmpfs mounted here, holding the old file
    const char* file;  // the old file's name
    const char* old_text;
    const char* tmpfs;  // the tmpfs's options
    bool remount_ro;
    std::string error;  // a regular expression
  } cases[] = {
      // One page: the old file takes it.
      {"cache disk full", kCacheDir, "ssl.cache", kOldCache, "size=4k", false,
       "failed to save SSL cache: write " + cache_tmp +
           ": No space left on device"},
      // The directory and the old file take both inodes.
      {"cache out of inodes", kCacheDir, "ssl.cache", kOldCache, "nr_inodes=2",
       false,
       "failed to save SSL cache: open " + cache_tmp +
           ": No space left on device"},
      {"cache read-only", kCacheDir, "ssl.cache", kOldCache, "size=1m", true,
       "failed to save SSL cache: open " + cache_tmp +
           ": Read-only file system"},
      {"destinations disk full", kDestDir, "default-destinations.dat", kOldDest,
       "size=4k", false,
       "failed to save default destinations: write " + dest_tmp +
           ": No space left on device"},
      {"destinations read-only", kDestDir, "default-destinations.dat", kOldDest,
       "size=1m", true,
       "failed to save default destinations: open " + dest_tmp +
           ": Read-only file system"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(kCache, kOldCache);
    WriteFile(kDest, kOldDest);
    RunResult r = Shell(fmt::format(
        "set -e; mount -t tmpfs -o {},mode=0755 tmpfs {}; cd {}; "
        "printf '{}' > {}; {}"
        "if $CLI -a /root/records.json; then echo status=0; "
        "else echo status=$?; fi; ls -A; cat {}",
        c.tmpfs, c.dir, c.dir, c.old_text, c.file,
        c.remount_ro ? fmt::format("mount -o remount,ro {}; ", c.dir) : "",
        c.file));

    EXPECT_THAT(r.err, MatchesRegex(c.error + "\n"));
    EXPECT_EQ(r.out, fmt::format("status=1\n{}\n{}", c.file, c.old_text));
    // The other file is saved all the same.
    if (std::string_view(c.dir) == kCacheDir) {
      ExpectDestUpdated();
    } else {
      EXPECT_EQ(Text(kCache), "o.example;;old\nn.example;;K\\nC\n");
    }
  }
}

TEST_F(CliFailureTest, UserWhoMayNotGiveFilesAwayFailsTheCacheSave) {
  ASSERT_EQ(chmod(HostPath(kCacheDir).c_str(), 0777), 0);
  ASSERT_EQ(chmod(HostPath(kDestDir).c_str(), 0777), 0);

  RunResult r = Run({"/usr/bin/setpriv", "--reuid=1000", "--regid=1000",
                     "--clear-groups", bin_, "-a", kRecords});

  EXPECT_EQ(r.exit_status, 1);
  EXPECT_THAT(r.err, MatchesRegex("failed to save SSL cache: chown "
                                  "/var/cache/wardenhall-quillgate/ssl\\.cache"
                                  "[-0-9a-f]{36}: Operation not permitted\n"));
  ExpectCacheUntouched();
  ExpectDestUpdated();
  ExpectOwner(kDest, 0600, 1000, 1000);
  ExpectNoTemporaries();
}

TEST_F(CliFailureTest, UnreadableDestinationsAfterTheCacheError) {
  WriteFile(kDest, "192.0.2.1 " + std::string(65536, 'd') + "\n");

  RunResult listing = Cli({});

  EXPECT_EQ(listing.exit_status, 1);
  EXPECT_EQ(listing.out, "o.example\n");
  EXPECT_EQ(listing.err,
            fmt::format("failed to load default destinations: {}\n", kTooLong));

  RemoveFile(kDest);
  Mkdir(kDest);
  WriteFile(kCache, "x;;" + std::string(70000, 'v') + "\n");
  RunResult both = Cli({"-a", kRecords});

  EXPECT_EQ(both.exit_status, 1);
  EXPECT_EQ(both.err,
            fmt::format("failed to load SSL cache: {}\n"
                        "failed to load default destinations: open {}: not a "
                        "regular file\n",
                        kTooLong, kDest));
}

TEST_F(CliFailureTest, MissingDestinationsDirectoryFailsItsSaveOnly) {
  std::filesystem::remove_all(HostPath(kDestDir));

  RunResult r = Cli({"-a", kRecords});

  EXPECT_EQ(r.exit_status, 1);
  EXPECT_THAT(r.err,
              MatchesRegex("failed to save default destinations: open "
                           "/etc/wardenhall-quillgate/default-destinations\\."
                           "dat[-0-9a-f]{36}: No such file or directory\n"));
  EXPECT_EQ(Text(kCache), "o.example;;old\nn.example;;K\\nC\n");
}

TEST_F(CliFailureTest, RemovesLeftoverTemporariesNoLiveWriterHolds) {
  const std::string stale =
      std::string(kDest) + "0f8e2c1a-6b3d-4e57-9a21-c4d5e6f70819";
  const std::string live =
      std::string(kDest) + "1f8e2c1a-6b3d-4e57-9a21-c4d5e6f70819";
  const std::string other = std::string(kDest) + ".bak";
  for (const std::string& path : {stale, live, other}) WriteFile(path, "x");
  int fd = open(HostPath(live).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);

  RunResult r = Cli({"-a", kRecords});
  close(fd);

  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "removed leftover temporary file " + stale + "\n");
  EXPECT_THAT(
      Names(kDestDir),
      ElementsAre("default-destinations.dat", "default-destinations.dat.bak",
                  "default-destinations.dat1f8e2c1a-6b3d-4e57-9a21-"
                  "c4d5e6f70819"));
  ExpectDestUpdated();
}

}  // namespace
}  // namespace wh::testing
