#!/usr/bin/env bash
# Installs the Debian packages the project needs. Idempotent: packages
# already present are left alone.
#   scripts/install-deps.sh          what building and the demo need
#   scripts/install-deps.sh --test   that, plus the test, fuzzing, packaging
#                                    and benchmark tools
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  libre2-dev nlohmann-json3-dev libyaml-cpp-dev libssl-dev libcurl4-openssl-dev
  libicu-dev libfmt-dev
  openssl util-linux
)
if [ "${1:-}" = --test ]; then
  packages+=(
    clang libclang-rt-14-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    rsyslog procps
    dpkg-dev rpm
  )
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# The error-report tests' loopback receiver runs on node with packages from
# npm (npm ci --prefix tests/peer). A node that is already there, from any
# source, is kept.
if [ "${1:-}" = --test ]; then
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
