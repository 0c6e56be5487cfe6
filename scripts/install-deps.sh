#!/usr/bin/env bash
# Installs the Debian packages the project needs. Idempotent: packages
# already present are left alone.
#   scripts/install-deps.sh             what building and the demo need
#   scripts/install-deps.sh --package   that, plus the packaging tools
#                                       (scripts/package.sh)
#   scripts/install-deps.sh --portable  what the portable build needs on
#                                       this machine: debootstrap (the
#                                       compiler and libraries come in its
#                                       Debian 11 root)
#   scripts/install-deps.sh --test      all of it, plus the test, fuzzing
#                                       and benchmark tools
set -euo pipefail

mode=${1:-}
case "$mode" in
  "" | --package | --portable | --test) ;;
  *)
    echo "usage: install-deps.sh [--package | --portable | --test]" >&2
    exit 2
    ;;
esac

build=(
  g++ cmake ninja-build pkg-config
  libre2-dev nlohmann-json3-dev libyaml-cpp-dev libssl-dev libcurl4-openssl-dev
  libicu-dev libfmt-dev
  openssl util-linux
)
# CPack's .deb needs dpkg-shlibdeps (dpkg-dev), which runs `file`; the .rpm
# needs rpmbuild.
packaging=(dpkg-dev file rpm)
# The Debian 11 root is made with debootstrap and entered with unshare and
# chroot (util-linux, coreutils); its check reads the executable with
# objdump (binutils).
portable=(debootstrap util-linux binutils)

packages=()
case "$mode" in
  "") packages=("${build[@]}") ;;
  --package) packages=("${build[@]}" "${packaging[@]}") ;;
  --portable) packages=("${portable[@]}") ;;
  --test)
    packages=(
      "${build[@]}" "${packaging[@]}" "${portable[@]}"
      clang libclang-rt-14-dev clang-format
      libgtest-dev libgmock-dev libbenchmark-dev
      rsyslog procps
    )
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# The error-report tests' loopback receiver runs on node with packages from
# npm (npm ci --prefix tests/peer). A node that is already there, from any
# source, is kept.
if [ "$mode" = --test ]; then
  command -v node >/dev/null 2>&1 || missing+=(nodejs)
  command -v npm >/dev/null 2>&1 || missing+=(npm)
fi

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
