#!/usr/bin/env bash
# Installs what building (and, with "test", testing) needs on Debian 12. Installs only
# what is missing: apt-get update once, then apt-get install -y.
set -euo pipefail

server_packages=(g++ cmake ninja-build)
test_packages=(clang clang-format clang-tidy libgtest-dev qt6-base-dev libgl-dev fonts-wqy-zenhei curl chromium
               python3)

packages=("${server_packages[@]}")
if [ "${1:-server}" = "test" ]; then
    packages+=("${test_packages[@]}")
fi

# Making the Debian packages (scripts/package_debian.sh), and checking them in the tests; the
# installed panel runs there on a virtual display and its buttons are clicked with xdotool.
package_packages=(qt6-base-dev libgl-dev dpkg-dev file lintian systemd python3 xvfb xdotool)
if [ "${1:-server}" = "package" ] || [ "${1:-server}" = "test" ]; then
    packages+=("${package_packages[@]}")
fi

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
        missing+=("$package")
done

# The Windows build: the MinGW-w64 cross compiler (posix threads), Wine to run its tests,
# GoogleTest's sources to build it for that target, zip for the release archive and a virtual
# X display for the panel's window under Wine. "test" includes it. Installed without
# recommends: Wine would otherwise pull in a desktop.
windows_packages=(g++-mingw-w64-x86-64-posix wine wine64 googletest zip unzip xvfb xauth)
lean_missing=()
if [ "${1:-server}" = "test" ] || [ "${1:-server}" = "windows" ]; then
    for package in "${windows_packages[@]}"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
            lean_missing+=("$package")
    done
fi
# The container image (scripts/container_image.sh) and its test: mmdebstrap makes the root file
# system from Debian's archive, podman builds and runs the image with the runc runtime;
# iptables publishes ports, catatonit runs the pods of `podman kube play`, podman-compose the
# compose files. Without recommends: podman's are for users without root.
container_packages=(mmdebstrap debian-archive-keyring podman runc iptables catatonit podman-compose)
if [ "${1:-server}" = "test" ] || [ "${1:-server}" = "container" ]; then
    for package in "${container_packages[@]}"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
            lean_missing+=("$package")
    done
fi
# The monitoring tests run the real Prometheus server and its promtool; without recommends,
# which would add an exporter of this machine's own figures.
if [ "${1:-server}" = "test" ]; then
    dpkg-query -W -f='${Status}' prometheus 2>/dev/null | grep -q "install ok installed" ||
        lean_missing+=(prometheus)
fi
[ ${#missing[@]} -eq 0 ] && [ ${#lean_missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]} ${lean_missing[*]}"
$sudo apt-get update
if [ ${#missing[@]} -gt 0 ]; then
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
fi
if [ ${#lean_missing[@]} -gt 0 ]; then
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends \
        "${lean_missing[@]}"
fi
