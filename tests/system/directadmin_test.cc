// The service on fake DirectAdmin hosts with Apache, nginx in front of
// Apache, and OpenLiteSpeed: from the build options, the per-user
// web-server files and the panel's main configuration to the bytes, owner,
// mode and time of the SSL cache; in test mode without the panel's own
// certificate; and a rebuild in serve mode when a user's file changes.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_host.h"
#include "pem_files.h"
#include "service_fake_host.h"

namespace wh::testing {
namespace {

using ::testing::ElementsAre;

constexpr char kUsers[] = "/usr/local/directadmin/data/users";
constexpr char kConf[] = "/usr/local/directadmin/conf";

// A user's domain as the panel writes it for Apache: the plain server, then
// the SSL server with its certificate before its key.
std::string ApacheVhost(const std::string& user, const std::string& domain) {
  return fmt::format(R"(
<VirtualHost 203.0.113.20:80 [2001:db8::20]:80 >
	ServerName www.{1}
	ServerAlias www.{1} {1} 
	ServerAdmin webmaster@{1}
	DocumentRoot /home/{0}/domains/{1}/public_html
	UseCanonicalName OFF
	<IfModule !mod_ruid2.c>
		SuexecUserGroup {0} {0}
	</IfModule>
	CustomLog /var/log/httpd/domains/{1}.bytes bytes
</VirtualHost>

<VirtualHost 203.0.113.20:443 [2001:db8::20]:443 >
	SSLEngine on
	SSLCertificateFile /usr/local/directadmin/data/users/{0}/domains/{1}.cert.combined
	SSLCertificateKeyFile /usr/local/directadmin/data/users/{0}/domains/{1}.key
	SSLCACertificateFile /usr/local/directadmin/data/users/{0}/domains/{1}.cacert

	ServerName www.{1}
	ServerAlias www.{1} {1} mail.{1}
	ServerAdmin webmaster@{1}
	DocumentRoot /home/{0}/domains/{1}/private_html
	<Directory /home/{0}/domains/{1}/private_html>
		<FilesMatch "\.(inc|php|phtml|phps|php82)$">
			AddHandler "proxy:unix:/usr/local/php82/sockets/{0}.sock|fcgi://localhost" .inc .php .phtml .php82
		</FilesMatch>
	</Directory>
</VirtualHost>
)",
                     user, domain);
}

// The same for OpenLiteSpeed, key before certificate.
std::string OpenLiteSpeedVhost(const std::string& user,
                               const std::string& domain) {
  return fmt::format(R"(
virtualHost {1}-203.0.113.20-80 {{
  user                    {0}
  group                   {0}
  vhRoot                  /home/{0}/domains/{1}/
  phpIniOverride {{}}
  vhDomain                {1}
  vhAliases               www.{1}
  rewrite  {{
    enable                1
    RewriteCond %{{HTTP_HOST}} ^www\.(.+)$ [NC]
    RewriteRule ^(.*)$ http://%1/$1 [R=301,L]
  }}
}}

virtualHost {1}-203.0.113.20-443 {{
  user                    {0}
  group                   {0}
  vhRoot                  /home/{0}/domains/{1}/
  phpIniOverride {{}}
  vhDomain                {1}
  vhAliases               www.{1}
  vhssl  {{
    keyFile               /usr/local/directadmin/data/users/{0}/domains/{1}.key
    certFile              /usr/local/directadmin/data/users/{0}/domains/{1}.cert.combined
    certChain             1
  }}
  context /.well-known/acme-challenge {{
    location              /var/www/html/.well-known/acme-challenge
    allowBrowse           1
  }}
}}
)",
                     user, domain);
}

class DirectAdminTest : public ServiceFakeHost {
 protected:
  static void SetUpTestSuite() {
    pems_ = new std::vector<Pem>();
    for (const char* name :
         {"alpha.example", "beta.example", "gamma.example",
          "intermediate.example", "server.example", "root.example"}) {
      pems_->push_back(MakePem(name));
    }
  }
  static void TearDownTestSuite() {
    delete pems_;
    pems_ = nullptr;
  }

