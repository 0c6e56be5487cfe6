// The service on fake Plesk hosts: nginx enabled, and Apache on both
// distribution families, from the generated virtual-host files and the
// panel command's answer to the bytes, owner, mode and time of the SSL
// cache; with bad virtual-host files and a failing panel command; and a
// rebuild in serve mode when the panel moves a new file into place.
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
using ::testing::ElementsAreArray;
using ::testing::MatchesRegex;

// The entry made from this file stands last in the cache, after those of the virtual hosts, and is
// named by the certificate's common name, with no port even when the panel runs Apache.
constexpr char kPanelCert[] = "/usr/local/psa/admin/conf/httpsd.pem";

// A server block pair as the panel writes it for nginx: the SSL server with
// its certificate (a quoted path) and the plain one that redirects.
std::string NginxVhost(const std::string& domain, const std::string& cert) {
  // {0} is the domain and {1} the certificate path, which serves for the key too because CertFile
  // puts both into one file. Braces meant for nginx are doubled so that fmt leaves them in. Only
  // the first server_name of the SSL server is expected in the cache; the aliases and the port 80
  // server, which has no certificate, add no line.
  return fmt::format(R"(#ATTENTION!
#
#DO NOT MODIFY THIS FILE BECAUSE IT WAS GENERATED AUTOMATICALLY,
#SO ALL YOUR CHANGES WILL BE LOST THE NEXT TIME THE FILE IS GENERATED.

server {{
	listen 203.0.113.10:443 ssl http2;
	listen [2001:db8::10]:443 ssl http2;

	server_name {0};
	server_name www.{0};
	server_name ipv4.{0};

	ssl_certificate             "{1}";
	ssl_certificate_key         "{1}";

	client_max_body_size 128m;
	root "/var/www/vhosts/{0}/httpdocs";
	access_log "/var/www/vhosts/system/{0}/logs/proxy_access_ssl_log";

	location ^~ /.well-known/acme-challenge/ {{
		root /var/www/vhosts/default/htdocs;
		types {{ }}
		default_type text/plain;
		satisfy any;
	}}

	location ~ /\.ht {{ deny all; }}

	location / {{
		proxy_pass https://203.0.113.10:7081;
		proxy_set_header Host             $host;
		proxy_set_header X-Forwarded-For  $proxy_add_x_forwarded_for;
	}}
}}

server {{
	listen 203.0.113.10:80;
	listen [2001:db8::10]:80;

	server_name {0};
	server_name www.{0};

	location / {{
		return 301 https://$host$request_uri;
	}}
}}
)",
                     domain, cert);
}

// The same for Apache behind no proxy; the name carries the port.
std::string ApacheVhost(const std::string& domain, const std::string& cert) {
  // Doubled braces again come out single: %{{HTTPS}} is written as %{HTTPS}. ServerName is quoted
  // and ends in ":443", and that port is expected to stay in the cache line's name; the port 80
  // host has no certificate and adds no line.
  return fmt::format(R"(<IfModule mod_ssl.c>

	<VirtualHost 203.0.113.10:443 [2001:db8::10]:443>
		ServerName "{0}:443"
		ServerAlias "www.{0}"
		ServerAlias "ipv4.{0}"
		UseCanonicalName Off

		DocumentRoot "/var/www/vhosts/{0}/httpdocs"
		CustomLog /var/www/vhosts/system/{0}/logs/access_ssl_log plesklog

		SSLEngine on
		SSLVerifyClient none
		SSLCertificateFile "{1}"

		<Directory /var/www/vhosts/{0}/httpdocs>
			<IfModule mod_fcgid.c>
				<Files ~ (\.fcgi$)>
					SetHandler fcgid-script
				</Files>
			</IfModule>
			SSLRequireSSL
		</Directory>
	</VirtualHost>

</IfModule>

<VirtualHost 203.0.113.10:80 [2001:db8::10]:80>
	ServerName "{0}:80"
	ServerAlias "www.{0}"
	RewriteEngine On
	RewriteCond %{{HTTPS}} off
	RewriteRule ^(.*)$ https://%{{HTTP_HOST}}$1 [R=301,L]
</VirtualHost>
)",
                     domain, cert);
}

