#!/usr/bin/env bash
# Installs what building and testing need on a fresh Debian 12 machine (as root).
# Packages already present are left alone.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang-14 clang libclang-rt-14-dev  # Linux builds, sanitizers, libFuzzer
  googletest libbenchmark-dev                             # test and benchmark frameworks
  g++-mingw-w64-x86-64-posix wine64                       # Windows x64 DLL and its test run
  llvm-14                                                 # portlog.lib, the DLL's import library for link.exe
  lzma-dev                                                # the LZMA SDK's C sources
  python3 python3-setuptools                              # the Python binding and its tests
  python3-dask python3-distributed                        # portlog.dask and its cluster test
  python3-numpy python3-pandas python3-pytest mypy        # columns, frames, the pytest plugin, types
  libssl-dev                                              # the tool's SHA-256 (libcrypto) on Linux
  tshark                                                  # capinfos and tshark read the captures
  zlib1g-dev libz-mingw-w64-dev                           # the report's compression, both platforms
  chromium                                                # the report's browser tests (headless)
)
# Node and npm, for the report's packages and browser tests, unless the
# machine has them already (a newer Node than Debian's will do).
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # Wireshark asks whether non-root users may capture: they may not.
  echo "wireshark-common wireshark-common/install-setuid boolean false" | debconf-set-selections
  # Two setups at once (two checkouts' test runs) take turns, and either
  # waits for another apt or dpkg that holds its locks.
  exec 9>/var/lock/portlog-setup.lock
  flock 9
  apt-get -o DPkg::Lock::Timeout=900 update -qq
  apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
  exec 9>&-
fi

# The report's npm packages (pinned in report/package-lock.json), which the
# build embeds into the tool; no browser is downloaded: the tests drive
# Debian's chromium. Installed again only when the lock file changes.
report="$(dirname "$0")/../report"
if ! cmp -s "$report/package-lock.json" "$report/node_modules/.portlog-lock"; then
  echo "installing the report's npm packages"
  (cd "$report" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund)
  cp "$report/package-lock.json" "$report/node_modules/.portlog-lock"
fi