  static const Pem& pem(size_t i) { return (*pems_)[i]; }

  void Options(const std::string& webserver) {
    WriteFile("/usr/local/directadmin/custombuild/options.conf",
              "#PHP Settings\nphp1_release=8.2\nphp1_mode=php-fpm\n\n"
              "#WEB Server Settings\nwebserver=" +
                  webserver + "\nhttp_methods=ALL\n");
  }

  // A domain's key and certificate with its chain, where the panel keeps
  // them.
  void DomainFiles(const std::string& user, const std::string& domain,
                   const Pem& p) {
    const std::string base =
        std::string(kUsers) + "/" + user + "/domains/" + domain;
    WriteFile(base + ".key", p.key, 0600);
    WriteFile(base + ".cert.combined", p.cert + pem(3).cert);
  }

  // The panel's main configuration and its own key and certificates.
  void PanelFiles(bool ssl) {
    WriteFile(std::string(kConf) + "/directadmin.conf",
              fmt::format("add_userdb_quota=1\n#cacert=/etc/old.pem\n"
                          "cacert={0}/cacert.pem\ncakey={0}/cakey.pem\n"
                          "carootcert={0}/carootcert.pem\nssl={1}\n"
                          "SSL=0\nport=2222\n",
                          kConf, ssl ? 1 : 0));
    WriteFile(std::string(kConf) + "/cakey.pem", pem(4).key, 0600);
    WriteFile(std::string(kConf) + "/cacert.pem", pem(4).cert);
    WriteFile(std::string(kConf) + "/carootcert.pem", pem(5).cert);
  }

  // The cache line of a domain, its files in the order the block names
  // them.
  static std::string Entry(const std::string& domain, const Pem& p,
                           bool key_first) {
    const std::string key = Escaped(p.key);
    const std::string cert = Escaped(p.cert + pem(3).cert);
    return domain + ";;" +
           (key_first ? key + "\\n" + cert : cert + "\\n" + key) + "\n";
  }

  static std::vector<Pem>* pems_;
};

std::vector<Pem>* DirectAdminTest::pems_ = nullptr;

TEST_F(DirectAdminTest, EveryWebServerCachesEachSslServerThenThePanelEntry) {
  struct Case {
    const char* webserver;
    const char* file;
    std::string (*vhost)(const std::string&, const std::string&);
    bool key_first;
    const char* label;
  } cases[] = {
      {"apache", "httpd.conf", ApacheVhost, false, "DirectAdmin (apache)"},
      {"nginx_apache", "httpd.conf", ApacheVhost, false,
       "DirectAdmin (apache)"},
      {"openlitespeed", "openlitespeed.conf", OpenLiteSpeedVhost, true,
       "DirectAdmin (openlitespeed)"},
  };
  DomainFiles("alice", "alpha.example", pem(0));
  DomainFiles("alice", "beta.example", pem(1));
  DomainFiles("bob", "gamma.example", pem(2));
  PanelFiles(true);
  SetMTime(std::string(kConf) + "/cakey.pem", 1600000000, 0);
  SetMTime(std::string(kConf) + "/cacert.pem", 1600000000, 0);
  SetMTime(std::string(kConf) + "/carootcert.pem", 1650000000, 0);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.webserver);
    Options(c.webserver);
    const std::string alice = std::string(kUsers) + "/alice/" + c.file;
    const std::string bob = std::string(kUsers) + "/bob/" + c.file;
    WriteFile(alice, "# Auto generated by DirectAdmin\n" +
                         c.vhost("alice", "alpha.example") +
                         c.vhost("alice", "beta.example"));
    WriteFile(bob, c.vhost("bob", "gamma.example"));
    SetMTime(alice, 1700000000, 1);
    SetMTime(bob, 1700000000, 2);

    RunResult r = Run({bin_, "--once"});

    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_THAT(
        StripDatePrefixes(Lines(r.err)),
        ElementsAre("starting", "running on almalinux",
                    std::string("panel ") + c.label + " detected", "exiting"));
    EXPECT_EQ(ReadFile(kCache).value_or(""),
              Entry("alpha.example", pem(0), c.key_first) +
                  Entry("beta.example", pem(1), c.key_first) +
                  Entry("gamma.example", pem(2), c.key_first) +
                  "server.example;;" + Escaped(pem(4).key) + "\\n" +
                  Escaped(pem(4).cert) + "\\n" + Escaped(pem(5).cert) + "\n");
    ExpectServiceOwnedCache(1700000000000000002);
  }
}

