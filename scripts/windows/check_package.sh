#!/usr/bin/env bash
# Unpacks a Windows release archive and checks, under Wine, that the server in it answers PING
# with PONG on loopback and that the panel in it opens its window and ends when that is closed.
# Used by the windows test preset.
#
#   scripts/windows/check_package.sh ARCHIVE.zip [CLOSER.exe]
#
# CLOSER is the test build's brasswick_close_panel.exe; without it the panel is not started.
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
archive="$1"
closer="${2:-}"
work="$(mktemp -d)"
server_pid=""
own_prefix=""
cleanup() {
    [ -n "$server_pid" ] && kill -KILL "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
    [ -n "$own_prefix" ] && "$root/cmake/wine_run.sh" --remove
    rm -rf "$work"
}
trap cleanup EXIT
# A prefix of our own unless the test run shares one.
if [ -z "${WINEPREFIX:-}" ]; then
    export WINEPREFIX="$work/prefix"
    own_prefix=1
    "$root/cmake/wine_run.sh" --fresh || exit 1
fi

unzip -q "$archive" -d "$work" || { echo "cannot unpack $archive" >&2; exit 1; }
folder="$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -n 1)"
for file in Zembrola.exe Brasswick.exe zembrola.ini README.md; do
    [ -f "$folder/$file" ] || { echo "$file missing from the archive" >&2; exit 1; }
done

# The archive's name carries the version the server gives.
named="$(basename "$archive" | sed -n 's/^zembrola-\(.*\)-windows-x64\.zip$/\1/p')"
given="$(cd "$folder" && "$root/cmake/wine_run.sh" ./Zembrola.exe --version 2>/dev/null | tr -d '\r')"
if [ "$given" != "zembrola $named" ]; then
    echo "the archive is named for version '$named', its server says '$given'" >&2
    exit 1
fi

# The sample settings with a port of our own, no announcement and no status page.
answered=""
for attempt in 1 2 3 4 5; do
    port=$((20000 + RANDOM % 40000))
    sed -e "s/^Port=.*/Port=$port/" -e 's/^Public=.*/Public=0/' \
        -e 's/^AllowWebAccess=.*/AllowWebAccess=0/' "$folder/zembrola.ini" >"$folder/run.ini"
    mv "$folder/run.ini" "$folder/zembrola.ini"
    (cd "$folder" && exec "$root/cmake/wine_run.sh" ./Zembrola.exe >"$work/output.txt" 2>&1) &
    server_pid=$!
    for probe in $(seq 1 40); do
        kill -0 "$server_pid" 2>/dev/null || break # port taken: try another
        if exec 3<>"/dev/udp/127.0.0.1/$port"; then
            printf 'PING\0' >&3
            answered="$(timeout 0.5 dd bs=64 count=1 status=none <&3 2>/dev/null | od -An -c | tr -s ' ')"
            exec 3<&-
        fi
        [ "$answered" = " P O N G \\0" ] && break 2
        sleep 0.25
    done
    kill -KILL "$server_pid" 2>/dev/null
    wait "$server_pid" 2>/dev/null
    server_pid=""
done
if [ "$answered" != " P O N G \\0" ]; then
    echo "the packaged server did not answer PING; its output:" >&2
    cat "$work/output.txt" >&2
    exit 1
fi
echo "PONG from the packaged server on port $port"

[ -n "$closer" ] || exit 0
# The panel needs an X display under Wine: a virtual one, and a Wine prefix made on it (a
# desktop that Wine once failed to make without a display stays unusable while its server
# runs). Its connectivity check goes to a closed loopback port, so start-up finds no network
# and asks nothing outside.
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing (scripts/setup.sh windows)" >&2; exit 1; }
cp "$closer" "$work/close_panel.exe"
# shellcheck disable=SC2016
xvfb-run -a bash -c '
    export WINEPREFIX="$3/panel-prefix"
    "$2" --fresh || exit 1
    "$2" reg add "HKLM\\SOFTWARE\\Brasswick" /v ConnectivityCheckAddress \
        /d "http://127.0.0.1:9/" /f >/dev/null 2>&1
    cd "$1" && "$2" ./Brasswick.exe >"$3/panel.txt" 2>&1 &
    panel=$!
    "$2" "$3/close_panel.exe"
    closed=$?
    # A panel that did not close is ended here; its code then fails the check.
    [ "$closed" = 0 ] || { sleep 1; kill -KILL "$panel" 2>/dev/null; }
    wait "$panel"
    ended=$?
    echo "$closed $ended" >"$3/panel_result.txt"
    # Whatever of it still runs goes with its prefix.
    "$2" --remove' \
    check "$folder" "$root/cmake/wine_run.sh" "$work"
read -r closed ended <"$work/panel_result.txt" 2>/dev/null || { closed=x; ended=x; }
if [ "$closed" != 0 ] || [ "$ended" != 0 ]; then
    echo "the packaged panel did not open and close through its window (closer $closed, panel $ended):" >&2
    cat "$work/panel.txt" >&2
    exit 1
fi
[ -f "$folder/zembrola.ini.bak" ] || { echo "the packaged panel did not start up" >&2; exit 1; }
echo "the packaged panel opened and closed through its window"
