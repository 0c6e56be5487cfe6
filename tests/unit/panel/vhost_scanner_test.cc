/*
 * Feeds configuration texts through the rule tables of Plesk and DirectAdmin and compares the
 * domains and certificate paths that come out. Scan builds a VhostUserConfig from one table and
 * parses a text in memory, and ScanOk adds the check that parsing succeeded. Larger fixtures cover
 * the layout of real files, short ones single rules about depth, quotes, line length and damaged
 * input. FailingReader stands in for a file that breaks off while being read. The last test goes
 * below the scanner and compares each table's expressions with plain RE2 on the same fixtures.
 */
#include "panel/vhost_scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "common/line_reader.h"
#include "panel/directadmin.h"
#include "panel/panel_fakes.h"
#include "panel/plesk.h"

namespace wh {
namespace {

using namespace std::string_literals;

// Must give a reference to the same object on each call: the nested block test tells nginx cases
// from the others by comparing addresses. at() throws on an unknown name, so a renamed environment
// stops the test instead of scanning with empty rules.
const VhostRules& PleskNginx() { return PleskEnvs().at("nginx").rules; }
const VhostRules& PleskApache() {
  return PleskEnvs().at("apache_centos").rules;
}
const VhostRules& DaApache() { return DaEnvs().at("apache").rules; }
const VhostRules& DaOpenLiteSpeed() {
  return DaEnvs().at("openlitespeed").rules;
}

// The start expression is passed on its own besides the full table. Parser and reader are built
// anew for each call, so no open block or depth carries over from one text to the next.
Result<std::vector<CertPath>> Scan(const VhostRules& rules,
                                   std::string_view text) {
  StringReader reader(text);
  return VhostUserConfig(rules.vhost, rules).Parse(reader);
}

// The check does not stop the test, so a failed parse goes on as an empty list. Cases that want an
// empty list would then still compare equal, and only the expectation here reports the error. The
// message is read only when the expectation fails, which is when an error exists.
std::vector<CertPath> ScanOk(const VhostRules& rules, std::string_view text) {
  Result<std::vector<CertPath>> blocks = Scan(rules, text);
  EXPECT_TRUE(blocks.has_value()) << blocks.error().message();
  return blocks.value_or(std::vector<CertPath>{});
}

// What the panel writes for one domain with nginx in front: an SSL server
// and a plain one, each with the ACME location whose "types { }" opens and
// closes a nested block on one line.
constexpr char kPleskNginxConf[] = R"(#ATTENTION!
#
#DO NOT MODIFY THIS FILE BECAUSE IT WAS GENERATED AUTOMATICALLY,
#SO ALL YOUR CHANGES WILL BE LOST THE NEXT TIME THE FILE IS GENERATED.

server {
	listen 203.0.113.10:443 ssl http2;
	listen [2001:db8::10]:443 ssl http2;

	server_name shop.example;
	server_name www.shop.example;
	server_name ipv4.shop.example;

	ssl_certificate             "/opt/psa/var/certificates/scf2Bx8Qk";
	ssl_certificate_key         "/opt/psa/var/certificates/scf2Bx8Qk";
	ssl_client_certificate      /opt/psa/var/certificates/scfT4b1zM;

	client_max_body_size 128m;

	root "/var/www/vhosts/shop.example/httpdocs";
	access_log "/var/www/vhosts/system/shop.example/logs/proxy_access_ssl_log";
	error_log "/var/www/vhosts/system/shop.example/logs/proxy_error_log";

	location ^~ /.well-known/acme-challenge/ {
		root /var/www/vhosts/default/htdocs;

		types { }
		default_type text/plain;

		satisfy any;
	}

	location ~ /\.ht { deny all; }

	location / {
		proxy_pass https://203.0.113.10:7081;
		proxy_set_header Host             $host;
		proxy_set_header X-Real-IP        $remote_addr;
		proxy_set_header X-Forwarded-For  $proxy_add_x_forwarded_for;
	}

	#extension letsencrypt begin
	#extension letsencrypt end
}

server {
	listen 203.0.113.10:80;
	listen [2001:db8::10]:80;

	server_name shop.example;
	server_name www.shop.example;

	location ^~ /.well-known/acme-challenge/ {
		types { }
		default_type text/plain;
	}

	location / {
		return 301 https://$host$request_uri;
	}
}

server {
	listen 203.0.113.10:443 ssl http2;

	server_name blog.shop.example;
	server_name www.blog.shop.example;

	ssl_certificate             /opt/psa/var/certificates/scfQw81Lp;
	ssl_certificate_key         /opt/psa/var/certificates/scfQw81Lp;
}
)";

TEST(VhostScannerTest, PleskNginxFileGivesOneEntryPerSslServer) {
  // The same file as the panel writes it, and with CRLF line ends.
  std::string crlf;
  for (char c : std::string_view(kPleskNginxConf)) {
    // The carriage return goes in ahead of the line feed, so each line ends in CRLF. If it were
    // taken as part of the line's content, names or paths would differ from those of the first
    // text.
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  for (const std::string& text : {std::string(kPleskNginxConf), crlf}) {
    EXPECT_EQ(
        ScanOk(PleskNginx(), text),
        (std::vector<CertPath>{
            {"shop.example", {"/opt/psa/var/certificates/scf2Bx8Qk"}},
            {"blog.shop.example", {"/opt/psa/var/certificates/scfQw81Lp"}}}));
  }
}

constexpr char kPleskApacheConf[] = R"(<IfModule mod_ssl.c>

	<VirtualHost 203.0.113.10:7081 [2001:db8::10]:7081 127.0.0.1:7081>
		ServerName "shop.example:443"
		ServerAlias "www.shop.example"
		ServerAlias "ipv4.shop.example"
		UseCanonicalName Off

		DocumentRoot "/var/www/vhosts/shop.example/httpdocs"
		CustomLog /var/www/vhosts/system/shop.example/logs/access_ssl_log plesklog
		ErrorLog "/var/www/vhosts/system/shop.example/logs/error_log"

		SSLEngine on
		SSLVerifyClient none
		SSLCertificateFile "/opt/psa/var/certificates/scf2Bx8Qk"
		SSLCACertificateFile "/opt/psa/var/certificates/scfT4b1zM"

		<Directory /var/www/vhosts/shop.example/httpdocs>
			<IfModule mod_fcgid.c>
				<Files ~ (\.fcgi$)>
					SetHandler fcgid-script
					Options +ExecCGI
				</Files>
			</IfModule>
			SSLRequireSSL
		</Directory>
	</VirtualHost>

</IfModule>

<VirtualHost 203.0.113.10:7080 [2001:db8::10]:7080 127.0.0.1:7080>
	ServerName "shop.example:80"
	ServerAlias "www.shop.example"
	DocumentRoot "/var/www/vhosts/shop.example/httpdocs"
	RewriteEngine On
	RewriteCond %{HTTPS} off
	RewriteRule ^(.*)$ https://%{HTTP_HOST}$1 [R=301,L]
</VirtualHost>

<VirtualHost 203.0.113.11:7081>
	servername   webmail.shop.example   
	sslcertificatefile   /opt/psa/var/certificates/with space.pem  
</VirtualHost>
)";

// The first host keeps ":443" because the port is part of the quoted ServerName. The host on port
// 7080 has a name but no certificate and is dropped. The last host is written in lower case with
// blanks around its values: directives match in any case, outer blanks go, and the blank inside
// "with space.pem" stays.
TEST(VhostScannerTest, PleskApacheFileStripsQuotesAndKeepsThePort) {
  EXPECT_EQ(ScanOk(PleskApache(), kPleskApacheConf),
            (std::vector<CertPath>{
                {"shop.example:443", {"/opt/psa/var/certificates/scf2Bx8Qk"}},
                {"webmail.shop.example",
                 {"/opt/psa/var/certificates/with space.pem"}}}));
}

constexpr char kDaHttpdConf[] =
    R"(# Auto generated apache config file by DirectAdmin version 1.66.0
# Modifying this file is not recommended as any changes you make will be
# overwritten when the user makes any changes to their website

<VirtualHost 203.0.113.20:80 [2001:db8::20]:80 >
	ServerName www.alpha.example
	ServerAlias www.alpha.example alpha.example 
	ServerAdmin webmaster@alpha.example
	DocumentRoot /home/alice/domains/alpha.example/public_html
	UseCanonicalName OFF
	<IfModule !mod_ruid2.c>
		SuexecUserGroup alice alice
	</IfModule>
	CustomLog /var/log/httpd/domains/alpha.example.bytes bytes
	ErrorLog /var/log/httpd/domains/alpha.example.error.log
</VirtualHost>

<VirtualHost 203.0.113.20:443 [2001:db8::20]:443 >
	SSLEngine on
	SSLCertificateFile /usr/local/directadmin/data/users/alice/domains/alpha.example.cert.combined
	SSLCertificateKeyFile /usr/local/directadmin/data/users/alice/domains/alpha.example.key
	SSLCACertificateFile /usr/local/directadmin/data/users/alice/domains/alpha.example.cacert

