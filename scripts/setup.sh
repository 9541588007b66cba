#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the benchmarks need.
# Idempotent: packages already installed are not touched, so a second run is quick.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  clang-14 libclang-rt-14-dev
  libcurl4-openssl-dev libssl-dev libidn2-dev libtiff-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  openssl ca-certificates python3 curl findutils procps util-linux
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The presets ask for clang++; Debian's clang-14 package may not provide the unversioned name.
if ! command -v clang++ >/dev/null 2>&1; then
  ln -sf "$(command -v clang++-14)" /usr/local/bin/clang++
fi
