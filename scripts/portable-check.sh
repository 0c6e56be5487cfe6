#!/usr/bin/env bash
# The portable packages, checked and run on the oldest system at hand:
#
#   scripts/portable-check.sh
#
# 1. Builds them (scripts/package.sh --portable).
# 2. Checks the executable each package holds (rpmbuild strips its copy):
#    x86-64; no glibc symbol version newer than 2.28; no library but the C
#    library's own (libc, libm, libpthread, libdl; libgcc_s only at old
#    GCC_ versions); nothing exported that a linked-in library defines (OpenSSL,
#    the C++ runtime, RE2, yaml-cpp, ICU), no OpenSSL symbol wanted from the
#    system, and the program's own functions exported (error reports name
#    them).
# 3. Checks what the packages declare: the .deb's Depends exactly, every
#    Requires of the .rpm against the allowed ones.
# 4. Installs the .deb with apt into a fresh Debian 11 root (glibc 2.31,
#    OpenSSL 1.1.1, curl 7.74; scripts/bullseye-root.sh) and runs there:
#    both roles' --help; the service once on each sample host of
#    samples/ (cPanel, Plesk, DirectAdmin: the log lines, the cache's
#    entries, owner and mode); the maintenance command's add, list and
#    remove; one error report sent through the root's own libcurl to the
#    loopback receiver (tests/peer/receiver.js, on this machine's node);
#    the same run without libcurl (one log line, nothing sent, the rest as
#    usual); and a crash (SIGSEGV) reported at the next start, with the
#    program's own functions named in the stack.
# 5. Installs the .rpm with rpm into another fresh root of the same kind
#    and removes it: its scripts make the account, the cache directory and
#    the destinations file's directory.
#
# Needs root, the Debian mirror, the tools of scripts/install-deps.sh
# --test and the receiver's npm packages (npm ci --prefix tests/peer). A
# missing one fails the check; nothing is skipped. The roots and apt's
# downloads are kept under build-portable-root/.
set -euo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C

fail() {
  echo "portable-check: FAIL: $*" >&2
  exit 1
}
step() {
  echo "portable-check: $*" >&2
}

# The lines of a service or command run without their date prefix.
undated() {
  sed -E 's#^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ##' "$1"
}

# expect_text WHAT FILE EXPECTED: FILE holds exactly EXPECTED (plus a final
# line feed).
expect_text() {
  local what=$1 file=$2 want=$3
  if [ "$(cat "$file")" != "$want" ]; then
    echo "--- expected:" >&2
    echo "$want" >&2
    echo "--- got:" >&2
    cat "$file" >&2
    fail "$what"
  fi
}

top=$PWD/build-portable-root
work=$top/check
key=0123456789abcdef0123456789abcdef  # what tests/peer/receiver.js expects