	ServerName www.alpha.example
	ServerAlias www.alpha.example alpha.example mail.alpha.example
	ServerAdmin webmaster@alpha.example
	DocumentRoot /home/alice/domains/alpha.example/private_html
	<Directory /home/alice/domains/alpha.example/private_html>
		<FilesMatch "\.(inc|php|phtml|phps|php82)$">
			AddHandler "proxy:unix:/usr/local/php82/sockets/alice.sock|fcgi://localhost" .inc .php .phtml .php82
		</FilesMatch>
	</Directory>
</VirtualHost>

<VirtualHost 203.0.113.20:443 >
	ServerName www.sub.alpha.example
	SSLCertificateKeyFile /etc/ssl/sub.key SSLCertificateFile /etc/ssl/sub.crt
</VirtualHost>
)";

// Unlike the Plesk tables, this one reports the key file as well as the certificate, though not
// the SSLCACertificateFile. In the host for alpha.example the certificate line stands above the
// key line, and the paths keep that order. The first host has no certificate and gives nothing.
TEST(VhostScannerTest, DirectAdminApacheFileTakesTheLastNameAndLineOrder) {
  EXPECT_EQ(
      ScanOk(DaApache(), kDaHttpdConf),
      (std::vector<CertPath>{
          {"alpha.example",
           {"/usr/local/directadmin/data/users/alice/domains/"
            "alpha.example.cert.combined",
            "/usr/local/directadmin/data/users/alice/domains/"
            "alpha.example.key"}},
          // On one line the key comes first.
          {"sub.alpha.example", {"/etc/ssl/sub.key", "/etc/ssl/sub.crt"}}}));
}

