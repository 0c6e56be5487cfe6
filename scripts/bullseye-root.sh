#!/usr/bin/env bash
# Minimal Debian 11 (bullseye: glibc 2.31, the oldest release the registry
# serves) roots for the portable build and its check, kept under
# build-portable-root/ and reused when present:
#
#   scripts/bullseye-root.sh base
#       Prints the path of a tarball of a fresh minimal root (debootstrap
#       --variant=minbase, made once: one to three minutes).
#   scripts/bullseye-root.sh build
#       Makes (once) and prints build-portable-root/build: that root plus the
#       compiler and the libraries' headers and static archives of bullseye,
#       and bookworm's {fmt} headers and OpenSSL 3.0 (headers and libcrypto.a,
#       under /opt/bookworm): bullseye's {fmt} 7 and OpenSSL 1.1.1 are older
#       than the code needs, and both of bookworm's are fine on glibc 2.31
#       ({fmt} is used header-only; libcrypto.a needs glibc 2.17).
#   scripts/bullseye-root.sh run ROOT [--bind DIR]... -- COMMAND [ARG...]
#       Runs COMMAND as root chrooted in ROOT, in a private mount namespace
#       with /proc, /dev and the machine's resolv.conf, a clean environment
#       (PATH, HOME=/root, LANG=C.UTF-8) and each DIR bound at its own path.
#       Its exit status is COMMAND's.
#
# Needs root and debootstrap (scripts/install-deps.sh --portable). The
# mirror is the machine's Debian mirror (deb.debian.org when none is found).
set -euo pipefail
cd "$(dirname "$0")/.."

top=$PWD/build-portable-root
suite=bullseye

die() {
  echo "bullseye-root: $*" >&2
  exit 1
}

mirror() {
  local m
  m=$(awk '/^URIs:/ && $2 !~ /security/ { print $2; exit }' \
    /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
  [ -n "$m" ] || m=$(awk '$1 == "deb" && $2 !~ /security/ { print $2; exit }' \
    /etc/apt/sources.list 2>/dev/null || true)
  echo "${m:-http://deb.debian.org/debian}"
}

# The build's packages of bullseye: the compiler, CMake 3.18, and the C++
# libraries linked in statically (RE2, yaml-cpp, ICU) with the headers of
# nlohmann/json and libcurl (loaded at run time, never linked). rpm makes
# the .rpm.
build_packages=(
  g++ cmake ninja-build pkg-config
  libre2-dev libyaml-cpp-dev libicu-dev nlohmann-json3-dev
  libcurl4-openssl-dev
  rpm file
)
# Taken from bookworm, unpacked under /opt/bookworm.
bookworm_packages=(libfmt-dev libssl-dev)

make_base() {
  local tgz=$top/$suite-minbase.tgz
  if [ ! -f "$tgz" ]; then
    command -v debootstrap >/dev/null ||
      die "debootstrap is missing (scripts/install-deps.sh --portable)"
    mkdir -p "$top"
    local dir=$top/.$suite-minbase
    rm -rf "$dir"
    echo "bullseye-root: debootstrap $suite from $(mirror)" >&2
    if ! debootstrap --variant=minbase "$suite" "$dir" "$(mirror)" \
      >"$top/debootstrap.log" 2>&1; then
      tail -n 20 "$top/debootstrap.log" >&2
      die "debootstrap failed (see $top/debootstrap.log)"
    fi
    tar -C "$dir" -czf "$tgz.part" .
    mv "$tgz.part" "$tgz"
    rm -rf "$dir"
  fi
  echo "$tgz"
}

make_build_root() {
  local root=$top/build ready=$top/build/.wh-ready
  local want="${build_packages[*]} | ${bookworm_packages[*]}"
  if [ -f "$ready" ] && [ "$(cat "$ready")" = "$want" ]; then
    echo "$root"
    return
  fi
  local tgz
  tgz=$(make_base)
  rm -rf "$root"
  mkdir -p "$root"
  tar -C "$root" -xzf "$tgz"
  # bookworm's sources, used only by the download below: the root's own
  # apt configuration stays bullseye's. The key is the machine's (Debian 12
  # or later has bookworm's).
  mkdir -p "$root/var/lib/apt/bookworm-lists/partial"
  cp /usr/share/keyrings/debian-archive-keyring.gpg \
    "$root/etc/apt/bookworm-keyring.gpg"
  echo "deb [signed-by=/etc/apt/bookworm-keyring.gpg] $(mirror) bookworm main" \
    >"$root/etc/apt/bookworm.list"
  run_in "$root" -- /bin/bash -c '
    set -euo pipefail
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    if ! apt-get install -y -qq --no-install-recommends "$@" \
      >/var/log/wh-apt.log 2>&1; then
      tail -n 30 /var/log/wh-apt.log >&2
      exit 1
    fi
    bookworm=(-o Dir::Etc::SourceList=/etc/apt/bookworm.list
              -o Dir::Etc::SourceParts=/nonexistent
              -o Dir::State::Lists=/var/lib/apt/bookworm-lists)
    apt-get "${bookworm[@]}" update -qq
    mkdir -p /opt/bookworm /tmp/bookworm
    chown _apt /tmp/bookworm
    cd /tmp/bookworm
    apt-get -qq "${bookworm[@]}" download '"${bookworm_packages[*]}"'
    for deb in *.deb; do dpkg-deb -x "$deb" /opt/bookworm; done
    # One include directory: Debian keeps two OpenSSL headers per
    # architecture.
    inc=/opt/bookworm/usr/include
    cp -a "$inc/x86_64-linux-gnu/openssl/." "$inc/openssl/"
    cd / && rm -rf /tmp/bookworm
    apt-get clean
  ' bash "${build_packages[@]}" || die "cannot set up the build root"
  echo "$want" >"$ready"
  echo "$root"
}

# run_in ROOT [--bind DIR]... -- COMMAND...
run_in() {
  local root=$1
  shift
  local binds=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    [ "$1" = --bind ] && [ $# -ge 2 ] || die "usage: run ROOT [--bind DIR]... -- COMMAND..."
    binds+=("$(cd "$2" && pwd -P)")
    shift 2
  done
  [ $# -ge 2 ] || die "usage: run ROOT [--bind DIR]... -- COMMAND..."
  shift
  [ -d "$root/usr" ] || die "no root at $root"
  root=$(cd "$root" && pwd -P)
  _WH_ROOT_STAGE=inside unshare -m --propagation private \
    bash "$PWD/scripts/bullseye-root.sh" inside "$root" "${#binds[@]}" \
    "${binds[@]}" "$@"
}

case "${1:-}" in
  base) make_base ;;
  build) make_build_root ;;
  run)
    shift
    [ $# -ge 1 ] || die "usage: run ROOT [--bind DIR]... -- COMMAND..."
    run_in "$@"
    ;;
  inside)
    # Second stage, in the private mount namespace.
    [ "${_WH_ROOT_STAGE:-}" = inside ] || die "internal stage"
    root=$2 n=$3
    shift 3
    binds=("${@:1:n}")
    shift "$n"
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
    for dir in "${binds[@]}"; do
      mkdir -p "$root$dir"
      mount --bind "$dir" "$root$dir"
    done
    exec chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
    ;;
  *) die "usage: bullseye-root.sh base | build | run ROOT [--bind DIR]... -- COMMAND..." ;;
esac
