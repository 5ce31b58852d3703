#!/usr/bin/env bash
# Builds the server and the panel and makes the two Debian packages, zembrola_*.deb and
# brasswick_*.deb, in build/<preset>/packages/. The preset defaults to "package" (a release
# build without tests); the test command passes "default" to reuse its build.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
preset="${1:-package}"
bash scripts/setup.sh package
cmake --preset "$preset" >/dev/null
cmake --build "build/$preset" --target Zembrola Brasswick
rm -rf "build/$preset/packages"
(cd "build/$preset" && cpack -G DEB -B packages >/dev/null)
rm -rf "build/$preset/packages/_CPack_Packages"
ls "build/$preset"/packages/*.deb