constexpr char kDaOpenLiteSpeedConf[] =
    R"(virtualHost alpha.example-203.0.113.20-80 {
  user                    alice
  group                   alice
  vhRoot                  /home/alice/domains/alpha.example/
  allowSymbolLink         1
  enableScript            1
  restrained              1
  maxKeepAliveReq
  smartKeepAlive
  setUIDMode              2
  chrootMode              0
  configFile              /usr/local/directadmin/data/users/alice/openlitespeed.conf
  phpIniOverride {}
  vhDomain                alpha.example
  vhAliases               www.alpha.example
  rewrite  {
    enable                1
    autoLoadHtaccess      1
    RewriteCond %{HTTP_HOST} ^www\.(.+)$ [NC]
    RewriteRule ^(.*)$ http://%1/$1 [R=301,L]
  }
  context /.well-known/acme-challenge {
    location              /var/www/html/.well-known/acme-challenge
    allowBrowse           1
  }
}

virtualHost alpha.example-203.0.113.20-443 {
  user                    alice
  group                   alice
  vhRoot                  /home/alice/domains/alpha.example/
  phpIniOverride {}
  vhDomain                alpha.example
  vhAliases               www.alpha.example
  vhssl  {
    keyFile               /usr/local/directadmin/data/users/alice/domains/alpha.example.key
    certFile              /usr/local/directadmin/data/users/alice/domains/alpha.example.cert.combined
    certChain             1
    CACertFile            /usr/local/directadmin/data/users/alice/domains/alpha.example.cacert
  }
  rewrite  {
    RewriteCond %{HTTP_HOST} ^alpha\.example$
  }
}

