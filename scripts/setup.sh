#!/usr/bin/env bash
# Installs what building and testing need on a fresh Debian 12 machine (as root).
# Packages already present are left alone.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang-14 clang libclang-rt-14-dev  # Linux builds, sanitizers, libFuzzer
  googletest libbenchmark-dev                             # test and benchmark frameworks
  g++-mingw-w64-x86-64-posix wine64                       # Windows x64 DLL and its test run
  lzma-dev                                                # the LZMA SDK's C sources
  python3 python3-setuptools                              # the Python binding and its tests
  python3-dask python3-distributed                        # portlog.dask and its cluster test
  python3-numpy python3-pandas python3-pytest mypy        # columns, frames, the pytest plugin, types
  libssl-dev                                              # the tool's SHA-256 (libcrypto) on Linux
  tshark                                                  # capinfos and tshark read the captures
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # Wireshark asks whether non-root users may capture: they may not.
  echo "wireshark-common wireshark-common/install-setuid boolean false" | debconf-set-selections
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