#---------------------------------------------------------------------------
# Inside a private mount namespace (the second stage): steps 4 and 5.
#---------------------------------------------------------------------------
if [ "${1:-}" = --inside ]; then
  deb=$2 rpm=$3
  base=$($PWD/scripts/bullseye-root.sh base)

  # fresh DIR: a new root from the tarball, with /proc, /dev and the
  # machine's resolv.conf.
  fresh() {
    rm -rf "$1"
    mkdir -p "$1"
    tar -C "$1" -xzf "$base"
    mount -t proc proc "$1/proc"
    mount --rbind /dev "$1/dev"
    cp /etc/resolv.conf "$1/etc/resolv.conf"
  }
  # inroot ROOT [K=V...] -- COMMAND...: COMMAND chrooted in ROOT, clean
  # environment.
  inroot() {
    local root=$1
    shift
    local envs=()
    while [ "$1" != -- ]; do
      envs+=("$1")
      shift
    done
    shift
    chroot "$root" /usr/bin/env -i LANG=C.UTF-8 HOME=/root \
      PATH=/usr/sbin:/usr/bin:/sbin:/bin "${envs[@]}" "$@"
  }

  root=$work/root
  step "a fresh Debian 11 root; apt-get install ./$(basename "$deb")"
  fresh "$root"
  # apt's lists and downloads are kept for the next run.
  mkdir -p "$top/apt/lists/partial" "$top/apt/archives/partial"
  mount --bind "$top/apt/lists" "$root/var/lib/apt/lists"
  mount --bind "$top/apt/archives" "$root/var/cache/apt/archives"
  cp "$deb" "$root/tmp/package.deb"
  inroot "$root" DEBIAN_FRONTEND=noninteractive -- apt-get update -qq ||
    fail "apt-get update in the root"
  inroot "$root" DEBIAN_FRONTEND=noninteractive -- apt-get install -y -qq \
    --no-install-recommends /tmp/package.deb >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log" >&2; fail "apt-get install of the .deb"; }
  versions=$(inroot "$root" -- dpkg-query -W -f '${Package} ${Version}, ' \
    libc6 libssl1.1 libcurl4)
  step "installed; the root has ${versions%, }"
  case "$versions" in
    *"libc6 2.31-"*"libcurl4 7.74.0-"*"libssl1.1 1.1.1"*) ;;
    *) fail "the root is not Debian 11's glibc 2.31, OpenSSL 1.1.1, curl 7.74" ;;
  esac
  umount "$root/var/lib/apt/lists" "$root/var/cache/apt/archives"

  service=/usr/sbin/wardenhall-quillgate-ssl-cache
  command=/usr/bin/wardenhall-ssl-cache

  step "both roles' --help"
  inroot "$root" -- "$service" --help >"$work/out" 2>&1 || fail "$service --help"
  grep -q '^Usage: wardenhall-quillgate-ssl-cache' "$work/out" ||
    { cat "$work/out" >&2; fail "$service --help prints no usage"; }
  inroot "$root" -- "$command" --help >"$work/out" 2>&1 || fail "$command --help"
  grep -q '^Usage: wardenhall-ssl-cache' "$work/out" ||
    { cat "$work/out" >&2; fail "$command --help prints no usage"; }

  # host NAME: an overlay of the installed root, for one host's files.
  host() {
    local dir=$work/hosts/$1
    mkdir -p "$dir/upper" "$dir/work" "$dir/root"
    mount -t overlay overlay \
      -o "lowerdir=$root,upperdir=$dir/upper,workdir=$dir/work" "$dir/root"
    mount -t proc proc "$dir/root/proc"
    mount --rbind /dev "$dir/root/dev"
    echo "$dir/root"
  }

  # Each sample host: the service once, then its cache and listing.
  while IFS='|' read -r name os panel domains; do
    step "the service once on samples/$name"
    h=$(host "$name")
    cp -a "samples/$name/root/." "$h/"
    "samples/$name/setup.sh" "$h"
    inroot "$h" -- "$service" --once >"$work/out" 2>"$work/err" ||
      { cat "$work/err" >&2; fail "$name: the service failed"; }
    undated "$work/err" >"$work/lines"
    expect_text "$name: the service's log lines" "$work/lines" \
      "$(printf 'starting\nrunning on %s\npanel %s detected\nexiting' "$os" "$panel")"
    cache=/var/cache/wardenhall-quillgate/ssl.cache
    [ -f "$h$cache" ] || fail "$name: no cache written"
    inroot "$h" -- stat -c '%U %G %a' "$cache" >"$work/out"
    expect_text "$name: the cache's owner, group and mode" "$work/out" \
      "wardenhall-quillgate wardenhall-quillgate 600"
    inroot "$h" -- "$command" >"$work/out" 2>"$work/err" ||
      { cat "$work/err" >&2; fail "$name: the listing failed"; }
    expect_text "$name: the cached domains" "$work/out" "$(echo "$domains" | tr ' ' '\n')"
  done <<'EOF'