virtualHost beta.example-203.0.113.20-443 {
  vhDomain                beta.example
  vhssl  {
    certFile              /usr/local/directadmin/data/users/alice/domains/beta.example.cert.combined
    keyFile               /usr/local/directadmin/data/users/alice/domains/beta.example.key
  }
}
)";

// The paths stand inside a nested vhssl block and still belong to the virtualHost around it. In
// alpha.example the key comes first and in beta.example the certificate, each as the lines have
// it. A depth error at `phpIniOverride {}` or at the braces of %{HTTP_HOST} would lose
// beta.example or merge it into the block before.
TEST(VhostScannerTest, DirectAdminOpenLiteSpeedFileKeepsLaterBlocks) {
  EXPECT_EQ(
      ScanOk(DaOpenLiteSpeed(), kDaOpenLiteSpeedConf),
      (std::vector<CertPath>{
          {"alpha.example",
           {"/usr/local/directadmin/data/users/alice/domains/alpha.example.key",
            "/usr/local/directadmin/data/users/alice/domains/"
            "alpha.example.cert.combined"}},
          {"beta.example",
           {"/usr/local/directadmin/data/users/alice/domains/"
            "beta.example.cert.combined",
            "/usr/local/directadmin/data/users/alice/domains/"
            "beta.example.key"}}}));
}

// Lines that open and close a nested block on themselves, as generated
// files hold them. Each sits in a block followed by another; both blocks
// must come out.
TEST(VhostScannerTest, NestedBlockOpenedAndClosedOnOneLineKeepsTheDepth) {
  // `rules` is a reference, not a copy, because the loop below compares its address. The line "}
  // else {" closes one block and opens another, so it too must leave the depth as it was.
  struct Case {
    const VhostRules& rules;
    const char* start;
    const char* line;
  } cases[] = {
      {PleskNginx(), "server {", "types { }"},
      {PleskNginx(), "server {", "location ~ /\\.ht { deny all; }"},
      {PleskNginx(), "server {", "if ($scheme = http) { return 301 x; }"},
      {PleskNginx(), "server {", "} else {"},
      {DaOpenLiteSpeed(), "virtualHost a {", "phpIniOverride {}"},
      {DaOpenLiteSpeed(), "virtualHost a {",
       "RewriteCond %{HTTP_HOST} ^www\\.(.+)$ [NC]"},
  };
  for (const Case& c : cases) {
    const bool nginx = &c.rules == &PleskNginx();
    // Puts the tested line between the name and the path, so that an error in either direction
    // shows. If the line lowered the depth from 1 to 0, the block would end before its path and be
    // dropped. If it raised the depth to 2, the closing brace would only bring it back to 1, and
    // the start of two.example would fall inside one.example.
    auto block = [&](const char* domain) {
      std::string name = nginx ? "server_name " + std::string(domain) + ";"
                               : "vhDomain " + std::string(domain);
      std::string path = nginx
                             ? "ssl_certificate /c/" + std::string(domain) + ";"
                             : "certFile /c/" + std::string(domain);
      return std::string(c.start) + "\n" + name + "\n" + c.line + "\n" + path +
             "\n}\n";
    };
    EXPECT_EQ(ScanOk(c.rules, block("one.example") + block("two.example")),
              (std::vector<CertPath>{{"one.example", {"/c/one.example"}},
                                     {"two.example", {"/c/two.example"}}}))
        << c.line;
  }
}

