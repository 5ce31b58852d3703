#!/usr/bin/env bash
# Makes both Debian packages from a build with tests (its master list is on loopback), checks
# their contents and lintian (hardening included), installs the server package, runs the
# installed program from an instance folder until it answers PING with PONG, checks its
# version and manual page, verifies the service unit, and takes the package through an
# upgrade and a removal, watching what its maintainer scripts ask of systemd. Then it installs
# both packages and runs the panel as a user who cannot write beside it (nobody) on a virtual
# display: its files land in that user's data folder, and its Start and Stop buttons, clicked
# with xdotool, start and end the packaged server there. Needs root (or sudo) for dpkg and for
# changing user; both packages are removed again at the end, or on failure.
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
# The panel's user: a home of its own, owned by nobody.
panel_home=$(mktemp -d)
panel_data="$panel_home/data/brasswick"
server_pid=""
panel_pid=""
display_pid=""
installed=""
cleanup() {
    if [ -n "$server_pid" ]; then $sudo kill "$server_pid" 2>/dev/null || true; fi
    if [ -n "$panel_pid" ]; then
        for pid in $(panel_servers); do $sudo kill "$pid" 2>/dev/null || true; done
        $sudo kill "$panel_pid" 2>/dev/null || true
    fi
    if [ -n "$display_pid" ]; then kill "$display_pid" 2>/dev/null || true; fi
    if [ -n "$installed" ]; then $sudo dpkg -P brasswick zembrola >/dev/null 2>&1 || true; fi
    rm -rf "$work"
    $sudo rm -rf "$panel_home"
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
# The servers the packaged panel started: the packaged program, run in the panel's data folder.
panel_servers() {
    # shellcheck disable=SC2016 # expanded by the inner shell
    $sudo sh -c 'for entry in /proc/[0-9]*; do
        [ "$(readlink "$entry/exe")" = /usr/lib/zembrola/Zembrola ] &&
            [ "$(readlink "$entry/cwd")" = "$0" ] && echo "${entry#/proc/}"
    done 2>/dev/null; true' "$panel_data"
}
# A UDP port on loopback that nothing holds now.
free_port() {
    python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
has() { grep -qE "$2\$" <<<"$1" || fail "$3 lacks $2"; }

server_files=$(dpkg-deb -c "$server_deb")
for path in ./usr/lib/zembrola/Zembrola ./usr/lib/zembrola/zembrola_ping ./usr/lib/zembrola/zembrola.ini \
    ./usr/share/zembrola/zembrola.ini ./lib/systemd/system/zembrola@.service \
    ./usr/share/doc/zembrola/copyright ./usr/share/man/man1/zembrola.1.gz \
    "./usr/bin/zembrola -> ../lib/zembrola/Zembrola"; do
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
for script in postinst prerm postrm; do
    dpkg-deb -I "$server_deb" "$script" >/dev/null 2>&1 || fail "zembrola has no $script"
done
echo "packages: contents and dependencies as expected"

lintian --fail-on error "$server_deb" "$panel_deb" ||
    fail "lintian found errors"
echo "packages: lintian finds no errors"
# The flags of the build leave lintian nothing to say about hardening, at any level.
hardening=$(lintian --display-level '>=pedantic' --tags hardening-no-bindnow,hardening-no-fortify-functions,hardening-no-relro,hardening-no-pie \
    "$server_deb" "$panel_deb" 2>/dev/null) || true
[ -z "$hardening" ] || fail "lintian on hardening: $hardening"
echo "packages: lintian finds no missing hardening"

# The maintainer scripts talk to systemd only where it runs. A private mount namespace gives
# them one: /run/systemd/system exists in it, systemctl is a stand-in that notes its
# arguments, and the policy that may forbid starting services in a container allows it.
systemctl_log="$work/systemctl.log"
# It has one instance running, zembrola@main, for the scripts that ask.
printf '#!/bin/sh\necho "$*" >>"%s"\ncase "$*" in *list-units*) echo "zembrola@main.service loaded active running Zembrola" ;; esac\n' \
    "$systemctl_log" >"$work/systemctl"
printf '#!/bin/sh\nexit 0\n' >"$work/policy-rc.d"
chmod 755 "$work/systemctl" "$work/policy-rc.d"
with_systemd=1
[ -d /run/systemd ] || $sudo mkdir /run/systemd
# shellcheck disable=SC2016 # expanded by the inner shell
systemd_namespace='mount -t tmpfs none /run/systemd && mkdir /run/systemd/system &&
    mount --bind "$0/systemctl" "$(command -v systemctl)" &&
    { [ ! -e /usr/sbin/policy-rc.d ] || mount --bind "$0/policy-rc.d" /usr/sbin/policy-rc.d; } &&
    exec "$@"'
$sudo unshare -m --propagation private sh -c "$systemd_namespace" "$work" true 2>/dev/null ||
    with_systemd=0
dpkg_under_systemd() {
    if [ "$with_systemd" -eq 1 ]; then
        $sudo unshare -m --propagation private sh -c "$systemd_namespace" "$work" dpkg "$@"
    else
        $sudo dpkg "$@"
    fi
}
# What the last dpkg command asked of systemd, one call a line, read once.
systemd_calls() {
    cat "$systemctl_log" 2>/dev/null || true
    rm -f "$systemctl_log"
}
expect_calls() {
    [ "$with_systemd" -eq 1 ] || return 0
    local got
    got=$(systemd_calls)
    [ "$got" = "$2" ] || fail "$1 asked systemd for \"$got\", not \"$2\""
}

if dpkg-query -W zembrola >/dev/null 2>&1; then $sudo dpkg -P zembrola >/dev/null; fi
dpkg_under_systemd -i "$server_deb" >/dev/null
installed=1
# An installation starts nothing: each instance is the operator's to enable.
expect_calls "the installation" "--system daemon-reload"
version=$(dpkg-deb -f "$server_deb" Version)
[ "$(/usr/bin/zembrola --version)" = "zembrola $version" ] ||
    fail "the installed server says \"$(/usr/bin/zembrola --version)\", the package $version"
[ "$(man -w zembrola 2>/dev/null)" = /usr/share/man/man1/zembrola.1.gz ] ||
    fail "man finds no zembrola(1)"
man_warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z \
    /usr/share/man/man1/zembrola.1.gz 2>&1 >/dev/null)
[ -z "$man_warnings" ] || fail "zembrola(1) does not format cleanly: $man_warnings"
echo "packages: the installed server gives the package's version and has its manual page"
# A port the system picks at random; a taken one ends the server with exit code 1, then
# another is tried.
for _ in 1 2 3 4 5; do
    port=$((30000 + RANDOM % 20000))
    rm -rf "$work/main" && mkdir -p "$work/main"
    printf 'Port=%d\r\nPublic=0\r\nAllowWebAccess=0\r\n' "$port" >"$work/main/zembrola.ini"
    (cd "$work/main" && exec env ZEMBROLA_LOG_ENCODING=utf-8 /usr/bin/zembrola >"$work/log" 2>&1) &
    server_pid=$!
    reply=""
    for _ in 1 2 3 4 5 6 7 8 9 10; do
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
# The packaged health check finds the port in the instance's zembrola.ini.
[ "$(cd "$work/main" && /usr/lib/zembrola/zembrola_ping)" = PONG ] ||
    fail "the packaged zembrola_ping gave no PONG from the instance folder"
kill -TERM "$server_pid"
status=0
wait "$server_pid" || status=$?
server_pid=""
[ "$status" -eq 0 ] || fail "the installed server stopped with $status on SIGTERM"
grep -q "清理" "$work/log" || fail "the installed server's log is not UTF-8: $(cat "$work/log")"
echo "packages: the installed server answers PONG from its instance folder (zembrola_ping too) and" \
    "stops cleanly"

cp /lib/systemd/system/zembrola@.service "$work/zembrola@main.service"
systemd-analyze verify "$work/zembrola@main.service" || fail "the service unit does not verify"
echo "packages: the service unit verifies"
# A start that cannot succeed (exit code 1) is not repeated every few seconds.
grep -qx 'RestartPreventExitStatus=1' /lib/systemd/system/zembrola@.service ||
    fail "the service unit restarts after exit code 1"
echo "packages: the service unit does not restart after exit code 1"

# An upgrade (the same package under a later version) restarts the running instances on the
# new program; a removal stops them before the program goes.
rm -rf "$work/upgrade"
$sudo dpkg-deb -R "$server_deb" "$work/upgrade"
$sudo sed -i "s/^Version: .*/Version: $version+upgrade/" "$work/upgrade/DEBIAN/control"
$sudo dpkg-deb -b "$work/upgrade" "$work/zembrola_upgrade.deb" >/dev/null
dpkg_under_systemd -i "$work/zembrola_upgrade.deb" >/dev/null
expect_calls "the upgrade" "--system daemon-reload
try-restart zembrola@*.service"
[ "$(dpkg-query -W -f '${Version}' zembrola)" = "$version+upgrade" ] || fail "the upgrade failed"
# A removal that fails after its prerm stopped the instances starts again those that ran.
rm -rf "$work/control"
dpkg-deb -e "$server_deb" "$work/control"
if [ "$with_systemd" -eq 1 ]; then
    $sudo unshare -m --propagation private sh -c "$systemd_namespace" "$work" \
        sh -c "sh $work/control/prerm remove && sh $work/control/postinst abort-remove"
    expect_calls "a failed removal" "--system list-units --state=active --plain --no-legend zembrola@*.service
stop zembrola@*.service
--system daemon-reload
--system start zembrola@main.service"
    [ ! -e /run/zembrola-stopped-by-removal ] || fail "the failed removal left its note behind"
    echo "packages: a removal that fails starts again the instances it stopped"
fi
# The link an operator's "systemctl enable zembrola@NAME" made dangles once the unit file is
# gone: the purge takes it away, and no other.
wants=/etc/systemd/system/multi-user.target.wants
$sudo mkdir -p "$wants"
$sudo ln -sfn /lib/systemd/system/zembrola@.service "$wants/zembrola@package-test.service"
$sudo ln -sfn /lib/systemd/system/zembrola@.service "$wants/zembrola-other@package-test.service"
dpkg_under_systemd -r zembrola >/dev/null
expect_calls "the removal" "--system list-units --state=active --plain --no-legend zembrola@*.service
stop zembrola@*.service
--system daemon-reload"
[ ! -e /usr/lib/zembrola/Zembrola ] || fail "the removal left the program behind"
[ -L "$wants/zembrola@package-test.service" ] || fail "the removal took the operator's link"
dpkg_under_systemd -P zembrola >/dev/null
expect_calls "the purge" ""
[ ! -L "$wants/zembrola@package-test.service" ] || fail "the purge left a dangling wants link"
[ -L "$wants/zembrola-other@package-test.service" ] || fail "the purge took another unit's link"
$sudo rm -f "$wants/zembrola-other@package-test.service"
echo "packages: the purge takes away the instances' dangling wants links"
if [ "$with_systemd" -eq 1 ]; then
    echo "packages: installation, upgrade and removal ask systemd for what they should"
else
    echo "packages: installation, upgrade and removal work (no mount namespace here, so" \
        "what they ask of systemd was not watched)"
fi

# The packaged panel, run by a user who cannot write beside it (nobody, with a home of its own)
# on a display of its own: its first start puts zembrola.ini, seeded from the packaged sample,
# and its .bak into that user's data folder, and Start runs the packaged server there.
dpkg_under_systemd -i "$server_deb" "$panel_deb" >/dev/null
systemd_calls >/dev/null
installed=1
panel_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
$sudo mkdir -p "$panel_home/config/Brasswick" "$panel_home/run"
# Every address the panel asks for is a closed loopback port: it looks nothing up outside and
# takes 127.0.0.1 as the public address. The server is started without a terminal.
printf '[General]\nConnectivityCheckAddress=http://127.0.0.1:1/\nLookupPageAddress=http://127.0.0.1:1/\nHideServerProcess=True\n' |
    $sudo tee "$panel_home/config/Brasswick/Brasswick.ini" >/dev/null
$sudo chown -R nobody:nogroup "$panel_home"
$sudo chmod 755 "$panel_home"
$sudo chmod 700 "$panel_home/run"
# Only local clients reach this display; the panel's user is one of them.
Xvfb -displayfd 3 -nolisten tcp -screen 0 800x600x24 3>"$work/display" 2>/dev/null &
display_pid=$!
for _ in $(seq 50); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
[ -s "$work/display" ] || fail "Xvfb gave no display"
display=":$(cat "$work/display")"
$sudo "${panel_user[@]}" env -i PATH=/usr/bin:/bin HOME="$panel_home" \
    XDG_DATA_HOME="$panel_home/data" XDG_CONFIG_HOME="$panel_home/config" \
    XDG_RUNTIME_DIR="$panel_home/run" DISPLAY="$display" QT_QPA_PLATFORM=xcb LANG=C.UTF-8 \
    /usr/bin/brasswick >"$work/panel.log" 2>&1 &
panel_pid=$!
window=""
for _ in $(seq 100); do
    window=$(DISPLAY="$display" xdotool search --onlyvisible --pid "$panel_pid" 2>/dev/null | head -1) || true
    [ -n "$window" ] && break
    $sudo kill -0 "$panel_pid" 2>/dev/null || break
    sleep 0.2
done
[ -n "$window" ] || fail "the packaged panel showed no window: $(cat "$work/panel.log")"
# The file a user's first start makes: the packaged sample, in GBK with CR LF, and its copy.
for file in zembrola.ini zembrola.ini.bak; do
    [ -f "$panel_data/$file" ] || fail "the panel put no $file into $panel_data"
    [ "$(stat -c %U "$panel_data/$file")" = nobody ] || fail "$file is not its user's"
    iconv -f GBK -t UTF-8 "$panel_data/$file" >/dev/null || fail "$file is not GBK"
    ! grep -qv $'\r$' "$panel_data/$file" || fail "$file has lines without CR LF"
done
cmp -s "$panel_data/zembrola.ini" /usr/share/zembrola/zembrola.ini ||
    fail "the panel's zembrola.ini is not the packaged sample"
[ ! -e /usr/lib/zembrola/zembrola.ini.bak ] || fail "the panel wrote beside itself"
echo "packages: the packaged panel keeps zembrola.ini and its .bak in its user's data folder"

# The server reads the file at its start: a free loopback port, nothing announced, no web page.
port=$(free_port)
$sudo "${panel_user[@]}" sed -i -e "s/^Port=.*\r\$/Port=$port\r/" -e $'s/^Public=.*\r$/Public=0\r/' \
    -e $'$a AllowWebAccess=0\r' "$panel_data/zembrola.ini"
grep -q $'^Port='"$port"$'\r$' "$panel_data/zembrola.ini" || fail "the port was not set"
# Start and Stop sit below the pages at fixed places in the fixed-size window; the pages' tabs
# are about 20 pixels high. A click while the panel is still busy is lost, so Start is pressed
# again until a server runs.
click() { DISPLAY="$display" xdotool mousemove --window "$window" "$1" 349 click 1; }
servers=""
for _ in 1 2 3; do
    click 170
    for _ in $(seq 25); do
        servers=$(panel_servers)
        [ -n "$servers" ] && break 2
        sleep 0.2
    done
done
[ -n "$servers" ] || fail "Start ran no server in $panel_data: $(cat "$work/panel.log")"
[ "$(wc -w <<<"$servers")" -eq 1 ] || fail "Start ran more than one server: $servers"
[ "$(stat -c %U "/proc/$servers")" = nobody ] || fail "the server does not run as the panel's user"
reply=""
for _ in $(seq 10); do
    reply=$(ping_server "$port" 2>/dev/null) && break
    sleep 0.5
done
[ "$reply" = PONG ] || fail "the server the panel started gave no PONG on port $port"
echo "packages: the packaged panel's Start runs the packaged server in that folder, which answers PONG"
# The same user's server in another folder is not the panel's to stop.
other_port=$(free_port)
$sudo "${panel_user[@]}" mkdir "$panel_home/other"
printf 'Port=%d\r\nPublic=0\r\nAllowWebAccess=0\r\n' "$other_port" |
    $sudo "${panel_user[@]}" tee "$panel_home/other/zembrola.ini" >/dev/null
$sudo "${panel_user[@]}" env -C "$panel_home/other" /usr/bin/zembrola >/dev/null 2>&1 &
server_pid=$!
for _ in $(seq 10); do
    reply=$(ping_server "$other_port" 2>/dev/null) && break
    sleep 0.5
done
[ "$reply" = PONG ] || fail "the server in another folder gave no PONG"
click 250
for _ in $(seq 25); do
    [ -z "$(panel_servers)" ] && break
    sleep 0.2
done
[ -z "$(panel_servers)" ] || fail "Stop left the server running"
ping_server "$other_port" >/dev/null 2>&1 || fail "the panel's Stop ended a server in another folder"
$sudo kill "$server_pid"
wait "$server_pid" 2>/dev/null || true
server_pid=""
$sudo kill "$panel_pid"
wait "$panel_pid" 2>/dev/null || true
panel_pid=""
kill "$display_pid"
wait "$display_pid" 2>/dev/null || true
display_pid=""
logs=("$panel_data"/[0-9]*.log)
[ -f "${logs[0]}" ] || fail "the panel kept no daily log in $panel_data"
iconv -f GBK -t UTF-8 "${logs[0]}" >/dev/null || fail "the panel's log is not GBK"
echo "packages: the packaged panel's Stop ends that server and no other; its log is there too"
dpkg_under_systemd -P brasswick zembrola >/dev/null
installed=""