// Each test lays out configuration files under the fake root, lets PanelCommand decide between
// nginx and Apache, runs the service, and compares its log and cache with texts built from the
// same Pem values.
class PleskTest : public ServiceFakeHost {
 protected:
  // Made once for the whole suite, since each MakePem call has openssl generate a 2048-bit RSA
  // key. The order of the names is what pem(i) relies on: 0 shop, 1 blog, 2 default, 3 host, the
  // last used for the panel itself.
  static void SetUpTestSuite() {
    pems_ = new std::vector<Pem>();
    for (const char* name :
         {"shop.example", "blog.example", "default.example", "host.example"}) {
      pems_->push_back(MakePem(name));
    }
  }
  static void TearDownTestSuite() {
    delete pems_;
    pems_ = nullptr;
  }

  // The panel command: answers "sbin nginxmng -s" with `body` (shell).
  void PanelCommand(const std::string& body, mode_t mode = 0755) {
    // "$*" joins the arguments with spaces, so any other call ends with status 2 before `body`
    // runs. After that, the script's status is that of the last command in `body`, unless it exits
    // or is killed earlier.
    WriteFile("/usr/sbin/plesk",
              "#!/bin/sh\n[ \"$*\" = \"sbin nginxmng -s\" ] || exit 2\n" +
                  body + "\n",
              mode);
  }

  // A certificate file of the panel: key and certificate in one.
  std::string CertFile(const std::string& name, const Pem& pem) {
    std::string path = "/opt/psa/var/certificates/" + name;
    // Key first, then certificate: the cache must hold the file's text in this order, so the
    // expected values are built as key + cert too.
    WriteFile(path, pem.key + pem.cert, 0600);
    // The path as seen inside the fake root, ready to be put into a configuration file; code that
    // works from outside the root needs HostPath.
    return path;
  }

  // Valid only between the suite's set-up and tear-down, which own the vector.
  static const Pem& pem(size_t i) { return (*pems_)[i]; }

  static std::vector<Pem>* pems_;
};

std::vector<Pem>* PleskTest::pems_ = nullptr;

// All cases run in one fake root, so files of earlier cases stay. The last two cases share the
// httpd directory, and there the later one writes the same texts again.
TEST_F(PleskTest, EveryEnvironmentCachesEachSslServerThenThePanelEntry) {
  struct Case {
    const char* name;
    const char* os_id;
    const char* command;
    const char* conf_dir;
    bool nginx;
    const char* label;
  } cases[] = {
      {"nginx enabled", "ubuntu", "echo '  Enabled '",
       "/etc/nginx/plesk.conf.d", true, "Plesk (nginx)"},
      {"apache on debian", "debian", "echo Disabled",
       "/etc/apache2/plesk.conf.d", false, "Plesk (apache on debian/ubuntu)"},
      {"apache on centos", "centos", "echo Disabled",
       "/etc/httpd/conf/plesk.conf.d", false, "Plesk (apache on centos/tm)"},
      {"nginx not installed", "almalinux",
       "echo 'Nginx is not installed' >&2; exit 1",
       "/etc/httpd/conf/plesk.conf.d", false, "Plesk (apache on centos/tm)"},
  };
  const std::string shop = CertFile("scf2Bx8Qk", pem(0));
  const std::string blog = CertFile("scfQw81Lp", pem(1));
  const std::string fallback = CertFile("scfDefLt0", pem(2));
  // Certificate before key, the reverse of CertFile. The expected panel line keeps this order,
  // which shows that the text is carried over as it stands and not put together anew.
  WriteFile(kPanelCert, pem(3).cert + pem(3).key);
  // The same second as the vhosts directory below but only 500 ns into it, so the newest source
  // can be told only by comparing nanoseconds.
  SetMTime(kPanelCert, 1700000000, 500);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetOsId(c.os_id);
    // The first case answers with a capital letter and spaces around the word, while other tests
    // answer "enabled": both must count as nginx being on.
    PanelCommand(c.command);
    auto vhost = c.nginx ? NginxVhost : ApacheVhost;
    const std::string dir = c.conf_dir;
    WriteFile(dir + "/vhosts/shop.example.conf", vhost("shop.example", shop));
    WriteFile(dir + "/vhosts/blog.example.conf", vhost("blog.example", blog));
    // Its name does not end in .conf, so old.example must not appear in the cache.
    WriteFile(dir + "/vhosts/blog.example.conf.bak",
              vhost("old.example", blog));
    WriteFile(dir + "/ip_default/203.0.113.10.conf",
              vhost("default.example", fallback));
    // Names shop.example a second time with another certificate. Duplicates are not merged: the
    // cache must hold both lines, this one later.
    WriteFile(dir + "/server.conf", vhost("shop.example", fallback));
    // Set after the files are written, because adding an entry to a directory renews its time.
    // 1700000000 s and 123456789 ns make the 1700000000123456789 expected of the cache at the end.
    SetMTime(dir + "/vhosts", 1700000000, 123456789);
    SetMTime(dir + "/ip_default", 1600000000, 0);

    RunResult r = Run({bin_, "--once"});

    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_THAT(
        StripDatePrefixes(Lines(r.err)),
        ElementsAre("starting", std::string("running on ") + c.os_id,
                    std::string("panel ") + c.label + " detected", "exiting"));
    const std::string port = c.nginx ? "" : ":443";
    auto line = [&](const std::string& domain, const Pem& p) {
      return domain + port + ";;" + Escaped(p.key + p.cert) + "\n";
    };
    // Within vhosts the files go by name, so blog precedes shop although it was written later.
    // Then come ip_default, server.conf and, last, the panel's own entry.
    EXPECT_EQ(ReadFile(kCache).value_or(""),
              line("blog.example", pem(1)) + line("shop.example", pem(0)) +
                  line("default.example", pem(2)) +
                  line("shop.example", pem(2)) + "host.example;;" +
                  Escaped(pem(3).cert + pem(3).key) + "\n");
    // The vhosts directory is the newest source.
    ExpectServiceOwnedCache(1700000000123456789);
  }
}

