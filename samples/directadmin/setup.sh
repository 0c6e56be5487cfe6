#!/usr/bin/env bash
# Makes the sample's keys and certificates, fresh for every run, with the
# openssl command:  setup.sh ROOT
set -euo pipefail
root=$1
da=$root/usr/local/directadmin
pem() {  # pem COMMON-NAME KEY-OUT CERT-OUT
  mkdir -p "$(dirname "$2")" "$(dirname "$3")"
  openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=$1" \
    -keyout "$2" -out "$3" 2>/dev/null
}
for site in alice/shop.example alice/blog.example bob/wiki.example; do
  user=${site%%/*} domain=${site#*/}
  base=$da/data/users/$user/domains/$domain
  pem "$domain" "$base.key" "$base.cert.combined"
  chmod 0600 "$base.key"
done
pem server.example "$da/conf/cakey.pem" "$da/conf/cacert.pem"
chmod 0600 "$da/conf/cakey.pem"
pem root.example "$da/conf/rootkey.pem" "$da/conf/carootcert.pem"
rm -f "$da/conf/rootkey.pem"
mkdir -p "$root/var/cache/wardenhall-quillgate"