// Each case pins one rule of the block scanner. A block yields an entry only with both a non-empty
// domain and at least one path, yet an empty path from a pair of quotes is kept. Closing lines are
// still searched for names and paths, while start lines and nested opening lines are not: in the
// second case /a is lost but b.example, on the closing line, replaces a.example.
TEST(VhostScannerTest, BlockRules) {
  // Together with the five bytes of "#abcd" the line is exactly 65535 bytes long, the longest one
  // accepted. ReaderErrorDropsTheWholeFile covers the line that is one byte longer.
  const std::string long_tail(65535 - 5, 'x');  // after "#abcd"
  // `text` is a std::string because the binary case holds a zero byte. Its literal needs the s
  // suffix, as a plain literal would end at that byte. In the Apache case the inner <VirtualHost>
  // adds no depth, so the first closing tag ends the block and /late lies outside it.
  struct Case {
    const char* name;
    const VhostRules& rules;
    std::string text;
    std::vector<CertPath> want;
  } cases[] = {
      {"start line is never scanned",
       PleskNginx(),
       "server { server_name start.example;\nssl_certificate /a;\n}\n",
       {}},
      {"an opening line is tested for nothing else",
       PleskNginx(),
       "server {\nserver_name a.example;\nssl_certificate /a; location / {\n"
       "server_name b.example; }\nssl_certificate /c;\n}\n",
       {{"b.example", {"/c"}}}},
      {"last name line wins",
       PleskNginx(),
       "server {\nserver_name a.example;\nserver_name www.a.example;\n"
       "server_name ipv4.b.example;\nssl_certificate /a;\n}\n",
       {{"b.example", {"/a"}}}},
      {"a line listing several names is no name line",
       PleskNginx(),
       "server {\nserver_name a.example;\nserver_name x.example y.example;\n"
       "ssl_certificate /a;\n}\n",
       {{"a.example", {"/a"}}}},
      {"quotes: one pair only, both ends only",
       PleskNginx(),
       "server {\nserver_name \"\"q.example\"\";\n"
       "ssl_certificate \"/a\"b\";\nssl_certificate \"/one-end;\n"
       "ssl_certificate \"\";\n}\n",
       {{"\"q.example\"", {"/a\"b", "\"/one-end", ""}}}},
      {"a domain emptied by quotes replaces the earlier one",
       PleskNginx(),
       "server {\nserver_name a.example;\nserver_name \"\";\n"
       "ssl_certificate /a;\n}\n",
       {}},
      {"DirectAdmin keeps quotes",
       DaApache(),
       "<VirtualHost *:443>\nServerName \"a.example\"\n"
       "SSLCertificateFile \"/a\"\n</VirtualHost>\n",
       {{"\"a.example\"", {"\"/a\""}}}},
      {"no name or no path: dropped",
       DaApache(),
       "<VirtualHost *:443>\nSSLCertificateFile /a\n</VirtualHost>\n"
       "<VirtualHost *:443>\nServerName a.example\n</VirtualHost>\n"
       "<VirtualHost *:443>\nServerName b.example\nSSLCertificateFile /b\n"
       "</VirtualHost>\n",
       {{"b.example", {"/b"}}}},
      {"Apache sections are not counted",
       DaApache(),
       "<VirtualHost *:443>\nServerName a.example\n<VirtualHost *:80>\n"
       "SSLCertificateFile /a\n</VirtualHost>\nSSLCertificateFile /late\n"
       "</VirtualHost>\n",
       {{"a.example", {"/a"}}}},
      {"name, path and closing on one line",
       PleskNginx(),
       "server {\nserver_name a.example; ssl_certificate /a; }\n"
       "server_name b.example;\nssl_certificate /b;\n}\n",
       {{"a.example", {"/a"}}}},
      {"input ends inside a block",
       DaOpenLiteSpeed(),
       "virtualHost a {\nvhDomain a.example\nvhssl {\ncertFile /a\n",
       {{"a.example", {"/a"}}}},
      {"255 unclosed openings wrap the depth to 0",
       PleskNginx(),
       "server {\nserver_name a.example;\nssl_certificate /a;\n" +
           [] {
             // The server line sets the depth to 1, and 255 more openings make 256, which is 0 in
             // an eight-bit counter. The scanner then takes the block as closed and gives out
             // a.example, so the next server line starts a block of its own.
             std::string s;
             for (int i = 0; i < 255; ++i) s += "location / {\n";
             return s;
           }() +
           "server {\nserver_name b.example;\nssl_certificate /b;\n}\n",
       {{"a.example", {"/a"}}, {"b.example", {"/b"}}}},
      {"300 openings: the rest is outside any block",
       DaOpenLiteSpeed(),
       "virtualHost a {\nvhDomain a.example\ncertFile /a\n" +
           [] {
             // The block again ends at opening 255, when the depth wraps to 0. The remaining 45
             // context lines match no start line, so they open nothing, and the name and path
             // after them are ignored.
             std::string s;
             for (int i = 0; i < 300; ++i) s += "context /x {\n";
             return s;
           }() +
           "vhDomain b.example\ncertFile /b\n}\n",
       {{"a.example", {"/a"}}}},
      {"a line of 65,535 bytes is read",
       PleskNginx(),
       "server {\nserver_name a.example;\nssl_certificate /a;\n#abcd" +
           long_tail + "\n}\n",
       {{"a.example", {"/a"}}}},
      // \S takes no byte of invalid UTF-8, so such a path ends before it.
      {"binary lines pass, invalid UTF-8 ends a capture",
       DaApache(),
       "<VirtualHost *:443>\n\xff\xfe\x00\x01\n"
       "ServerName caf\xc3\xa9.example\n"
       "SSLCertificateFile /\xe9t\xe9\n</VirtualHost>\n"s,
       {{"caf\xc3\xa9.example", {"/"}}}},
      {"empty file", PleskNginx(), "", {}},
  };
  // One table is scanned per case, and a failing case does not stop the rest; its name appears in
  // the message.
  for (const Case& c : cases) {
    EXPECT_EQ(ScanOk(c.rules, c.text), c.want) << c.name;
  }
}