cpanel|almalinux|cPanel|blog.example server.example shop.example
plesk|ubuntu|Plesk (nginx)|blog.example default.example server.example shop.example
directadmin|almalinux|DirectAdmin (apache)|blog.example server.example shop.example wiki.example
EOF

  step "the maintenance command: add, list, remove"
  h=$(host command)
  pem=$work/pem
  mkdir -p "$pem"
  openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj /CN=added.example \
    -keyout "$pem/key.pem" -out "$pem/cert.pem" 2>/dev/null
  node -e '
    const fs = require("fs");
    const [key, cert, out] = process.argv.slice(1);
    fs.writeFileSync(out, JSON.stringify([{domain: "added.example",
      key: fs.readFileSync(key, "utf8"), certificate: fs.readFileSync(cert, "utf8"),
      ip: "192.0.2.7"}]));
  ' "$pem/key.pem" "$pem/cert.pem" "$h/root/records.json"
  inroot "$h" -- "$command" --add /root/records.json >"$work/out" 2>&1 ||
    { cat "$work/out" >&2; fail "wardenhall-ssl-cache --add"; }
  inroot "$h" -- "$command" >"$work/out" 2>&1 || fail "wardenhall-ssl-cache (list)"
  expect_text "the listing after --add" "$work/out" "added.example"
  expect_text "the destinations file after --add" \
    "$h/etc/wardenhall-quillgate/default-destinations.dat" "192.0.2.7 added.example"
  inroot "$h" -- stat -c '%U %a' /var/cache/wardenhall-quillgate/ssl.cache >"$work/out"
  expect_text "the cache's owner and mode after --add" "$work/out" \
    "wardenhall-quillgate 600"
  inroot "$h" -- "$command" --remove added.example >"$work/out" 2>&1 ||
    { cat "$work/out" >&2; fail "wardenhall-ssl-cache --remove"; }
  inroot "$h" -- "$command" --json >"$work/out" 2>&1 || fail "wardenhall-ssl-cache --json"
  expect_text "the listing after --remove" "$work/out" "[]"

  # A cPanel host whose version cannot be read: the service reports it.
  report_host() {
    local h
    h=$(host "$1")
    mkdir -p "$h/usr/local/cpanel"
    printf '#!/bin/sh\necho "version .5"\n' >"$h/usr/local/cpanel/cpanel"
    chmod 0755 "$h/usr/local/cpanel/cpanel"
    echo "$h"
  }
  expected_run='starting
