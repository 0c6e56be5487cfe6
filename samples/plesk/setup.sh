#!/usr/bin/env bash
# Makes the sample's keys and certificates, fresh for every run, with the
# openssl command:  setup.sh ROOT
set -euo pipefail
root=$1
make_pem() {  # make_pem COMMON-NAME OUTPUT: key and certificate in one file
  local tmp
  tmp=$(mktemp -d)
  openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=$1" \
    -keyout "$tmp/key.pem" -out "$tmp/cert.pem" 2>/dev/null
  mkdir -p "$(dirname "$2")"
  cat "$tmp/key.pem" "$tmp/cert.pem" >"$2"
  rm -rf "$tmp"
}
certs=$root/opt/psa/var/certificates
make_pem shop.example "$certs/scfShop01"
make_pem blog.example "$certs/scfBlog02"
make_pem default.example "$certs/scfDflt03"
make_pem server.example "$root/usr/local/psa/admin/conf/httpsd.pem"
mkdir -p "$root/var/cache/wardenhall-quillgate"