// A Reader that gives its text and then fails.
class FailingReader : public Reader {
 public:
  // Owns its text: the tests hand it temporaries.
  explicit FailingReader(std::string text) : text_(std::move(text)) {}
  // Hands out at most `n` bytes and keeps the rest for the next call, so the text arrives whole
  // whatever buffer size the caller uses. Once it is used up, each further call that asks for more
  // fails. It does not report an end of input, which the parser would take for a complete file.
  Result<size_t> Read(char* buf, size_t n) override {
    if (text_.empty()) return Error::Io("read /x: Input/output error");
    size_t count = std::min(n, text_.size());
    std::copy_n(text_.data(), count, buf);
    // Dropping what was copied is what moves the reader on; without it the same bytes would come
    // back on each call and the error would never be reached.
    text_.erase(0, count);
    return count;
  }

 private:
  std::string text_;
};

// An error must not leave a partial list behind. In both halves a complete, valid block comes
// before the failure, and the caller still gets just the error.
TEST(VhostScannerTest, ReaderErrorDropsTheWholeFile) {
  const std::string good =
      "server {\nserver_name a.example;\nssl_certificate /a;\n}\n";
  // The "#" and 65535 more bytes make 65536, one above the limit. That the line is a comment does
  // not help, as the length is checked on the raw line.
  Result<std::vector<CertPath>> too_long =
      Scan(PleskNginx(), good + "#" + std::string(65535, 'x') + "\n");
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error().message(),
            "line too long: more than 65535 bytes before its line feed");

  // A failure inside a block too.
  FailingReader reader(good + "server {\nserver_name b.example;\n");
  // Scan accepts only text, so the parser is built by hand here to take a reader of its own.
  Result<std::vector<CertPath>> failed =
      VhostUserConfig(PleskNginx().vhost, PleskNginx()).Parse(reader);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "read /x: Input/output error");
}