running on debian
unable to parse version: .5
failed to detect panel'

  node tests/peer/receiver.js '[]' "$key" >"$work/receiver.out" &
  receiver=$!
  trap 'kill "$receiver" 2>/dev/null || true' EXIT
  port=
  for _ in $(seq 100); do
    port=$(sed -n 's/^listening \([0-9]*\)$/\1/p' "$work/receiver.out")
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || fail "the receiver did not start"
  dsn=http://$key@127.0.0.1:$port/42

  step "an error report through the root's libcurl to the receiver on port $port"
  h=$(report_host report)
  inroot "$h" "SENTRY_DSN=$dsn" -- "$service" --once >"$work/out" 2>"$work/err" ||
    { cat "$work/err" >&2; fail "report: the service failed"; }
  undated "$work/err" >"$work/lines"
  expect_text "report: the service's log lines" "$work/lines" "$expected_run"
  for _ in $(seq 100); do
    [ "$(wc -l <"$work/receiver.out")" -ge 2 ] && break
    sleep 0.1
  done
  node -e '
    const lines = require("fs").readFileSync(process.argv[1], "utf8").trim().split("\n");
    const records = lines.slice(1).map((line) => JSON.parse(line));
    if (records.length !== 1) throw new Error(`${records.length} reports arrived`);
    const [r] = records;
    if (r.problems.length) throw new Error(`problems: ${r.problems.join("; ")}`);
    const value = r.event.exception.values[0].value;
    if (value !== "unable to parse version: .5") throw new Error(`reported ${value}`);
    console.log(`one report arrived: ${r.event.level}, "${value}", event ${r.event.event_id}`);
  ' "$work/receiver.out" >&2 || fail "report: not the one report expected"

  step "the same run without libcurl"
  h=$(report_host nocurl)
  rm -f "$h"/usr/lib/x86_64-linux-gnu/libcurl.so.4*
  inroot "$h" "SENTRY_DSN=$dsn" -- "$service" --once >"$work/out" 2>"$work/err" ||
    { cat "$work/err" >&2; fail "no libcurl: the service failed"; }
  undated "$work/err" >"$work/lines"
  off="error reports are off: can't load libcurl.so.4: libcurl.so.4: cannot open shared object file: No such file or directory"
  [ "$(grep -cxF "$off" "$work/lines")" = 1 ] ||
    { cat "$work/lines" >&2; fail "no libcurl: not one line saying reports are off"; }
  grep -vxF "$off" "$work/lines" >"$work/rest" || true
  expect_text "no libcurl: the other log lines" "$work/rest" "$expected_run"
  sleep 1
  [ "$(wc -l <"$work/receiver.out")" -eq 2 ] ||
    fail "no libcurl: something arrived at the receiver"

  step "a crash, reported at the next start with the program's functions named"
  h=$(host crash)
  cp -a samples/cpanel/root/. "$h/"
  samples/cpanel/setup.sh "$h"
  rm "$h/etc/sysconfig/wardenhall/wardenhall.config"  # reports on
  # Started directly, so that $! is the service's pid.
  chroot "$h" /usr/bin/env -i LANG=C.UTF-8 PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    "$service" >/dev/null 2>"$work/crash.err" &
  crashed=$!
  for _ in $(seq 100); do
    grep -q 'panel cPanel detected' "$work/crash.err" && break
    sleep 0.1
  done
  grep -q 'panel cPanel detected' "$work/crash.err" ||
    { cat "$work/crash.err" >&2; fail "crash: the service did not start"; }
  kill -SEGV "$crashed"
  status=0
  wait "$crashed" 2>/dev/null || status=$?  # no job report on stderr
  [ "$status" = 139 ] || fail "crash: the service ended with $status, not SIGSEGV"
  inroot "$h" "SENTRY_DSN=$dsn" -- "$service" --once >"$work/out" 2>"$work/err" ||
    { cat "$work/err" >&2; fail "crash: the next start failed"; }
  undated "$work/err" | grep -q "^process $crashed crashed: SIGSEGV" ||
    { cat "$work/err" >&2; fail "crash: the next start did not log it"; }
  for _ in $(seq 100); do
    [ "$(wc -l <"$work/receiver.out")" -ge 3 ] && break
    sleep 0.1
  done
  node -e '
    const lines = require("fs").readFileSync(process.argv[1], "utf8").trim().split("\n");
    if (lines.length !== 3) throw new Error(`${lines.length - 2} crash reports arrived`);
    const r = JSON.parse(lines[2]);
    if (r.problems.length) throw new Error(`problems: ${r.problems.join("; ")}`);
    const frames = r.event.exception.values[0].stacktrace.frames;
    const own = frames.map((f) => f.function || "").filter((f) => f.startsWith("wh::"));
    if (r.event.level !== "fatal" || own.length === 0) {
      throw new Error(`level ${r.event.level}, frames ${JSON.stringify(frames)}`);
    }
    console.log(`one fatal report arrived, ${frames.length} frames, ${own.length} named wh::, e.g. ${own[0]}`);
  ' "$work/receiver.out" >&2 || fail "crash: not the report expected"
  kill "$receiver"
  wait "$receiver" 2>/dev/null || true
  trap - EXIT

  step "rpm -i and rpm -e of $(basename "$rpm") in a fresh root"
  rroot=$work/rpm-root
  fresh "$rroot"
  rpm --root "$rroot" --initdb
  # --nodeps: the root's rpm database knows none of its Debian packages.
  rpm --root "$rroot" -i --nodeps "$rpm" >"$work/rpm.log" 2>&1 ||
    { cat "$work/rpm.log" >&2; fail "rpm -i"; }
  inroot "$rroot" -- getent passwd wardenhall-quillgate >"$work/out" ||
    fail "rpm: the account was not made"
  inroot "$rroot" -- stat -c '%U %a' /var/cache/wardenhall-quillgate >"$work/out"
  expect_text "rpm: the cache directory" "$work/out" "wardenhall-quillgate 700"
  [ -d "$rroot/etc/wardenhall-quillgate" ] ||
    fail "rpm: no /etc/wardenhall-quillgate for the destinations file"
  inroot "$rroot" -- "$command" --help >/dev/null || fail "rpm: $command --help"
  rpm --root "$rroot" -e wardenhall-quillgate-ssl-cache >"$work/rpm.log" 2>&1 ||
    { cat "$work/rpm.log" >&2; fail "rpm -e"; }
  [ ! -e "$rroot$service" ] || fail "rpm -e left $service"
  exit 0