// The letters at the start of the names fix the order in which the files are read, and so the
// order of the log lines. No bad file may stop the others or change the exit status.
TEST_F(PleskTest, BadFilesAreLoggedAndSkipped) {
  PanelCommand("echo enabled");
  const std::string dir = "/etc/nginx/plesk.conf.d/vhosts";
  const std::string shop = CertFile("scf2Bx8Qk", pem(0));
  WriteFile(dir + "/a.conf", NginxVhost("shop.example", shop));
  // The length is given because the text holds NUL bytes, at which a plain C string would end; 18
  // counts the literal's closing NUL as well. The literal is split after \x7f, or the E would be
  // read as another hex digit. This file must yield neither a log line nor an entry.
  WriteFile(dir + "/b-binary.conf",
            std::string("\x7f"
                        "ELF\x02\x01\x01\x00\xff\xfe{{}\n\x00\xc3(",
                        18));
  // A dangling link: the target is never made, so the open fails, and the log names the link.
  Symlink(dir + "/c-gone.conf", "/etc/nginx/plesk.conf.d/vhosts/removed.conf");
  // The comment line has 70002 bytes, over the limit of 65535. The good server block before it is
  // lost too: long.example must not reach the cache.
  WriteFile(dir + "/d-long.conf", NginxVhost("long.example", shop) + "# " +
                                      std::string(70000, 'x') + "\n");
  std::string nested =
      "server {\n\tserver_name nested.example;\n\tssl_certificate " + shop +
      ";\n";
  // 300 blocks are opened and none is closed, nor is the server block. The entry is still
  // expected, without a complaint in the log.
  for (int i = 0; i < 300; ++i)
    nested += "\tlocation /l" + std::to_string(i) + " {\n";
  WriteFile(dir + "/e-nested.conf", nested);
  // A plain open for reading would wait on a FIFO without a writer, so the service would hang here
  // instead of logging the file.
  MakeFifo(dir + "/g-fifo.conf");
  Mkdir(dir + "/h-directory.conf");
  // Each line has 16 bytes, so 1048576 of them make exactly the limit of 16777216; the loop's <=
  // adds one more and passes it.
  std::string huge;
  while (huge.size() <= (size_t{16} << 20)) huge += "\t# comment line\n";
  WriteFile(dir + "/i-huge.conf", NginxVhost("huge.example", shop) + huge);
  // The block ends with the file and its certificate does not exist. The entry stays, with nothing
  // after ";;", and the failed open is logged after the configuration files and the panel's name.
  WriteFile(dir + "/f-unterminated.conf",
            "server {\n\tserver_name open.example;\n"
            "\tssl_certificate /opt/psa/var/certificates/missing;\n");
  // A panel certificate without a common name.
  WriteFile(kPanelCert, MakePem("", "/O=Hosting").cert);

  RunResult r = Run({bin_, "--once"});

  ASSERT_EQ(r.exit_status, 0) << r.err;
  // A random (version 4) UUID: the third group starts with 4 and the fourth with 8, 9, a or b.
  const std::string uuid =
      "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";
  // The element type is spelled out because the list mixes plain strings with regex matchers. The
  // two name lines are matched separately, so their UUIDs need not agree. A missing server.conf is
  // logged, but the missing ip_default directory is not.
  EXPECT_THAT(
      StripDatePrefixes(Lines(r.err)),
      ElementsAreArray<::testing::Matcher<std::string>>(
          {"starting", "running on almalinux", "panel Plesk (nginx) detected",
           // The change check names the panel entry too, anew.
           MatchesRegex("using plesk-" + uuid + " as panel's common name"),
           "failed to read file " + dir + "/c-gone.conf: open " + dir +
               "/c-gone.conf: No such file or directory",
           "failed to parse file " + dir +
               "/d-long.conf: line too long: more than 65535 bytes before "
               "its line feed",
           "failed to read file " + dir + "/g-fifo.conf: open " + dir +
               "/g-fifo.conf: not a regular file",
           "failed to read file " + dir + "/h-directory.conf: open " + dir +
               "/h-directory.conf: not a regular file",
           "failed to parse file " + dir + "/i-huge.conf: read " + dir +
               "/i-huge.conf: file is too large (more than 16777216 bytes)",
           "failed to read file /etc/nginx/plesk.conf.d/server.conf: open "
           "/etc/nginx/plesk.conf.d/server.conf: No such file or directory",
           MatchesRegex("using plesk-" + uuid + " as panel's common name"),
           "open /opt/psa/var/certificates/missing: No such file or directory",
           "exiting"}));
  const std::string value = Escaped(pem(0).key + pem(0).cert);
  std::vector<std::string> lines = Lines(ReadFile(kCache).value_or(""));
  // Fatal on a mismatch, since the lines are indexed below.
  ASSERT_EQ(lines.size(), 4u) << ReadFile(kCache).value_or("");
  EXPECT_EQ(lines[0], "shop.example;;" + value);
  EXPECT_EQ(lines[1], "nested.example;;" + value);
  EXPECT_EQ(lines[2], "open.example;;");
  EXPECT_THAT(lines[3], MatchesRegex("plesk-" + uuid + ";;-----BEGIN .*"));
}

