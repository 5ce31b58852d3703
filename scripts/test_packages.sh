#!/usr/bin/env bash
# Makes both Debian packages from a build with tests (its master list is on loopback), checks
# their contents and lintian, installs the server package, runs the installed program from an
# instance folder until it answers PING with PONG, and verifies the service unit. Needs root
# (or sudo) for dpkg; the server package is removed again at the end.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
preset="${1:-default}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

bash scripts/package_debian.sh "$preset" >/dev/null
server_deb=$(ls "build/$preset"/packages/zembrola_*.deb)
panel_deb=$(ls "build/$preset"/packages/brasswick_*.deb)
work=$(mktemp -d)
server_pid=""
cleanup() {
    if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "packages: $*" >&2
    exit 1
}
# One PING to the handshake port on loopback; prints the reply without its zero.
ping_server() {
    python3 - "$1" <<'PY'
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(1)
s.sendto(b"PING\0", ("127.0.0.1", int(sys.argv[1])))
reply, _ = s.recvfrom(64)
if reply != b"PONG\0":
    sys.exit(1)
print("PONG")
PY
}
has() { grep -qE "$2\$" <<<"$1" || fail "$3 lacks $2"; }

server_files=$(dpkg-deb -c "$server_deb")
for path in ./usr/lib/zembrola/Zembrola ./usr/lib/zembrola/zembrola.ini \
    ./usr/share/zembrola/zembrola.ini ./lib/systemd/system/zembrola@.service \
    ./usr/share/doc/zembrola/copyright "./usr/bin/zembrola -> ../lib/zembrola/Zembrola"; do
    has "$server_files" "$path" zembrola
done
grep -q Brasswick <<<"$server_files" && fail "zembrola holds the panel"
panel_files=$(dpkg-deb -c "$panel_deb")
for path in ./usr/lib/zembrola/Brasswick ./usr/share/applications/brasswick.desktop \
    ./usr/share/icons/hicolor/scalable/apps/brasswick.svg ./usr/share/doc/brasswick/copyright \
    "./usr/bin/brasswick -> ../lib/zembrola/Brasswick"; do
    has "$panel_files" "$path" brasswick
done
server_depends=$(dpkg-deb -f "$server_deb" Depends)
grep -q libc6 <<<"$server_depends" || fail "zembrola's dependencies were not computed"
grep -qi qt <<<"$server_depends" && fail "zembrola depends on Qt: $server_depends"
grep -q libqt6widgets6 <<<"$(dpkg-deb -f "$panel_deb" Depends)" ||
    fail "brasswick's dependencies were not computed"
echo "packages: contents and dependencies as expected"

lintian --fail-on error "$server_deb" "$panel_deb" ||
    fail "lintian found errors"
echo "packages: lintian finds no errors"

$sudo dpkg -i "$server_deb" >/dev/null
# A port the system picks at random; a taken one ends the server with exit code 1, then
# another is tried.
for attempt in 1 2 3 4 5; do
    port=$((30000 + RANDOM % 20000))
    rm -rf "$work/main" && mkdir -p "$work/main"
    printf 'Port=%d\r\nPublic=0\r\nAllowWebAccess=0\r\n' "$port" >"$work/main/zembrola.ini"
    (cd "$work/main" && exec env ZEMBROLA_LOG_ENCODING=utf-8 /usr/bin/zembrola >"$work/log" 2>&1) &
    server_pid=$!
    reply=""
    for try in 1 2 3 4 5 6 7 8 9 10; do
        kill -0 "$server_pid" 2>/dev/null || break
        reply=$(ping_server "$port" 2>/dev/null) && break
        sleep 0.5
    done
    [ "$reply" = PONG ] && break
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
done
[ "$reply" = PONG ] || fail "the installed server gave no PONG: $(cat "$work/log")"
kill -TERM "$server_pid"
status=0
wait "$server_pid" || status=$?
server_pid=""
[ "$status" -eq 0 ] || fail "the installed server stopped with $status on SIGTERM"
grep -q "清理" "$work/log" || fail "the installed server's log is not UTF-8: $(cat "$work/log")"
echo "packages: the installed server answers PONG from its instance folder and stops cleanly"

cp /lib/systemd/system/zembrola@.service "$work/zembrola@main.service"
systemd-analyze verify "$work/zembrola@main.service" || fail "the service unit does not verify"
echo "packages: the service unit verifies"
$sudo dpkg -r zembrola >/dev/null
