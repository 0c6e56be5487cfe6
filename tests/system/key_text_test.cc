// Key text never leaves the programs through a log line, standard error or
// an error report. Each hostile value (a real private key, a real
// certificate, a long one-line base64 text, a short text with a line feed
// and 16 MiB of base64) is put at every place whose problems are reported:
// cPanel records of both layouts, Plesk (nginx) and DirectAdmin (Apache)
// virtual-host files, each panel's own certificate file, the agent
// configuration, and the maintenance command's JSON records. Every line the
// run writes to standard error, to the system log and into a report is
// searched for PEM armour and for any 20-byte run of the value's key text,
// and its length is bounded. The one allowance: a text the code reads as a
// path and that looks like one (printable, at most 4,096 bytes, no armour)
// is named as it is; each such text is stated and must be seen.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cpanel_host.h"
#include "fake_host.h"
#include "key_runs.h"
#include "peer_process.h"
#include "pem_files.h"

#ifndef WH_TEST_SERVICE_PATH
#define WH_TEST_SERVICE_PATH ""
#endif

namespace wh::testing {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

constexpr char kTestService[] = WH_TEST_SERVICE_PATH;
constexpr char kCommand[] = "wardenhall-ssl-cache";
constexpr char kAgentConfig[] = "/etc/sysconfig/wardenhall/wardenhall.config";
constexpr char kDest[] = "/etc/wardenhall-quillgate/default-destinations.dat";

// The longest line a log may carry. A line names at most one outside path
// as it is, of at most 4,096 bytes (a longer one is a placeholder of a few
// bytes); the rest is the message's own words, the fake hosts' short file
// names, placeholders and a syslog header, well within 512 bytes. A 16 MiB
// value would break it; a whole key (1.7 KB) would not, which is why the
// runs of key text are searched too.
constexpr size_t kMaxLineBytes = 4096 + 512;
// A breadcrumb or exception text of a report: cut to 2,048 bytes, and the
// "..." the cut adds.
constexpr size_t kMaxReportTextBytes = 2048 + 3;
// The reader's longest line; a longer one fails the whole file.
constexpr size_t kMaxVhostLineBytes = 65535;
// Just under the 16 MiB a panel record or the agent configuration may
// hold, so that the file holding it is read and parsed, not turned down
// for its size.
constexpr size_t kBigValueBytes = (size_t{16} << 20) - 4096;
// A run with a 16 MiB value in every place reads and parses over 100 MiB.
constexpr milliseconds kRunTimeout(120000);

// A value a hosting customer could put into a file the programs read.
struct Hostile {
  std::string name;
  std::string value;
  KeyRuns key_text;  // runs of the value's base64 body
  bool certificate;  // a valid certificate, for a panel certificate file
};

std::vector<Hostile> MakeHostileValues() {
  const Pem pem = MakePem("hostile.example");
  const std::string key = PemBody(pem.key);
  std::string big;
  big.reserve(kBigValueBytes + key.size());
  while (big.size() < kBigValueBytes) big += key;
  big.resize(kBigValueBytes);
  return {
      {"private key", pem.key, KeyRuns(key), false},
      {"certificate", pem.cert, KeyRuns(PemBody(pem.cert)), true},
      {"one-line base64", key, KeyRuns(key), false},
      {"line feed", key.substr(0, 32) + "\n" + key.substr(32, 32),
       KeyRuns(key.substr(0, 64)), false},
      // Every run of a repetition of the key is a run of two copies.
      {"16 MiB of base64", big, KeyRuns(key + key), false},
  };
}

// "<1,734 bytes, not shown>": how a message names a value it must not show.
std::string Placeholder(size_t bytes) {
  const std::string digits = std::to_string(bytes);
  std::string grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return "<" + grouped + " bytes, not shown>";
}

// Whether a message may name `text` as the path it is: printable ASCII (all
// the values here are ASCII), at most 4,096 bytes, no PEM armour.
bool PathLike(std::string_view text) {
  if (text.empty() || text.size() > 4096) return false;
  if (text.find("-----BEGIN") != std::string_view::npos) return false;
  for (char c : text) {
    if (c < ' ' || c > '~') return false;
  }
  return true;
}

std::string Shown(const std::string& path) {
  return PathLike(path) ? path : Placeholder(path.size());
}

// The texts of `path` that a line may hold as they are.
std::vector<std::string> ShownAsPath(const std::string& path) {
  if (!PathLike(path)) return {};
  return {path};
}

bool BreaksLine(std::string_view text) {
  return text.find('\n') != std::string_view::npos;
}

std::string FirstLine(std::string_view text) {
  return std::string(text.substr(0, text.find('\n')));
}

// A JSON string literal of ASCII `text`.
std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string Excerpt(std::string_view text, size_t at = 0) {
  at = std::min(at, text.size());
  return std::string(text.substr(at, 80)) +
         (text.size() > at + 80 ? "..." : "");
}

// The lines of one output of a run.
struct Channel {
  std::string name;
  std::vector<std::string> lines;
  size_t max_bytes = kMaxLineBytes;
};

// What a run must show: `traces` each stand in some line (the place fed
// the value reported it, so the value went through the code that words the
// message), and `shown` are the texts the value gave that the code reads
// as a path and that look like one, which a line may name as they are.
struct Expected {
  std::vector<std::string> traces;
  std::vector<std::string> shown;
};

// Checks every line of a run with the value `h`: none holds PEM armour or
// a run of the key text (outside the texts of `expected.shown`, each of
// which must be found, so the allowance is never unused), and none is
// longer than its channel allows.
void ExpectNoKeyText(const Hostile& h, const std::string& run,
                     const std::vector<Channel>& channels,
                     const Expected& expected) {
  std::vector<bool> found(expected.shown.size(), false);
  std::vector<bool> traced(expected.traces.size(), false);
  for (const Channel& channel : channels) {
    for (size_t n = 0; n < channel.lines.size(); ++n) {
      const std::string& line = channel.lines[n];
      const std::string where =
          fmt::format("{}: {}: {} line {}", h.name, run, channel.name, n + 1);
      EXPECT_LE(line.size(), channel.max_bytes) << where;
      EXPECT_EQ(line.find("-----BEGIN"), std::string::npos) << where;
      for (size_t k = 0; k < expected.traces.size(); ++k) {
        if (line.find(expected.traces[k]) != std::string::npos) {
          traced[k] = true;
        }
      }
      std::string rest = line;
      for (size_t k = 0; k < expected.shown.size(); ++k) {
        const std::string& path = expected.shown[k];
        for (size_t at = rest.find(path); at != std::string::npos;
             at = rest.find(path, at)) {
          rest.replace(at, path.size(), "<path>");
          found[k] = true;
        }
      }
      const size_t at = h.key_text.FindIn(rest);
      EXPECT_EQ(at, std::string::npos)
          << where << " holds key text at byte " << at << " of " << line.size()
          << ": " << Excerpt(rest, at);
    }
  }
  for (size_t k = 0; k < expected.traces.size(); ++k) {
    EXPECT_TRUE(traced[k]) << h.name << ": " << run << ": no line holds "
                           << Excerpt(expected.traces[k]);
  }
  for (size_t k = 0; k < expected.shown.size(); ++k) {
    EXPECT_TRUE(found[k]) << h.name << ": " << run
                          << ": no line names the path "
                          << Excerpt(expected.shown[k]);
  }
}

// A received report as channels of its own: the exception's text and the
// breadcrumbs' messages (bounded as a report cuts them), and the whole
// event as one line, so that no other field carries key text either.
void AddReport(const json& record, size_t index,
               std::vector<Channel>* channels) {
  EXPECT_EQ(record["problems"], json::array()) << record["problems"];
  const json& event = record["event"];
  const std::string name =
      fmt::format("report {} ({})", index, event.value("level", "no level"));
  Channel texts{name + " texts", {}, kMaxReportTextBytes};
  for (const json& value : event["exception"]["values"]) {
    texts.lines.push_back(value.value("value", ""));
  }
  if (event.contains("message")) {
    const json& message = event["message"];
    texts.lines.push_back(message.is_string() ? message.get<std::string>()
                                              : message.dump());
  }
  for (const json& crumb : event["breadcrumbs"]["values"]) {
    texts.lines.push_back(crumb.value("message", ""));
  }
  channels->push_back(std::move(texts));
  channels->push_back({name + " event", {event.dump()}, std::string::npos});
}

class KeyTextTest : public CPanelHost {
 protected:
  static void SetUpTestSuite() {
    values_ = new std::vector<Hostile>(MakeHostileValues());
    good_ = new Pem(MakePem("good.example"));
  }
  static void TearDownTestSuite() {
    delete values_;
    delete good_;
    values_ = nullptr;
    good_ = nullptr;
  }