// The literal searched before each expression must never turn a match into
// a miss: every expression of every table gives the same answer and capture
// as the bare expression, on the fixture lines in several letter cases and
// on lines with letters that fold outside ASCII.
TEST(VhostScannerTest, LiteralFilterNeverChangesAResult) {
  // The first two lines hold U+017F and U+212A, which fold to s and k when case is ignored. A
  // filter that compares ASCII letters only could miss them where RE2 finds a match. The literals
  // are split after the escapes because the following "e" is a hex digit and would be read as part
  // of the escape.
  std::vector<std::string> lines = {
      "\xc5\xbf"
      "erverName x",
      "SSLCertificateFile \xe2\x84\xaa"
      "ey",
      "sslcertificatefile /a b ", "SERVER_NAME a;",
      // The literal more than once, the first
      // place starting no match.
      "server_name_in_redirect off; server_name a;",
      "server_name server_name a;",
      "ssl_certificate_key /k; ssl_certificate /c;",
      "ServerAdmin x ServerAlias www.a.example",
      "SSLCertificateKeyFileX SSLCertificateKeyFile /k",
      "keyFilex keyFile /k certFile", "vhDomainvhDomain  d",
      "xcertFile \xff certFile /c"};
  for (const char* text : {kPleskNginxConf, kPleskApacheConf, kDaHttpdConf,
                           kDaOpenLiteSpeedConf}) {
    std::string_view rest = text;
    while (!rest.empty()) {
      // `end` is npos when the last line has no line feed; substr then takes all that is left.
      size_t end = rest.find('\n');
      std::string line(rest.substr(0, end));
      // The npos case needs its own branch: npos + 1 wraps to 0, nothing would be removed, and the
      // loop would never end.
      rest.remove_prefix(end == rest.npos ? rest.size() : end + 1);
      std::string upper = line;
      std::string lower = line;
      for (char& c : upper) c = static_cast<char>(toupper(c));
      for (char& c : lower) c = static_cast<char>(tolower(c));
      // The changed spellings test both kinds of expression: those that ignore case should still
      // match, the others should turn the same line into a miss, and the filter has to agree each
      // time.
      lines.insert(lines.end(), {line, upper, lower});
    }
  }
  std::vector<const VhostRules*> all = {&PleskNginx(), &PleskApache(),
                                        &DaApache(), &DaOpenLiteSpeed()};
  size_t matched = 0;
  for (const VhostRules* rules : all) {
    std::vector<const LineExpression*> exprs = {&rules->vhost, &rules->other,
                                                &rules->name, &rules->end};
    for (const LineExpression& path : rules->paths) exprs.push_back(&path);
    for (const LineExpression* expr : exprs) {
      // A table may leave an expression unset; there is then no pattern to compare with.
      if (expr->re == nullptr) continue;
      // An expression marked this way promises that a match can begin only where the literal
      // stands. That holds only if the pattern is case-sensitive and has the literal as its very
      // first text.
      if (expr->literal_starts) {
        EXPECT_FALSE(expr->ignore_case) << expr->re->pattern();
        // rfind with position 0 can find the literal only at the start, so this is a prefix test.
        EXPECT_EQ(expr->re->pattern().rfind(expr->literal, 0), 0u)
            << expr->re->pattern() << " must begin with " << expr->literal;
      }
      // RE2 returns false when asked for more captures than the pattern has groups, so patterns
      // without a group are compared through Matches alone.
      const bool has_group = expr->re->NumberOfCapturingGroups() > 0;
      for (const std::string& line : lines) {
        // The plain RE2 answer is the reference; Matches and Capture are both held to it.
        const bool want = RE2::PartialMatch(line, *expr->re);
        EXPECT_EQ(expr->Matches(line), want)
            << expr->re->pattern() << " on " << line;
        if (want) ++matched;
        if (!has_group) continue;
        // Both strings start empty for each line, and RE2 leaves its argument alone on a miss. The
        // comparison below therefore also requires that Capture leaves no text behind when it
        // finds nothing.
        std::string want_capture;
        std::string got_capture;
        RE2::PartialMatch(line, *expr->re, &want_capture);
        EXPECT_EQ(expr->Capture(line, &got_capture), want)
            << expr->re->pattern() << " on " << line;
        EXPECT_EQ(got_capture, want_capture) << expr->re->pattern();
      }
    }
  }
  EXPECT_GT(matched, 100u);  // the corpus does exercise the expressions
}

}  // namespace
}  // namespace wh