// A NUL byte would cut the path short in the system call, into the name of
// the certificate file it starts with: no file has such a name.
TEST_F(PleskTest, APathHoldingANulByteIsUnreadable) {
  // This file exists and is readable, so a path cut at the NUL would open it and put its text into
  // the cache, where an empty value is expected.
  const std::string shop = CertFile("scf2Bx8Qk", pem(0));
  // The length 2 keeps the NUL and the x; without it the literal would count as empty.
  const std::string with_nul = shop + std::string("\0x", 2);
  // The log gives the path's length in place of its bytes: 35 for the certificate path and 2 more
  // make "open <37 bytes, not shown>".
  const std::string shown = "open <" + std::to_string(with_nul.size()) +
                            " bytes, not shown>: Invalid argument";
  WriteFile(kPanelCert, pem(3).cert + pem(3).key);
  for (bool nginx : {true, false}) {
    SCOPED_TRACE(nginx ? "nginx" : "apache");
    PanelCommand(nginx ? "echo enabled" : "echo disabled");
    const std::string dir =
        nginx ? "/etc/nginx/plesk.conf.d" : "/etc/httpd/conf/plesk.conf.d";
    WriteFile(dir + "/server.conf", "");
    WriteFile(dir + "/vhosts/shop.example.conf",
              (nginx ? NginxVhost : ApacheVhost)("shop.example", with_nul));

    RunResult r = Run({bin_, "--once"});

    ASSERT_EQ(r.exit_status, 0) << r.err;
    std::vector<std::string> lines = StripDatePrefixes(Lines(r.err));
    // Exactly one: the failure must be logged, and not repeated within the run.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), shown), 1) << r.err;
    EXPECT_EQ(ReadFile(kCache).value_or(""),
              std::string(nginx ? "shop.example" : "shop.example:443") +
                  ";;\nhost.example;;" + Escaped(pem(3).cert + pem(3).key) +
                  "\n");
  }
}

