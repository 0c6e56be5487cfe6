// Virtual-host files as the panels generate them, one domain at a time, for
// the benchmarks: nginx and Apache for Plesk (one file per domain), Apache
// and OpenLiteSpeed for DirectAdmin (one file per user, domains appended).
#ifndef WARDENHALL_BENCH_VHOST_TEMPLATES_H_
#define WARDENHALL_BENCH_VHOST_TEMPLATES_H_

#include <string>

#include <fmt/format.h>

namespace wh::bench {

// Renders one domain's virtual-host text per call by filling names and paths into a fixed fmt
// pattern. Each result holds two hosts, one for port 443 that names certificate files and one for
// port 80 that names none, so a scanner has to tell them apart. The Plesk forms put the 443 host
// first, the DirectAdmin forms the port 80 one. Every result ends with a line feed, so results can
// be appended to each other without joining two lines.
inline std::string NginxVhost(const std::string& domain,
                              const std::string& cert) {
  // Doubled braces are fmt's escape for a literal one; a single brace added to the pattern would
  // be read as a placeholder. {1} fills both the certificate and the key directive, so both name
  // the same file, in quotes and after a run of spaces. The nested location and types blocks close
  // before the server block does, so the first closing brace is not the end of the host.
  return fmt::format(
      "#ATTENTION!\n#\n#DO NOT MODIFY THIS FILE BECAUSE IT WAS GENERATED "
      "AUTOMATICALLY,\n#SO ALL YOUR CHANGES WILL BE LOST THE NEXT TIME THE "
      "FILE IS GENERATED.\n\nserver {{\n\tlisten 203.0.113.10:443 ssl http2;\n"
      "\tlisten [2001:db8::10]:443 ssl http2;\n\n\tserver_name {0};\n"
      "\tserver_name www.{0};\n\tserver_name ipv4.{0};\n\n"
      "\tssl_certificate             \"{1}\";\n"
      "\tssl_certificate_key         \"{1}\";\n\n"
      "\tclient_max_body_size 128m;\n\n"
      "\troot \"/var/www/vhosts/{0}/httpdocs\";\n"
      "\taccess_log \"/var/www/vhosts/system/{0}/logs/proxy_access_ssl_log\";"
      "\n\terror_log \"/var/www/vhosts/system/{0}/logs/proxy_error_log\";\n\n"
      "\tlocation ^~ /.well-known/acme-challenge/ {{\n"
      "\t\troot /var/www/vhosts/default/htdocs;\n\t\ttypes {{ }}\n"
      "\t\tdefault_type text/plain;\n\t\tsatisfy any;\n\t}}\n\n"
      "\tlocation / {{\n\t\tproxy_pass https://203.0.113.10:7081;\n"
      "\t\tproxy_set_header Host             $host;\n"
      "\t\tproxy_set_header X-Real-IP        $remote_addr;\n"
      "\t\tproxy_set_header X-Forwarded-For  $proxy_add_x_forwarded_for;\n"
      "\t\taccess_log off;\n\t}}\n\n\tadd_header X-Powered-By PleskLin;\n}}\n\n"
      "server {{\n\tlisten 203.0.113.10:80;\n\tlisten [2001:db8::10]:80;\n\n"
      "\tserver_name {0};\n\tserver_name www.{0};\n\tserver_name ipv4.{0};\n\n"
      "\tlocation / {{\n\t\treturn 301 https://$host$request_uri;\n\t}}\n}}\n",
      domain, cert);
}

// The 443 host sits inside an IfModule section and is indented by one level, while the port 80
// host starts at the margin. Names are quoted and carry the port, as in "site7.example:443". cert
// appears once, in SSLCertificateFile, with no separate key directive.
inline std::string PleskApacheVhost(const std::string& domain,
                                    const std::string& cert) {
  // The Directory section contains further IfModule and Files sections, all closed before the
  // VirtualHost is. In the rewrite rules, %{{HTTPS}} comes out as %{HTTPS}.
  return fmt::format(
      "<IfModule mod_ssl.c>\n\n\t<VirtualHost 203.0.113.10:443 "
      "[2001:db8::10]:443>\n\t\tServerName \"{0}:443\"\n"
      "\t\tServerAlias \"www.{0}\"\n\t\tServerAlias \"ipv4.{0}\"\n"
      "\t\tUseCanonicalName Off\n\n"
      "\t\tDocumentRoot \"/var/www/vhosts/{0}/httpdocs\"\n"
      "\t\tCustomLog /var/www/vhosts/system/{0}/logs/access_ssl_log "
      "plesklog\n\t\tErrorLog \"/var/www/vhosts/system/{0}/logs/error_log\"\n"
      "\n\t\tSSLEngine on\n\t\tSSLVerifyClient none\n"
      "\t\tSSLCertificateFile \"{1}\"\n\n"
      "\t\t<Directory /var/www/vhosts/{0}/httpdocs>\n"
      "\t\t\t<IfModule mod_fcgid.c>\n\t\t\t\t<Files ~ (\\.fcgi$)>\n"
      "\t\t\t\t\tSetHandler fcgid-script\n\t\t\t\t\tOptions +ExecCGI\n"
      "\t\t\t\t</Files>\n\t\t\t</IfModule>\n\t\t\tSSLRequireSSL\n"
      "\t\t</Directory>\n\t</VirtualHost>\n\n</IfModule>\n\n"
      "<VirtualHost 203.0.113.10:80 [2001:db8::10]:80>\n"
      "\tServerName \"{0}:80\"\n\tServerAlias \"www.{0}\"\n"
      "\tDocumentRoot \"/var/www/vhosts/{0}/httpdocs\"\n\tRewriteEngine On\n"
      "\tRewriteCond %{{HTTPS}} off\n"
      "\tRewriteRule ^(.*)$ https://%{{HTTP_HOST}}$1 [R=301,L]\n"
      "</VirtualHost>\n",
      domain, cert);
}

// base is a path without a suffix: the pattern appends .cert.combined, .key and .cacert to it, so
// a base ending in site7.example gives site7.example.key beside site7.example.cert.combined. A
// base that already had an extension would produce wrong names.
inline std::string DaApacheVhost(const std::string& user,
                                 const std::string& domain,
                                 const std::string& base) {
  // Here paths are unquoted, and in the 443 host the certificate lines come before ServerName, so
  // the name is not yet known when they are read. ServerName is the www form; the bare domain
  // stands only in ServerAlias.
  return fmt::format(
      "<VirtualHost 203.0.113.20:80 [2001:db8::20]:80 >\n"
      "\tServerName www.{1}\n\tServerAlias www.{1} {1} \n"
      "\tServerAdmin webmaster@{1}\n"
      "\tDocumentRoot /home/{0}/domains/{1}/public_html\n"
      "\tUseCanonicalName OFF\n\t<IfModule !mod_ruid2.c>\n"
      "\t\tSuexecUserGroup {0} {0}\n\t</IfModule>\n"
      "\tCustomLog /var/log/httpd/domains/{1}.bytes bytes\n"
      "\tErrorLog /var/log/httpd/domains/{1}.error.log\n</VirtualHost>\n\n"
      "<VirtualHost 203.0.113.20:443 [2001:db8::20]:443 >\n\tSSLEngine on\n"
      "\tSSLCertificateFile {2}.cert.combined\n"
      "\tSSLCertificateKeyFile {2}.key\n"
      "\tSSLCACertificateFile {2}.cacert\n\n"
      "\tServerName www.{1}\n\tServerAlias www.{1} {1} mail.{1}\n"
      "\tServerAdmin webmaster@{1}\n"
      "\tDocumentRoot /home/{0}/domains/{1}/private_html\n"
      "\t<Directory /home/{0}/domains/{1}/private_html>\n"
      "\t\t<FilesMatch \"\\.(inc|php|phtml|phps|php82)$\">\n"
      "\t\t\tAddHandler \"proxy:unix:/usr/local/php82/sockets/{0}.sock|"
      "fcgi://localhost\" .inc .php .phtml .php82\n\t\t</FilesMatch>\n"
      "\t</Directory>\n</VirtualHost>\n\n",
      user, domain, base);
}

inline std::string DaOpenLiteSpeedVhost(const std::string& user,
                                        const std::string& domain,
                                        const std::string& base) {
  // The certificate paths stand one level deeper than the domain, inside vhssl, and the key comes
  // first. phpIniOverride opens and closes its braces on one line, and %{HTTP_HOST} has braces in
  // the middle of a line, so not every brace starts or ends a block of its own.
  return fmt::format(
      "virtualHost {1}-203.0.113.20-80 {{\n  user                    {0}\n"
      "  group                   {0}\n"
      "  vhRoot                  /home/{0}/domains/{1}/\n"
      "  allowSymbolLink         1\n  enableScript            1\n"
      "  restrained              1\n  phpIniOverride {{}}\n"
      "  vhDomain                {1}\n  vhAliases               www.{1}\n"
      "  rewrite  {{\n    enable                1\n"
      "    RewriteCond %{{HTTP_HOST}} ^www\\.(.+)$ [NC]\n"
      "    RewriteRule ^(.*)$ http://%1/$1 [R=301,L]\n  }}\n}}\n\n"
      "virtualHost {1}-203.0.113.20-443 {{\n  user                    {0}\n"
      "  group                   {0}\n"
      "  vhRoot                  /home/{0}/domains/{1}/\n"
      "  phpIniOverride {{}}\n  vhDomain                {1}\n"
      "  vhAliases               www.{1}\n  vhssl  {{\n"
      "    keyFile               {2}.key\n"
      "    certFile              {2}.cert.combined\n"
      "    certChain             1\n  }}\n"
      "  context /.well-known/acme-challenge {{\n"
      "    location              /var/www/html/.well-known/acme-challenge\n"
      "    allowBrowse           1\n  }}\n}}\n\n",
      user, domain, base);
}
}  // namespace wh::bench

#endif  // WARDENHALL_BENCH_VHOST_TEMPLATES_H_