  static const std::vector<Hostile>& values() { return *values_; }
  static const Pem& good() { return *good_; }

  // The value as the agent configuration's switch, a block scalar.
  void AgentConfig(const Hostile& h) {
    std::string yaml = "ERROR_REPORTING:\n  enable: |-\n";
    for (const std::string& line : Lines(h.value)) yaml += "    " + line + "\n";
    WriteFile(kAgentConfig, yaml);
  }

  // The lines of the agent configuration and of the panel's certificate
  // file holding the value.
  static std::vector<std::string> CommonTraces(const Hostile& h) {
    std::vector<std::string> traces = {
        "failed to read wardenhall config: yaml: unmarshal errors: line 2: "
        "cannot unmarshal !!str into bool"};
    if (!h.certificate) {
      traces.push_back("failed to get panel's certificate common name: ");
    }
    return traces;
  }

  void GoodFiles() {
    WriteFile("/etc/ssl/good.key", good().key, 0600);
    WriteFile("/etc/ssl/good.crt", good().cert);
  }

  // Every place of a cPanel host of either layout holds the value: a
  // record's "ssl", the raw text of a record's broken JSON (as a literal
  // and in a string never closed), "servername" (the newer layout's path,
  // the older one's domain), "sslcertificatekeyfile" and
  // "sslcertificatefile" (the older layout's paths), and the panel's
  // certificate; good.example is a good domain of both layouts.
  void CPanelPlaces(const Hostile& h) {
    GoodFiles();
    WriteFile("/var/cpanel/ssl/apache_tls/good.example/combined",
              good().key + good().cert);
    const std::string v = JsonString(h.value);
    const std::string key = R"("sslcertificatekeyfile":"/etc/ssl/good.key")";
    const std::string crt = R"("sslcertificatefile":"/etc/ssl/good.crt")";
    const auto record = [&](const std::string& name, const std::string& json) {
      Record("eve", name + ".example_SSL.cache", json);
    };
    record("good",
           R"({"servername":"good.example","ssl":1,)" + key + "," + crt + "}");
    record("name",
           R"({"servername":)" + v + R"(,"ssl":1,)" + key + "," + crt + "}");
    record("ssl", R"({"servername":"ssl.example","ssl":)" + v + "}");
    record("raw",
           R"({"servername":"raw.example","ssl":1,"x":)" + h.value + "}");
    record("open", R"({"servername":"open.example","ssl":1,"x":")" + h.value);
    record("keyfile", R"({"servername":"keyfile.example","ssl":1,)"
                      R"("sslcertificatekeyfile":)" +
                          v + "," + crt + "}");
    record("certfile", R"({"servername":"certfile.example","ssl":1,)" + key +
                           R"(,"sslcertificatefile":)" + v + "}");
    WriteFile("/var/cpanel/ssl/cpanel/cpanel.pem", h.value);
    AgentConfig(h);
  }