// A NUL byte would cut the key's path short in the system call, into the
// name of the domain's real key file: no file has such a name.
TEST_F(DirectAdminTest, AKeyPathHoldingANulByteIsUnreadable) {
  const std::string key =
      std::string(kUsers) + "/alice/domains/alpha.example.key";
  const std::string shown = "open <" + std::to_string(key.size() + 2) +
                            " bytes, not shown>: Invalid argument";
  DomainFiles("alice", "alpha.example", pem(0));
  PanelFiles(true);
  for (const char* webserver : {"apache", "openlitespeed"}) {
    SCOPED_TRACE(webserver);
    const bool apache = std::string(webserver) == "apache";
    Options(webserver);
    std::string vhost = apache ? ApacheVhost("alice", "alpha.example")
                               : OpenLiteSpeedVhost("alice", "alpha.example");
    vhost.replace(vhost.find(key), key.size(), key + std::string("\0x", 2));
    WriteFile(std::string(kUsers) + "/alice/" +
                  (apache ? "httpd.conf" : "openlitespeed.conf"),
              vhost);

    RunResult r = Run({bin_, "--once"});

    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_THAT(StripDatePrefixes(Lines(r.err)),
                ElementsAre("starting", "running on almalinux",
                            std::string("panel DirectAdmin (") + webserver +
                                ") detected",
                            shown, "exiting"));
    EXPECT_EQ(ReadFile(kCache).value_or(""),
              "alpha.example;;" + Escaped(pem(0).cert + pem(3).cert) + "\n" +
                  "server.example;;" + Escaped(pem(4).key) + "\\n" +
                  Escaped(pem(4).cert) + "\\n" + Escaped(pem(5).cert) + "\n");
  }
}

// At its process limit the service can start no thread: it reads on its
// main thread and waits there for its checks and a stop signal, and says so
// once for each, instead of ending at its first thread. (DirectAdmin is
// found without running a command, which the limit would refuse too.)
TEST_F(DirectAdminTest, AtTheProcessLimitTheServiceServesOnItsMainThread) {
  constexpr uid_t kAlone = 4321;  // no other process runs as this user
  AddUser("solo", kAlone, kAlone);
  ASSERT_EQ(chown(HostPath(kCacheDir).c_str(), kAlone, kAlone), 0);
  Options("apache");
  DomainFiles("alice", "alpha.example", pem(0));
  PanelFiles(true);
  WriteFile(std::string(kUsers) + "/alice/httpd.conf",
            ApacheVhost("alice", "alpha.example"));
  for (const std::string& key :
       {std::string(kUsers) + "/alice/domains/alpha.example.key",
        std::string(kConf) + "/cakey.pem"}) {
    ASSERT_EQ(chown(HostPath(key).c_str(), kAlone, kAlone), 0) << key;
  }

  // One process for the user, the service itself: no thread can be added.
  // In test mode the PID file goes to the working directory.
  std::unique_ptr<Process> service = Start(
      {"/usr/bin/setpriv", "--reuid=4321", "--regid=4321", "--clear-groups",
       "--", "/usr/bin/prlimit", "--nproc=1", "--", bin_, "--testmode"},
      RunOptions{{}, kCacheDir});
  const std::string cache = Entry("alpha.example", pem(0), false) +
                            "server.example;;" + Escaped(pem(4).key) + "\\n" +
                            Escaped(pem(4).cert) + "\\n" +
                            Escaped(pem(5).cert) + "\n";
  ASSERT_TRUE(WaitUntil(
      [&] {
        return Serving(service->pid()) &&
               ReadFile(kCache).value_or("") == cache;
      },
      milliseconds(10000)))
      << service->StderrSoFar();

  service->Signal(SIGTERM);
  RunResult r = service->Wait(milliseconds(10000));
  EXPECT_EQ(r.exit_status, 0) << r.err;
  const std::string no_thread = "Resource temporarily unavailable";
  EXPECT_THAT(
      StripDatePrefixes(Lines(r.err)),
      ElementsAre(
          // Crash records need root.
          "can't record crashes: mkdir /var/lib: Permission denied", "starting",
          "running on almalinux", "panel DirectAdmin (apache) detected",
          "can't start a reading thread: " + no_thread +
              "; reading on this thread",
          "can't start the worker thread: " + no_thread +
              "; checking on the main thread",
          "got an interrupt", "exiting"));
}