fi

#---------------------------------------------------------------------------
# First stage: build, check the files, then enter the namespace.
#---------------------------------------------------------------------------
[ "$(id -u)" = 0 ] || fail "needs root (debootstrap, chroot, mounts)"
for tool in debootstrap unshare chroot objdump nm c++filt rpm rpm2archive \
  dpkg-deb node openssl; do
  command -v "$tool" >/dev/null 2>&1 ||
    fail "$tool is missing (scripts/install-deps.sh --test)"
done
[ -d tests/peer/node_modules/@sentry/core ] ||
  fail "the receiver's packages are missing (npm ci --prefix tests/peer)"

started=$SECONDS
step "scripts/package.sh --portable"
packages=$(scripts/package.sh --portable)
deb=$(echo "$packages" | grep '\.deb$' | head -n 1)
rpm=$(echo "$packages" | grep '\.rpm$' | head -n 1)
debug=$(echo "$packages" | grep '\.debug$' | head -n 1)
[ -f "$deb" ] && [ -f "$rpm" ] || fail "no .deb and .rpm from package.sh"
[ -f "$debug" ] || fail "no debug file from package.sh"
step "built in $((SECONDS - started)) s: $deb, $rpm"

rm -rf "$work"
mkdir -p "$work/deb" "$work/rpm"
dpkg-deb -x "$deb" "$work/deb"
cp "$rpm" "$work/rpm/package.rpm"
(cd "$work/rpm" && rpm2archive package.rpm && tar -xzf package.rpm.tgz)