  static Expected CPanelExpected(const Hostile& h, bool old_layout) {
    Expected e{CommonTraces(h), {}};
    e.traces.push_back("panel cPanel detected");
    const std::string file =
        "failed to unmarshal file /var/cpanel/userdata/eve/";
    // The integer's text as written, escapes included.
    e.traces.push_back(file +
                       "ssl.example_SSL.cache: \"ssl\": invalid integer " +
                       Placeholder(JsonString(h.value).size() - 2));
    e.traces.push_back(file + "raw.example_SSL.cache: parse error at line ");
    e.traces.push_back(file + "open.example_SSL.cache: parse error at line ");
    if (BreaksLine(h.value)) {
      e.traces.push_back("skipping domain \"" + Placeholder(h.value.size()) +
                         "\": a domain must not hold a line feed");
    } else if (!old_layout) {
      // The domain names the newer layout's file, the path cleaned of
      // empty elements (base64 has no "." or ".." element).
      std::string path = "/var/cpanel/ssl/apache_tls";
      for (size_t start = 0, slash; start <= h.value.size();
           start = slash + 1) {
        slash = std::min(h.value.find('/', start), h.value.size());
        if (slash > start) path += "/" + h.value.substr(start, slash - start);
      }
      path += "/combined";
      e.traces.push_back("open " + Shown(path) + ": ");
      e.shown = ShownAsPath(path);
    }
    if (old_layout) {
      e.traces.push_back("open " + Shown(h.value) + ": ");
      e.shown = ShownAsPath(h.value);
    }
    return e;
  }