TEST_F(DirectAdminTest, TestModeWithoutPanelCertificateAndUnsupportedServer) {
  Options("openlitespeed");
  DomainFiles("alice", "alpha.example", pem(0));
  WriteFile(std::string(kUsers) + "/alice/openlitespeed.conf",
            OpenLiteSpeedVhost("alice", "alpha.example"));
  PanelFiles(false);
  RemoveFile("/etc/passwd");  // no service user needed in test mode

  RunResult r = Run({bin_, "--once"}, RunOptions{{"TESTMODE=1"}, "/tmp"});

  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(
      StripDatePrefixes(Lines(r.err)),
      ElementsAre("starting", "running on almalinux",
                  "panel DirectAdmin (openlitespeed) detected",
                  "get panel certs path failed: not enough data", "exiting"));
  EXPECT_EQ(ReadFile(kCache).value_or(""),
            Entry("alpha.example", pem(0), true));
  Result<FileStat> st = Stat(kCache);
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->mode & 07777, 0600u & ~022u);
  EXPECT_EQ(st->uid, 0u);

  Options("nginx");
  r = Run({bin_, "--once"}, RunOptions{{"TESTMODE=1"}, "/tmp"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(StripDatePrefixes(Lines(r.err)),
              ElementsAre("starting", "running on almalinux",
                          "failed to detect panel"));
}

// Waits one real check interval (60 seconds).
TEST_F(DirectAdminTest, RebuildsWhenAUsersFileChanges) {
  Options("apache");
  DomainFiles("alice", "alpha.example", pem(0));
  DomainFiles("alice", "beta.example", pem(1));
  PanelFiles(true);
  const std::string alice = std::string(kUsers) + "/alice/httpd.conf";
  WriteFile(alice, ApacheVhost("alice", "alpha.example"));
  SetMTime(alice, 1700000000, 0);
  const std::string panel = "server.example;;" + Escaped(pem(4).key) + "\\n" +
                            Escaped(pem(4).cert) + "\\n" +
                            Escaped(pem(5).cert) + "\n";

  std::unique_ptr<Process> service = Start({bin_});
  const std::string first = Entry("alpha.example", pem(0), false) + panel;
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(kCache).value_or("") == first; },
                        milliseconds(10000)))
      << service->StderrSoFar();

  // The panel rewrites the user's file in place.
  WriteFile(alice, ApacheVhost("alice", "alpha.example") +
                       ApacheVhost("alice", "beta.example"));
  const std::string second = Entry("alpha.example", pem(0), false) +
                             Entry("beta.example", pem(1), false) + panel;
  EXPECT_TRUE(WaitUntil([&] { return ReadFile(kCache).value_or("") == second; },
                        milliseconds(75000)))
      << service->StderrSoFar();
  EXPECT_EQ(Stat(kCache)->mtime_ns, Stat(alice)->mtime_ns);

  StopWithSigterm(*service);
}

}  // namespace
}  // namespace wh::testing
