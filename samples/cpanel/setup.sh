#!/usr/bin/env bash
# Makes the sample's keys and certificates, fresh for every run, with the
# openssl command:  setup.sh ROOT
set -euo pipefail
root=$1
tls=$root/var/cpanel/ssl/apache_tls
make_pem() {  # make_pem COMMON-NAME OUTPUT: key and certificate in one file
  local tmp
  tmp=$(mktemp -d)
  openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=$1" \
    -keyout "$tmp/key.pem" -out "$tmp/cert.pem" 2>/dev/null
  mkdir -p "$(dirname "$2")"
  cat "$tmp/key.pem" "$tmp/cert.pem" >"$2"
  rm -rf "$tmp"
}
make_pem shop.example "$tls/shop.example/combined"
make_pem blog.example "$tls/blog.example/combined"
make_pem server.example "$root/var/cpanel/ssl/cpanel/mycpanel.pem"
: >"$tls/.index.sqlite"
mkdir -p "$root/var/cache/wardenhall-quillgate"