  // Runs `bin` once, logging to standard error, or to the system log when
  // `syslog` (a daemon started by the test); the run's lines of each.
  std::vector<Channel> RunOnce(const Hostile& h, const std::string& bin,
                               bool syslog,
                               const std::vector<std::string>& env = {}) {
    const size_t before = syslog ? SyslogLines(0, milliseconds(0)).size() : 0;
    last_ = Run({bin, "--once"}, RunOptions{env}, kRunTimeout);
    EXPECT_FALSE(last_.timed_out) << h.name;
    std::vector<Channel> channels = {{"standard error", Lines(last_.err)},
                                     {"standard output", Lines(last_.out)}};
    if (syslog) {
      // The daemon keeps 8 KiB of a record, more than any line may hold, so
      // a line too long still shows as one.
      std::vector<std::string> records;
      EXPECT_TRUE(WaitUntil(
          [&] {
            records = SyslogLines(0, milliseconds(0));
            return records.size() > before &&
                   records.back().ends_with("]: exiting");
          },
          milliseconds(10000)))
          << h.name << ": no \"exiting\" record";
      records.erase(records.begin(),
                    records.begin() + std::min(before, records.size()));
      channels.push_back({"syslog", std::move(records)});
    }
    return channels;
  }

  // The cache holds `line` among its lines.
  void ExpectCacheLine(const Hostile& h, const std::string& line) {
    const std::vector<std::string> lines = Lines(ReadFile(kCache).value_or(""));
    EXPECT_THAT(lines, Contains(line)) << h.name << ": the good entry";
  }

  std::string GoodCombinedLine() const {
    return "good.example;;" + Escaped(good().key + good().cert);
  }

  RunResult last_;

