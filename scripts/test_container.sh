#!/usr/bin/env bash
# Builds the container image from a build with tests (its master list is on loopback) and runs
# it under podman on this machine's network, talking to it over loopback only: the image's
# settings; a first start on an empty volume making zembrola.ini from the environment; the
# health check; two clients logging in and playing in lock step (zembrola_load, every frame
# checked); the stop (SIGTERM, exit code 0, the log in UTF-8); an admin's ban that holds in a
# new container on the same volume, whose zembrola.ini the environment does not override; the
# two instances of compose-two.yaml under podman-compose, reached through their published
# ports; and the Kubernetes manifest under `podman kube play`, a client logging in through it.
# Every podman call and client has a time limit; the whole script takes about a minute when
# the image is up to date, two when it is built, and the test command gives it ten at most.
# Needs root for podman and mmdebstrap. Everything it starts is removed at the end.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
preset="${1:-default}"
export CONTAINERS_CONF="$root/scripts/container/containers.conf"

fail() {
    echo "container: $*" >&2
    if [ -s "$work/podman.log" ]; then sed 's/^/podman: /' "$work/podman.log" >&2; fi
    exit 1
}
# A podman call that may not hang the run. Its complaints go to a file, shown on a failure:
# without systemd here, every container with a health check draws the same ones about timers
# (the test runs the checks itself).
pod() { timeout 120 podman "$@" 2>>"$work/podman.log"; }

work=$(mktemp -d)
timeout 480 bash scripts/container_image.sh "$preset"
cmake --build "build/$preset" --target zembrola_test_client zembrola_load >/dev/null
bin="build/$preset/bin"
deb=$(ls "build/$preset"/packages/zembrola_*.deb)
version=$(dpkg-deb -f "$deb" Version)
image="localhost/zembrola-$preset:$version"
[ "$preset" != package ] || image="localhost/zembrola:$version"

