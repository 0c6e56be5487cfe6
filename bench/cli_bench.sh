#!/usr/bin/env bash
# End-to-end benchmark of the maintenance command against the I/O floor.
#
#   bench/cli_bench.sh BINARY [pairs=5] [domains=50000]
#
# Builds a 50,000-domain SSL cache (values of 4-6 KB, PEM-like text escaped
# as the command stores it) and a 50,000-line destinations file, then runs
# inside a private mount namespace, where the cache and destinations
# directories are bound to the benchmark's own (the host's files are never
# touched):
#   add     wardenhall-ssl-cache -a one-record.json   vs  rewrite_floor cache
#   remove  wardenhall-ssl-cache -R d1.example.com     vs  rewrite_floor cache
#   list    wardenhall-ssl-cache > /dev/null           vs  cat cache > /dev/null
# in alternating pairs, both files put back (and synced) before every run,
# and prints each pair's times and the median of the per-pair ratios, then
# the peak RSS of one add run next to the cache file's size. Needs root.
set -euo pipefail

bin=$(readlink -f "$1")
pairs=${2:-5}
domains=${3:-50000}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /var/tmp/wh-cli-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

cc -O2 -o "$work/rewrite_floor" "$here/rewrite_floor.c"

mkdir -p "$work/pristine" "$work/var-cache/wardenhall-quillgate" "$work/etc"
python3 - "$work/pristine" "$domains" <<'PY'
import base64, random, sys
out, n = sys.argv[1], int(sys.argv[2])
rng = random.Random(1)
def pem(kind, size):
    body = base64.b64encode(rng.randbytes(size)).decode()
    lines = [body[i:i + 64] for i in range(0, len(body), 64)]
    return "\\n".join([f"-----BEGIN {kind}-----"] + lines +
                      [f"-----END {kind}-----", ""])
with open(f"{out}/ssl.cache", "w") as f:
    for i in range(n):
        value = "\\n".join([pem("PRIVATE KEY", rng.randint(900, 1300)),
                            pem("CERTIFICATE", rng.randint(1000, 1500)),
                            pem("CERTIFICATE", rng.randint(1000, 1500))])
        f.write(f"d{i}.example.com;;{value}\n")
with open(f"{out}/default-destinations.dat", "w") as f:
    for i in range(n):
        f.write(f"10.{i >> 16 & 255}.{i >> 8 & 255}.{i & 255} d{i}.example.com\n")
PY
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -keyout "$work/k.pem" \
  -out "$work/c.pem" -subj /CN=new.example 2>/dev/null
python3 - "$work" <<'PY'
import json, sys
w = sys.argv[1]
key, cert = open(f"{w}/k.pem").read(), open(f"{w}/c.pem").read()
json.dump([{"domain": "new.example", "key": key, "certificate": cert,
            "chain": cert, "ip": "192.0.2.1"}], open(f"{w}/add.json", "w"))
PY

# /etc inside the namespace: the files user look-ups need, the service
# user, and the destinations directory.
for f in passwd group nsswitch.conf ld.so.cache os-release; do
  [ -e "/etc/$f" ] && cp -L "/etc/$f" "$work/etc/$f"
done
grep -q '^wardenhall-quillgate:' "$work/etc/passwd" ||
  echo 'wardenhall-quillgate:x:990:991::/nonexistent:/usr/sbin/nologin' >>"$work/etc/passwd"
mkdir -p "$work/etc/wardenhall-quillgate"
ls -la "$work/pristine"

cat >"$work/inside.sh" <<INSIDE
set -euo pipefail
mount --bind "$work/var-cache" /var/cache
mount --bind "$work/etc" /etc
cache=/var/cache/wardenhall-quillgate/ssl.cache
dest=/etc/wardenhall-quillgate/default-destinations.dat
cli=$work/wardenhall-ssl-cache
ln -sf "$bin" "\$cli"
restore() {
  cp "$work/pristine/ssl.cache" "\$cache"
  cp "$work/pristine/default-destinations.dat" "\$dest"
  sync
}
now() { date +%s.%N; }
timed() { local t0; t0=\$(now); "\$@"; echo "\$(now) - \$t0" | bc; }
median() { python3 -c 'import statistics, sys; print(statistics.median(float(x) for x in sys.stdin))'; }
for kind in add remove list; do
  ratios=()
  for i in \$(seq "$pairs"); do
    restore
    case \$kind in
      add) t_cmd=\$(timed "\$cli" -a "$work/add.json") ;;
      remove) t_cmd=\$(timed "\$cli" -R d1.example.com) ;;
      list) t_cmd=\$(timed sh -c "\$cli > /dev/null") ;;
    esac
    restore
    case \$kind in
      list) t_floor=\$(timed sh -c "cat \$cache > /dev/null") ;;
      *) t_floor=\$(timed "$work/rewrite_floor" "\$cache") ;;
    esac
    ratio=\$(echo "scale=3; \$t_cmd / \$t_floor" | bc)
    ratios+=("\$ratio")
    echo "\$kind pair \$i: command \${t_cmd}s floor \${t_floor}s ratio \$ratio"
  done
  echo "\$kind median ratio: \$(printf '%s\n' "\${ratios[@]}" | median)"
done
restore
size=\$(stat -c %s "\$cache")
rss=\$(/usr/bin/time -f %M "\$cli" -a "$work/add.json" 2>&1 >/dev/null | tail -1)
echo "add peak RSS: \${rss} KiB; cache file: \$((size / 1024)) KiB"
INSIDE
unshare -m --propagation private bash "$work/inside.sh"