// Finding no panel is not an error for --once, which still exits with 0. Status 1 alone does not
// decide it: with "Nginx is not installed" the first test expects Plesk on Apache, with the
// database message here no panel. The cases with 5000000 bytes overfill a pipe, so a command whose
// output nobody reads would block.
TEST_F(PleskTest, FailingPanelCommandMeansNoPlesk) {
  struct Case {
    const char* name;
    const char* body;  // nullptr: no command at all
    mode_t mode;
  } cases[] = {
      {"missing", nullptr, 0755},
      {"not executable", "echo Enabled", 0644},
      {"killed by a signal", "kill -9 $$", 0755},
      {"other failure", "echo 'Unable to connect to database' >&2; exit 1",
       0755},
      {"megabytes of output", "head -c 5000000 /dev/zero | tr '\\0' x", 0755},
      {"megabytes of errors", "head -c 5000000 /dev/zero >&2; exit 1", 0755},
  };
  for (const Case& c : cases) {
    // Clears the script of the case before, so that "missing" has none and no earlier mode
    // lingers.
    RemoveFile("/usr/sbin/plesk");
    if (c.body != nullptr) PanelCommand(c.body, c.mode);
    RunResult r = Run({bin_, "--once"});
    EXPECT_EQ(r.exit_status, 0) << c.name << ": " << r.err;
    EXPECT_THAT(StripDatePrefixes(Lines(r.err)),
                ElementsAre("starting", "running on almalinux",
                            "failed to detect panel"))
        << c.name;
  }
}

// Waits one real check interval (30 seconds).
TEST_F(PleskTest, RebuildsWhenThePanelMovesANewFileIntoPlace) {
  PanelCommand("echo Enabled");
  const std::string dir = "/etc/nginx/plesk.conf.d/vhosts";
  const std::string shop = CertFile("scf2Bx8Qk", pem(0));
  const std::string blog = CertFile("scfQw81Lp", pem(1));
  WriteFile(dir + "/shop.example.conf", NginxVhost("shop.example", shop));
  WriteFile("/etc/nginx/plesk.conf.d/server.conf", "");
  WriteFile(kPanelCert, pem(3).cert);
  // Old times, set after the files are in place, so that the rename below gives the directory a
  // clearly newer one.
  SetMTime(dir, 1700000000, 0);
  SetMTime(kPanelCert, 1600000000, 0);

  // Without --once the service keeps running and checks its sources at intervals.
  std::unique_ptr<Process> service = Start({bin_});
  const std::string first = "shop.example;;" +
                            Escaped(pem(0).key + pem(0).cert) + "\n" +
                            "host.example;;" + Escaped(pem(3).cert) + "\n";
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(kCache).value_or("") == first; },
                        milliseconds(10000)))
      << service->StderrSoFar();

  // The panel writes a new file aside and renames it into the directory.
  WriteFile("/etc/nginx/plesk.conf.d/blog.tmp",
            NginxVhost("blog.example", blog));
  // The rename runs in the test's own process, hence HostPath. It puts the complete file into
  // vhosts in one step and renews the directory's time; until then the file lies outside vhosts
  // under a name without .conf.
  ASSERT_EQ(std::rename(HostPath("/etc/nginx/plesk.conf.d/blog.tmp").c_str(),
                        HostPath(dir + "/blog.example.conf").c_str()),
            0);
  // blog.example.conf sorts before shop.example.conf, so the new line goes ahead of the unchanged
  // first text.
  const std::string second =
      "blog.example;;" + Escaped(pem(1).key + pem(1).cert) + "\n" + first;
  // 45 seconds leave room for one full interval of 30 and the rebuild.
  EXPECT_TRUE(WaitUntil([&] { return ReadFile(kCache).value_or("") == second; },
                        milliseconds(45000)))
      << service->StderrSoFar();
  // The directory, renewed by the rename, is now newer than the panel certificate, and the cache
  // must take over its time to the nanosecond.
  EXPECT_EQ(Stat(kCache)->mtime_ns, Stat(dir)->mtime_ns);

  StopWithSigterm(*service);
}

}  // namespace
}  // namespace wh::testing
