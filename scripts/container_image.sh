#!/usr/bin/env bash
# Builds the server's container image, zembrola:<version> (and zembrola:latest), from the
# zembrola Debian package that scripts/package_debian.sh makes and Debian 12's own packages
# (the only download): mmdebstrap extracts the package, the libraries it depends on and
# busybox (a shell for the entry script and for looking around) into a root file system,
# leaves out the documentation, the manual pages, the translations and every character set
# converter but GBK's (the log's), and podman builds the image around it with
# packaging/container/Containerfile. The preset defaults to "package" (a release build); the
# tests pass "default", whose master list is on loopback: its image is zembrola-default, so that
# it never stands in for the release's.
#
# An image whose inputs (the package's files, the entry script, the Containerfile, these
# scripts) are those of the last build is kept as it is: the inputs' digest is its label
# net.zembrola.inputs. --rebuild builds it anew all the same (for Debian's updates).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
preset="package"
rebuild=0
for arg in "$@"; do
    case "$arg" in
    --rebuild) rebuild=1 ;;
    -*)
        echo "usage: scripts/container_image.sh [--rebuild] [PRESET]" >&2
        exit 2
        ;;
    *) preset="$arg" ;;
    esac
done
bash scripts/setup.sh container
export CONTAINERS_CONF="${CONTAINERS_CONF:-$root/scripts/container/containers.conf}"
mirror="${ZEMBROLA_DEBIAN_MIRROR:-http://deb.debian.org/debian}"
security="${ZEMBROLA_DEBIAN_SECURITY:-http://deb.debian.org/debian-security}"

bash scripts/package_debian.sh "$preset" >/dev/null
deb=$(ls "build/$preset"/packages/zembrola_*.deb)
version=$(dpkg-deb -f "$deb" Version)
name=zembrola
[ "$preset" = package ] || name="zembrola-$preset"
work="build/$preset/container"
rm -rf "$work"
mkdir -p "$work/package"
dpkg-deb -x "$deb" "$work/package"

# The package's files but its change log (dated at each build), and what makes the image.
inputs=$({
    (cd "$work/package" && find . -type f ! -name changelog.gz -print0 | sort -z |
        xargs -0 sha256sum)
    dpkg-deb -f "$deb" Depends
    sha256sum packaging/container/start.sh packaging/container/Containerfile \
        scripts/container_image.sh scripts/container/finish_rootfs.sh
    echo "$mirror $security"
} | sha256sum | cut -c1-32)
if [ "$rebuild" -eq 0 ] &&
    [ "$(podman image inspect --format '{{index .Labels "net.zembrola.inputs"}}' \
        "$name:$version" 2>/dev/null)" = "$inputs" ]; then
    rm -rf "$work"
    echo "$name:$version is up to date ($(podman image inspect --format '{{.Size}}' "$name:$version") bytes)"
    exit 0
fi

# The package's dependencies by name, for apt to fetch with theirs.
depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed -e 's/(.*)//' -e 's/|.*//' -e 's/ //g' |
    grep . | paste -sd,)
# shellcheck disable=SC2016 # the hooks' $1 is mmdebstrap's root file system
mmdebstrap --variant=extract --mode=root --quiet --skip=output/dev \
    --aptopt='Acquire::Check-Valid-Until "false"' \
    --include="busybox,$depends" \
    --extract-hook='dpkg-deb -x "'"$deb"'" "$1"' \
    --extract-hook='sh scripts/container/finish_rootfs.sh "$1" packaging/container/start.sh' \
    bookworm "$work/rootfs.tar" \
    "deb $mirror bookworm main" "deb $mirror bookworm-updates main" \
    "deb $security bookworm-security main" </dev/null

cp packaging/container/Containerfile "$work/"
previous=$(podman image inspect --format '{{.Id}}' "$name:$version" 2>/dev/null || true)
podman build --quiet --format docker --no-cache --network none \
    --build-arg VERSION="$version" --build-arg INPUTS="$inputs" \
    -t "$name:$version" -t "$name:latest" "$work" >/dev/null
rm -rf "$work"
# The image this one replaces, unless a container still uses it.
if [ -n "$previous" ] && [ "$previous" != "$(podman image inspect --format '{{.Id}}' "$name:$version")" ]; then
    podman rmi "$previous" >/dev/null 2>&1 || true
fi
echo "$name:$version built ($(podman image inspect --format '{{.Size}}' "$name:$version") bytes)"
