#!/usr/bin/env bash
# Installs what building (and, with "test", testing) needs on Debian 12. Installs only
# what is missing: apt-get update once, then apt-get install -y.
set -euo pipefail

server_packages=(g++ cmake ninja-build)
test_packages=(clang clang-format libgtest-dev qt6-base-dev libgl-dev fonts-wqy-zenhei curl chromium)

packages=("${server_packages[@]}")
if [ "${1:-server}" = "test" ]; then
    packages+=("${test_packages[@]}")
fi

# Making the Debian packages (scripts/package_debian.sh), and checking them in the tests.
package_packages=(qt6-base-dev libgl-dev dpkg-dev file lintian systemd python3)
if [ "${1:-server}" = "package" ] || [ "${1:-server}" = "test" ]; then
    packages+=("${package_packages[@]}")
fi

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
        missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
