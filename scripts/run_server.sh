#!/usr/bin/env bash
# Builds the server and runs it from the current folder: it reads zembrola.ini there when
# there is one and otherwise keeps its built-in defaults.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh" server
(cd "$root" && cmake --preset server >/dev/null && cmake --build --preset server)
exec "$root/build/server/bin/Zembrola"
