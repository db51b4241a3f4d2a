#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need, when
# any is missing. Quick when everything is present already.
#   --fuzz   also the fuzzing toolchain: clang with its libFuzzer runtime
set -euo pipefail

packages=(
  g++ cmake make pkg-config
  libfmt-dev libarchive-dev zlib1g-dev libyaml-cpp-dev libssl-dev libcli11-dev nlohmann-json3-dev
  # the redaction engine: RE2 and the Hyperscan prefilter
  libre2-dev libhyperscan-dev
  libgtest-dev libgmock-dev
  python3 python3-aiohttp python3-yaml openssl
  tar gzip pigz
  # the benchmarks' peak-RSS figures
  time
  # manual pages, the Debian package and its checks, completion checks
  help2man groff-base man-db dpkg-dev file lintian zsh fish
)
fuzz_packages=(clang-16 libclang-rt-16-dev)

for arg in "$@"; do
  case "$arg" in
    --fuzz) packages+=("${fuzz_packages[@]}") ;;
    *) echo "usage: $0 [--fuzz]" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing missing packages: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
