#!/usr/bin/env bash
# Checks the formatting and the naming, builds everything and runs every test twice: once in a
# normal build, once under AddressSanitizer and UndefinedBehaviorSanitizer with warnings as
# errors. Then the tests of the two threaded parts (resolver, announcement) run under
# ThreadSanitizer, the Debian packages are built, checked and installed, the container image
# is built from them and run under podman, the Windows build runs its tests under Wine, and
# every fuzz target runs briefly. Any difference, misnamed
# identifier, failure or report fails the run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/setup.sh test

echo "=== formatting ==="
bash scripts/check_format.sh

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:halt_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

for preset in default asan tsan; do
    echo "=== build and test: $preset ==="
    cmake --preset "$preset"
    cmake --build --preset "$preset"
    if [ "$preset" = default ]; then
        # Naming needs the build's compile commands and the panel's generated headers.
        echo "=== naming ==="
        python3 scripts/check_naming.py build/default
    fi
    ctest --preset "$preset"
done

# The Debian packages, from the default build (with Debian's hardening flags): contents,
# lintian, the installed server answering PONG with the package's version and manual page,
# the service unit, the maintainer scripts through an upgrade and a removal, and the installed
# panel run by a normal user on a virtual display, starting the packaged server.
echo "=== packages ==="
bash scripts/test_packages.sh default

# The container image, built from the server package above (kept while its inputs are
# unchanged), run under podman over loopback: two players, the health check, the stop, a ban
# across containers on one volume, published ports and the Kubernetes manifest. About a
# minute; its own limit is ten.
echo "=== container ==="
timeout 600 bash scripts/test_container.sh default

# The same server and tests cross-built for Windows, run under Wine.
echo "=== build and test: windows ==="
cmake --preset windows
cmake --build --preset windows
echo "=== naming: the Windows-only files ==="
python3 scripts/check_naming.py build/windows --except build/default
ctest --preset windows

# The fuzz targets, briefly: each runs over its seeds and a fixed number of inputs made from
# them, with fixed random choices, from an empty work folder. `scripts/fuzz.sh` alone runs
# them for longer.
echo "=== fuzz: every target, short ==="
rm -rf build/fuzz/short
FUZZ_JOBS="$(nproc)" FUZZ_WORK_DIR=build/fuzz/short FUZZ_SEED=1 bash scripts/fuzz.sh 4000