tag="zembrola-test-$$"
manifest="$work/kubernetes.yaml"
cleanup() {
    podman rm -f -v -t 0 "$tag-1" "$tag-2" "${tag}_main_1" "${tag}_second_1" >/dev/null 2>&1 || true
    if [ -f "$manifest" ]; then timeout 60 podman kube down "$manifest" >/dev/null 2>&1 || true; fi
    podman volume rm -f "$tag" "${tag}_zembrola-main" "${tag}_zembrola-second" "$tag-kube" \
        >/dev/null 2>&1 || true
    podman network rm -f "${tag}_default" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

# The handshake port (UDP and TCP) and 20 session ports after it, none of them held now.
free_ports() {
    python3 - <<'PY'
import random, socket
for _ in range(50):
    base = random.randrange(30000, 50000)
    held = []
    try:
        for port in range(base, base + 21):
            for kind in (socket.SOCK_DGRAM, socket.SOCK_STREAM):
                s = socket.socket(socket.AF_INET, kind)
                held.append(s)
                s.bind(("0.0.0.0", port))
    except OSError:
        continue
    finally:
        for s in held:
            s.close()
    print(base)
    break
PY
}
# Waits until the server in the container answers PING (through the image's health check).
wait_healthy() {
    # A minute at most: a loaded machine can take seconds to start a container.
    local deadline=$((SECONDS + 60))
    while [ "$SECONDS" -lt "$deadline" ]; do
        [ "$(podman inspect --format '{{.State.Running}}' "$1" 2>/dev/null)" = true ] ||
            fail "$1 ended: $(podman logs "$1" 2>&1 | tail -20)"
        if timeout 20 podman healthcheck run "$1" >/dev/null 2>&1; then return 0; fi
        sleep 0.25
    done
    fail "$1 never became healthy: $(podman logs "$1" 2>&1 | tail -20)"
}
# Stops a container as its runtime does and checks how: SIGTERM, exit code 0, within 5 s.
stop_cleanly() {
    local started ended status
    started=$(date +%s%N)
    pod stop -t 10 "$1" >/dev/null
    ended=$(date +%s%N)
    status=$(podman inspect --format '{{.State.ExitCode}}' "$1")
    [ "$status" -eq 0 ] || fail "$1 stopped with exit code $status: $(podman logs "$1" 2>&1 | tail)"
    [ $(((ended - started) / 1000000)) -lt 5000 ] ||
        fail "$1 took $(((ended - started) / 1000000)) ms to stop"
}
run() {
    pod run -d --name "$1" --network host -v "$tag:/var/lib/zembrola" "${@:2}" "$image" >/dev/null
}

# The image as built: its version, a user that is not root, the volume, the health check.
inspect() { podman image inspect --format "$1" "$image"; }
[ "$(inspect '{{index .Labels "org.opencontainers.image.version"}}')" = "$version" ] ||
    fail "the image's version label is not $version"
[ "$(inspect '{{.User}}')" = "27888:27888" ] || fail "the image runs as $(inspect '{{.User}}')"
grep -q '"/var/lib/zembrola"' <<<"$(inspect '{{json .Config.Volumes}}')" || fail "no volume"
grep -q zembrola_ping <<<"$(inspect '{{json .HealthCheck}}')" || fail "no health check"
[ "$(pod run --rm --network none "$image" --version)" = "zembrola $version" ] ||
    fail "the image's server does not say its version"
echo "container: $image ($(inspect '{{.Size}}') bytes) runs zembrola $version as 27888," \
    "with its volume and health check"

# A value the server would skip stops the start instead, saying why.
for setting in ZEMBROLA_PORT=0 ZEMBROLA_PORT=27888x ZEMBROLA_SESSION_PORTS=2000-1000 \
    ZEMBROLA_SESSION_PORTS=2000 ZEMBROLA_MAX_USERS=many ZEMBROLA_MAX_USERS=0; do
    status=0
    said=$(pod run --rm --network none -e "$setting" "$image" 2>&1) || status=$?
    { [ "$status" -eq 1 ] && grep -q "^container: $setting is no " <<<"$said"; } ||
        fail "$setting: exit code $status, $said"
done
echo "container: a port, range or user count the server could not use stops the start"

port=$(free_ports)
[ -n "$port" ] || fail "no free ports"
range="$((port + 1))-$((port + 20))"
# A first start on an empty volume: the sample, with the environment's port and range.
pod volume create "$tag" >/dev/null
run "$tag-1" -e ZEMBROLA_PORT="$port" -e ZEMBROLA_SESSION_PORTS="$range" -e ZEMBROLA_MAX_USERS=80
wait_healthy "$tag-1"
ini=$(pod exec "$tag-1" cat zembrola.ini)
for line in "Port=$port" "SessionPorts=$range" "MaxUsers=80"; do
    { [ "$(grep -c "^${line%%=*}=" <<<"$ini")" -eq 1 ] && grep -q "^$line"$'\r$' <<<"$ini"; } ||
        fail "zembrola.ini does not say $line once: $ini"
done
session=$(timeout 10 "$bin/zembrola_test_client" "$port" 91 hello) || fail "no handshake"
session=${session#session port }
{ [ "$session" -gt "$port" ] && [ "$session" -le $((port + 20)) ]; } ||
    fail "session port $session is outside $range"
echo "container: a new volume gets the sample with the environment's port and range; healthy"

result=$(timeout 60 "$bin/zembrola_load" --port "$port" --clients 2 --players 2 --seconds 3 |
    grep '^RESULT') || fail "zembrola_load gave no result"
for expected in got_in=2 playing=2 mismatches=0 broken=0; do
    grep -q " $expected " <<<"$result" || fail "two players: $result"
done
grep -qE ' received=[1-9]' <<<"$result" || fail "no frame came back: $result"
echo "container: two clients log in and play in lock step through it ($result)"

stop_cleanly "$tag-1"
log=$(podman logs "$tag-1" 2>&1)
grep -q "清理" <<<"$log" || fail "the log is not UTF-8: $log"
echo "container: SIGTERM stops it with exit code 0; its log is UTF-8"

# The operator's own settings in the volume: an admin password and address, and no
# announcement. A port in the environment that the file does not say is pointed out, not
# applied.
pod run --rm --network none -v "$tag:/var/lib/zembrola" --entrypoint /bin/sh "$image" \
    -c 'printf "AdminAddress=127.0.0.92\r\nAdminPassword=container test\r\nPublic=0\r\n" >>zembrola.ini'
run "$tag-2" -e ZEMBROLA_PORT=$((port + 30))
wait_healthy "$tag-2"
log=$(podman logs "$tag-2" 2>&1)
grep -q "does not say Port=$((port + 30)) " <<<"$log" ||
    fail "the environment's other port was not pointed out: $log"
! grep -q "does not say SessionPorts" <<<"$log" || fail "a range nobody set was pointed out: $log"
answer=$(timeout 20 "$bin/zembrola_test_client" "$port" 92 login boss "/admin container test" \
    "/ban 127.0.0.93") ||
    fail "the admin's /ban got no answer"
grep -q "127.0.0.93" <<<"$answer" || fail "the admin's /ban answered: $answer"
! timeout 10 "$bin/zembrola_test_client" "$port" 93 hello >/dev/null 2>&1 ||
    fail "the banned address still gets in"
for _ in $(seq 20); do
    grep -q '^127.0.0.93 forever manual' <<<"$(pod exec "$tag-2" cat bans.txt)" && break
    sleep 0.25
done
stop_cleanly "$tag-2"
pod rm "$tag-2" >/dev/null
run "$tag-2"
wait_healthy "$tag-2"
! timeout 10 "$bin/zembrola_test_client" "$port" 93 hello >/dev/null 2>&1 ||
    fail "the ban did not hold in a new container on the same volume"
timeout 10 "$bin/zembrola_test_client" "$port" 94 hello >/dev/null ||
    fail "another address is not let in after the restart"
stop_cleanly "$tag-2"
echo "container: an admin's ban holds in a new container on the same volume; the file there" \
    "is read as it is"

# The two instances of compose-two.yaml under podman-compose, on ports of this run's own:
# podman's own network with published ports, so the handshake port and the session range are
# reached through the address translation (on loopback only from 127.0.0.1, and the server then
# sees podman's gateway as the player's address, which is why the tests above use the host's
# network).
first=$(free_ports)
second=$(free_ports)
while [ $((second - first)) -gt -21 ] && [ $((second - first)) -lt 21 ]; do second=$(free_ports); done
mkdir "$work/compose"
sed -e "s/27888/$first/g" -e "s/27900-27999/$((first + 1))-$((first + 20))/g" \
    -e "s/28888/$second/g" -e "s/28900-28999/$((second + 1))-$((second + 20))/g" \
    -e "s|localhost/zembrola:latest|$image|" packaging/container/compose-two.yaml \
    >"$work/compose/compose.yaml"
compose() { (cd "$work/compose" && timeout 120 podman-compose -p "$tag" "$@" >>"$work/podman.log" 2>&1); }
compose up -d || fail "podman-compose could not start compose-two.yaml"
wait_healthy "${tag}_main_1"
wait_healthy "${tag}_second_1"
session=$(timeout 10 "$bin/zembrola_test_client" "$first" 1 hello) || fail "no handshake with main"
session=${session#session port }
{ [ "$session" -gt "$first" ] && [ "$session" -le $((first + 20)) ]; } ||
    fail "main handed out session port $session"
timeout 20 "$bin/zembrola_test_client" "$second" 1 login cid >/dev/null ||
    fail "no login through the second instance's published ports"
compose down -v || fail "podman-compose could not stop compose-two.yaml"
echo "container: compose-two.yaml runs two instances; clients get in through their published" \
    "handshake ports and session ranges"

# The Kubernetes manifest, on this machine's network with the ports above and a volume of
# this run's own.
kube_port=$(free_ports)
sed -e "s/value: \"27888\"/value: \"$kube_port\"/" \
    -e "s/value: \"27900-27999\"/value: \"$((kube_port + 1))-$((kube_port + 20))\"/" \
    -e "s/zembrola-main/$tag-kube/g" -e "s|localhost/zembrola:latest|$image|" \
    packaging/container/kubernetes.yaml >"$manifest"
grep -q "value: \"$kube_port\"" "$manifest" || fail "the manifest's port was not found to change"
pod kube play "$manifest" >/dev/null
container=$(podman ps --filter "name=$tag-kube" --format '{{.Names}}' | head -1)
[ -n "$container" ] || fail "podman kube play started no container: $(podman ps -a)"
wait_healthy "$container"
timeout 20 "$bin/zembrola_test_client" "$kube_port" 95 login ann >/dev/null ||
    fail "no login through the Kubernetes manifest's pod: $(podman logs "$container" 2>&1 | tail)"
pod kube down "$manifest" >/dev/null
echo "container: the Kubernetes manifest runs under podman kube play; a client logs in through it"