 private:
  static std::vector<Hostile>* values_;
  static Pem* good_;
};

std::vector<Hostile>* KeyTextTest::values_ = nullptr;
Pem* KeyTextTest::good_ = nullptr;

TEST_F(KeyTextTest, CPanelPlacesOfBothLayoutsNeverShowKeyText) {
  if (std::string why = PeerMissing(); !why.empty()) GTEST_SKIP() << why;
  Peer peer(json::array());
  const std::vector<std::string> env = {"SENTRY_DSN=" + peer.Dsn()};
  const auto check = [&](const Hostile& h, const std::string& run,
                         std::vector<Channel> channels, bool old_layout) {
    EXPECT_EQ(last_.exit_status, 0) << h.name << ": " << run;
    // No report is due in these runs; any that came is checked.
    for (size_t n = 0; std::optional<json> record =
                           peer.NextRecord(milliseconds(n == 0 ? 300 : 0));
         ++n) {
      AddReport(*record, n, &channels);
    }
    ExpectNoKeyText(h, run, channels, CPanelExpected(h, old_layout));
  };

  Version("66.0");
  for (const Hostile& h : values()) {
    CPanelPlaces(h);
    check(h, "older layout", RunOnce(h, bin_, false, env), true);
    ExpectCacheLine(h, "good.example;;" + Escaped(good().key) + "\\n" +
                           Escaped(good().cert));
  }

  Version("110.0");
  ASSERT_TRUE(StartSyslog());
  for (const Hostile& h : values()) {
    CPanelPlaces(h);
    std::vector<Channel> channels = RunOnce(h, bin_, true, env);
    // Only the configuration's line comes before the system log is found.
    EXPECT_EQ(channels[0].lines.size(), 1u) << h.name;
    check(h, "newer layout, syslog", std::move(channels), false);
    ExpectCacheLine(h, GoodCombinedLine());
  }
}

// A server block of the panel's nginx files, as far as the scanner reads
// it.
std::string NginxServer(const std::string& name, const std::string& cert) {
  return "server {\n\tlisten 203.0.113.10:443 ssl;\n\tserver_name " + name +
         ";\n\tssl_certificate \"" + cert + "\";\n}\n";
}

// A virtual host of a DirectAdmin user's Apache file, as far as the scanner
// reads it.
std::string ApacheHost(const std::string& name, const std::string& key) {
  return "<VirtualHost 203.0.113.20:443>\n\tSSLEngine on\n"
         "\tSSLCertificateFile /etc/ssl/good.crt\n"
         "\tSSLCertificateKeyFile " +
         key + "\n\tServerName " + name + "\n</VirtualHost>\n";
}

// How a panel that generates web-server files takes each value: `files`
// writes the rest of its host (a good domain), the file `vhosts` holds the
// value as a name and as a path (`hosts` makes its text), `panel_cert` is
// its own certificate file, and `path` gives what its scanner reads as a
// path from a value (nullopt when it reads none).
struct VhostPanel {
  std::string name;
  std::function<void()> files;
  std::string vhosts;
  std::string (*hosts)(const std::string& value);
  std::string panel_cert;
  std::optional<std::string> (*path)(const std::string& value);
  std::string good_line;  // the cache line of its good domain
};

TEST_F(KeyTextTest, VirtualHostPlacesNeverShowKeyText) {
  const VhostPanel panels[] = {
      // Plesk with nginx: each directive ends on its own line, so a value
      // with a line feed gives no name and no path.
      {"Plesk (nginx)",
       [this] {
         WriteFile("/usr/sbin/plesk", "#!/bin/sh\necho Enabled\n", 0755);
         WriteFile("/etc/nginx/plesk.conf.d/server.conf", "");
         WriteFile("/opt/psa/var/certificates/good", good().key + good().cert);
         WriteFile(
             "/etc/nginx/plesk.conf.d/vhosts/good.conf",
             NginxServer("good.example", "/opt/psa/var/certificates/good"));
       },
       "/etc/nginx/plesk.conf.d/vhosts/hostile.conf",
       [](const std::string& value) {
         return NginxServer(value, "/opt/psa/var/certificates/good") +
                NginxServer("path.example", value);
       },
       "/usr/local/psa/admin/conf/httpsd.pem",
       [](const std::string& value) -> std::optional<std::string> {
         if (BreaksLine(value)) return std::nullopt;
         return value;
       },
       GoodCombinedLine()},
      // DirectAdmin with Apache: a directive takes the first word of its
      // line.
      {"DirectAdmin (apache)",
       [this] {
         // The panel found first would be taken.
         RemoveFile("/usr/sbin/plesk");
         WriteFile("/usr/local/directadmin/custombuild/options.conf",
                   "webserver=apache\n");
         WriteFile("/usr/local/directadmin/conf/directadmin.conf",
                   "ssl=1\ncacert=/usr/local/directadmin/conf/cacert.pem\n"
                   "cakey=/etc/ssl/good.key\n");
         WriteFile("/usr/local/directadmin/data/users/alice/httpd.conf",
                   ApacheHost("good.example", "/etc/ssl/good.key"));
       },
       "/usr/local/directadmin/data/users/eve/httpd.conf",
       [](const std::string& value) {
         return ApacheHost(value, "/etc/ssl/good.key") +
                ApacheHost("key.example", value);
       },
       "/usr/local/directadmin/conf/cacert.pem",
       [](const std::string& value) -> std::optional<std::string> {
         const std::string first = FirstLine(value);
         return first.substr(0, first.find(' '));
       },
       "good.example;;" + Escaped(good().cert) + "\\n" + Escaped(good().key)},
  };
  GoodFiles();

  for (const VhostPanel& panel : panels) {
    SCOPED_TRACE(panel.name);
    panel.files();
    for (const Hostile& h : values()) {
      WriteFile(panel.vhosts, panel.hosts(h.value));
      WriteFile(panel.panel_cert, h.value);
      AgentConfig(h);

      std::vector<Channel> channels = RunOnce(h, bin_, false);

      EXPECT_EQ(last_.exit_status, 0) << h.name;
      Expected e{CommonTraces(h), {}};
      e.traces.push_back("panel " + panel.name + " detected");
      const std::optional<std::string> path = panel.path(h.value);
      if (FirstLine(h.value).size() > kMaxVhostLineBytes) {
        e.traces.push_back("failed to parse file " + panel.vhosts +
                           ": line too long");
      } else if (path) {
        e.traces.push_back("open " + Shown(*path) + ": ");
        e.shown = ShownAsPath(*path);
      }
      ExpectNoKeyText(h, panel.name, channels, e);
      ExpectCacheLine(h, panel.good_line);
    }
  }
}

TEST_F(KeyTextTest, MaintenanceCommandRecordsNeverShowKeyText) {
  Mkdir("/etc/wardenhall-quillgate");
  const std::string cli = InstallBinary(kCommand);
  const std::string pem = R"("key":)" + JsonString(good().key) +
                          R"(,"certificate":)" + JsonString(good().cert);
  const auto run = [&](const Hostile& h, const std::string& name,
                       const std::string& records, int status,
                       const std::vector<std::string>& traces) {
    WriteFile("/root/records.json", records);
    RunResult r = Run({cli, "-a", "/root/records.json"}, {}, kRunTimeout);
    EXPECT_FALSE(r.timed_out) << h.name << ": " << name;
    EXPECT_EQ(r.exit_status, status) << h.name << ": " << name;
    ExpectNoKeyText(
        h, name,
        {{"standard error", Lines(r.err)}, {"standard output", Lines(r.out)}},
        {traces, {}});
  };

  for (const Hostile& h : values()) {
    const std::string v = JsonString(h.value);
    std::vector<std::string> traces = {"record 0: bad ip address " +
                                       Placeholder(h.value.size())};
    if (BreaksLine(h.value)) {
      traces.push_back("record 1: domain holds a line break");
      traces.push_back("record 1: domain holds white space, skipped");
    }
    run(h, "\"ip\" and \"domain\"",
        R"([{"domain":"ip.example",)" + pem + R"(,"ip":)" + v + "},\n" +
            R"({"domain":)" + v + "," + pem + R"(,"ip":"192.0.2.7"},)" + "\n" +
            R"({"domain":"good.example",)" + pem + R"(,"ip":"192.0.2.8"}])",
        0, traces);
    EXPECT_THAT(Lines(ReadFile(kCache).value_or("")),
                Contains("good.example;;" + Escaped(good().key) + "\\n" +
                         Escaped(good().cert)))
        << h.name;
    EXPECT_THAT(Lines(ReadFile(kDest).value_or("")),
                Contains("192.0.2.8 good.example"))
        << h.name;

    const std::string failed = "failed to load certificate data: ";
    run(h, "raw in a record",
        R"([{"domain":"raw.example","key":)" + h.value + "}]", 1,
        {failed + "invalid JSON at byte "});
    run(h, "string never closed",
        R"([{"domain":"open.example","key":")" + h.value, 1, {failed});
  }
}

TEST_F(KeyTextTest, FatalReportAfterHostileLinesCarriesNoKeyText) {
  if (!std::filesystem::exists(kTestService)) {
    GTEST_SKIP() << "the test build of the service is not built";
  }
  if (std::string why = PeerMissing(); !why.empty()) GTEST_SKIP() << why;
  // The trigger is in the test build only.
  EXPECT_EQ(Slurp(HostPath(bin_)).find("WH_TEST_THROW_AFTER_REBUILD"),
            std::string::npos);
  const std::string bin = InstallBinary(kService, kTestService);
  Version("110.0");
  Peer peer(json::array());

  for (const Hostile& h : values()) {
    CPanelPlaces(h);
    WriteFile("/root/exception.txt", h.value);

    std::vector<Channel> channels =
        RunOnce(h, bin, false,
                {"SENTRY_DSN=" + peer.Dsn(),
                 "WH_TEST_THROW_AFTER_REBUILD=/root/exception.txt"});

    // The exception leaves the service through std::terminate.
    EXPECT_EQ(last_.term_signal, SIGABRT) << h.name;
    ExpectCacheLine(h, GoodCombinedLine());
    // The crash record of the row before is reported first.
    std::optional<json> fatal;
    for (size_t n = 0; !fatal; ++n) {
      std::optional<json> record = peer.NextRecord(seconds(10));
      if (!record) break;
      AddReport(*record, n, &channels);
      const json& exception = (*record)["event"]["exception"]["values"][0];
      if (exception.value("type", "") == "std::runtime_error") fatal = record;
    }
    ASSERT_TRUE(fatal) << h.name << ": no fatal report of the exception";
    const json& event = (*fatal)["event"];
    EXPECT_EQ(event["level"], "fatal") << h.name;
    // A text with PEM armour is replaced by its length.
    if (h.value.find("-----BEGIN") != std::string::npos) {
      EXPECT_EQ(event["exception"]["values"][0]["value"],
                Placeholder(h.value.size()))
          << h.name;
    }
    std::vector<std::string> crumbs;
    for (const json& crumb : event["breadcrumbs"]["values"]) {
      crumbs.push_back(crumb.value("message", ""));
    }
    // The breadcrumbs are the hostile run's lines.
    EXPECT_THAT(crumbs, Contains(HasSubstr("ssl.example_SSL.cache: \"ssl\": "
                                           "invalid integer <")))
        << h.name;
    ExpectNoKeyText(h, "fatal report", channels, CPanelExpected(h, false));
  }
}

}  // namespace
}  // namespace wh::testing