# check_executable BIN: the checks of step 2 on BIN.
check_executable() {
  local bin=$1
  [ -f "$bin" ] || fail "no $bin"
  step "the executable ${bin#"$work"/}"
  objdump -f "$bin" | grep -q 'file format elf64-x86-64' || fail "not x86-64"
  # Stripped; its debug information is the debug file of its build id.
  if readelf -S "$bin" | grep -E '\.debug_info|\.symtab' >&2; then
    fail "not stripped"
  fi
  local id
  id=$(readelf -n "$bin" | awk '/Build ID:/ { print $3 }')
  [ "$debug" = "$PWD/build-portable/debug/.build-id/${id:0:2}/${id:2}.debug" ] ||
    fail "the debug file $debug is not filed under the build id $id"
  readelf -S "$debug" | grep -q '\.debug_info' ||
    fail "$debug holds no debug information"
  objdump -T "$bin" >"$work/dynsyms"
  local floor
  floor=$(grep -o 'GLIBC_[0-9][0-9.]*' "$work/dynsyms" | sed 's/GLIBC_//' |
    sort -uV | tail -n 1)
  [ "$(printf '%s\n2.28\n' "$floor" | sort -V | tail -n 1)" = 2.28 ] ||
    fail "needs GLIBC_$floor, more than 2.28: $(grep -E "GLIBC_$floor\b" "$work/dynsyms")"
  if grep -E 'GLIBC_PRIVATE|GLIBCXX_|CXXABI_|OPENSSL_' "$work/dynsyms" >&2; then
    fail "a symbol of a C++ runtime, of OpenSSL or glibc's private ones"
  fi
  objdump -p "$bin" | awk '$1 == "NEEDED" { print $2 }' >"$work/needed"
  local lib
  while read -r lib; do
    case "$lib" in
      libc.so.6 | libm.so.6 | libpthread.so.0 | libdl.so.2 | librt.so.1) ;;
      ld-linux-x86-64.so.2) ;;
      libgcc_s.so.1)
        if grep -oE 'GCC_[0-9.]+' "$work/dynsyms" | grep -vE 'GCC_(3\.|4\.[0-2])' >&2; then
          fail "libgcc_s at a version newer than GCC_4.2"
        fi
        ;;
      *) fail "needs $lib" ;;
    esac
  done <"$work/needed"
  # Exported: defined in the dynamic symbol table. Compared with the
  # archives' strong symbols (weak ones are template code that the
  # program's own objects hold as well).
  nm -D --defined-only "$bin" | awk '{ print $3 }' | sed 's/@.*//' |
    sort -u >"$work/exported"
  nm -D --undefined-only "$bin" | awk '{ print $2 }' | sed 's/@.*//' |
    sort -u >"$work/wanted"
  local broot=$top/build archive leaked wanted
  local lib_dir=$broot/usr/lib/x86_64-linux-gnu
  local crypto=$broot/opt/bookworm/usr/lib/x86_64-linux-gnu/libcrypto.a
  local libstdcxx
  libstdcxx=$(ls "$broot"/usr/lib/gcc/x86_64-linux-gnu/*/libstdc++.a | head -n 1)
  for archive in "$crypto" "$libstdcxx" "$lib_dir/libre2.a" \
    "$lib_dir/libyaml-cpp.a" "$lib_dir/libicuuc.a"; do
    [ -f "$archive" ] || fail "no $archive"
    nm -g --defined-only "$archive" 2>/dev/null |
      awk 'NF == 3 && $2 ~ /^[TDBR]$/ { print $3 }' | sort -u >"$work/archive"
    leaked=$(comm -12 "$work/exported" "$work/archive" | wc -l)
    [ "$leaked" = 0 ] || fail "exports $leaked symbols of $(basename "$archive")," \
      "e.g. $(comm -12 "$work/exported" "$work/archive" | head -n 3 | tr '\n' ' ')"
    if [ "$archive" = "$crypto" ]; then
      wanted=$(comm -12 "$work/wanted" "$work/archive" | wc -l)
      [ "$wanted" = 0 ] || fail "wants $wanted OpenSSL symbols from the system"
    fi
  done
  local own std
  own=$(grep -c '^_ZN2wh' "$work/exported" || true)
  [ "$own" -gt 100 ] || fail "exports only $own of the program's own functions"
  std=$(c++filt <"$work/exported" | grep -c '^std::' || true)
  step "glibc floor GLIBC_$floor; needs $(paste -sd' ' "$work/needed");" \
    "exports $own own symbols, $std std:: ones (template code of its own)," \
    "none of the linked-in libraries' symbols"
}
check_executable "$work/deb/usr/sbin/wardenhall-quillgate-ssl-cache"
check_executable "$work/rpm/usr/sbin/wardenhall-quillgate-ssl-cache"

step "what the packages declare"
depends=$(dpkg-deb -f "$deb" Depends)
[ "$depends" = "libc6 (>= 2.28), libcurl4, passwd" ] ||
  fail ".deb Depends: $depends"
rpm -qpR "$rpm" 2>/dev/null >"$work/requires"
while read -r req; do
  glibc_lib='(libc\.so\.6|libm\.so\.6|libpthread\.so\.0|libdl\.so\.2|ld-linux-x86-64\.so\.2)'
  if [[ "$req" =~ ^${glibc_lib}\(GLIBC_([0-9.]+)\)\(64bit\)$ ]]; then
    version=${BASH_REMATCH[2]}
    [ "$(printf '%s\n2.28\n' "$version" | sort -V | tail -n 1)" = 2.28 ] ||
      fail ".rpm requires $req"
    continue
  fi
  [[ "$req" =~ ^${glibc_lib}\(\)\(64bit\)$ ]] && continue
  case "$req" in
    "libcurl.so.4()(64bit)" | shadow-utils | /bin/sh | "rtld(GNU_HASH)") ;;
    "rpmlib("* | "config(wardenhall-quillgate-ssl-cache) = "*) ;;
    *) fail ".rpm requires $req" ;;
  esac
done <"$work/requires"
grep -qxF 'libcurl.so.4()(64bit)' "$work/requires" || fail ".rpm lacks libcurl"
grep -qxF shadow-utils "$work/requires" || fail ".rpm lacks shadow-utils"
step ".deb Depends: $depends"
step ".rpm Requires: $(grep -v '^rpmlib(' "$work/requires" | sort -u | paste -sd' ')"

unshare -m --propagation private bash "$0" --inside "$deb" "$rpm"
step "passed in $((SECONDS - started)) s"
