#!/usr/bin/env bash
# Builds the server and the panel and makes the two Debian packages, zembrola_*.deb and
# brasswick_*.deb, in build/<preset>/packages/. The preset defaults to "package" (a release
# build without tests); the test command passes "default" to reuse its build.
#
# The compiler and linker flags are Debian's (dpkg-buildflags), with every hardening option:
# fortified functions, stack protector, read-only relocations bound at start-up. They are
# given to the build tree as cache values, so a tree made without them is rebuilt once.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
preset="${1:-package}"
bash scripts/setup.sh package
flag() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
cmake --preset "$preset" \
    -DCMAKE_C_FLAGS="$(flag CPPFLAGS) $(flag CFLAGS)" \
    -DCMAKE_CXX_FLAGS="$(flag CPPFLAGS) $(flag CXXFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(flag LDFLAGS)" \
    -DCMAKE_SHARED_LINKER_FLAGS="$(flag LDFLAGS)" >/dev/null
# One job a core: the build tool's own default takes two more, too many on a shared machine.
cmake --build "build/$preset" --parallel "$(nproc)" --target Zembrola zembrola_ping Brasswick
rm -rf "build/$preset/packages"
(cd "build/$preset" && cpack -G DEB -B packages >/dev/null)
rm -rf "build/$preset/packages/_CPack_Packages"
ls "build/$preset"/packages/*.deb
