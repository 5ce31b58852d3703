#!/usr/bin/env bash
# Makes the Windows release archive zembrola-<version>-windows-x64.zip: Zembrola.exe and the
# control panel Brasswick.exe (cross-built, statically linked, stripped), a sample zembrola.ini
# and the README.
#
#   scripts/package_windows.sh [--from BUILD_DIR] [--out DIR]
#
# Without --from it makes a release build of the server and the panel in build/windows-release. The
# archive goes to --out (default: build/).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

from=""
out="$root/build"
while [ $# -gt 0 ]; do
    case "$1" in
    --from) from="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    *) echo "usage: $0 [--from BUILD_DIR] [--out DIR]" >&2; exit 2 ;;
    esac
done

if [ -z "$from" ]; then
    from="$root/build/windows-release"
    cmake -S "$root" -B "$from" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DZEMBROLA_TESTS=OFF -DZEMBROLA_PANEL=OFF
    cmake --build "$from" --target Zembrola Brasswick
fi
binary="$from/bin/Zembrola.exe"
panel="$from/bin/Brasswick.exe"
for file in "$binary" "$panel"; do
    [ -f "$file" ] || { echo "no $file" >&2; exit 1; }
done

# The release version, the one of the Debian packages and of `Zembrola --version`.
version="$(sed -n 's/^project(Zembrola VERSION \([0-9][0-9.]*\) .*/\1/p' CMakeLists.txt)"
[ -n "$version" ] || { echo "no version in the project() line of CMakeLists.txt" >&2; exit 1; }
name="zembrola-$version-windows-x64"

stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/$name"
x86_64-w64-mingw32-strip -o "$stage/$name/Zembrola.exe" "$binary"
x86_64-w64-mingw32-strip -o "$stage/$name/Brasswick.exe" "$panel"
cp scripts/windows/zembrola.ini "$stage/$name/zembrola.ini"
cp README.md "$stage/$name/README.md"

out="$(mkdir -p "$out" && cd "$out" && pwd)"
rm -f "$out/$name.zip"
(cd "$stage" && zip -q -X -r "$out/$name.zip" "$name")
echo "$out/$name.zip"
