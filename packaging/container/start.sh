#!/bin/sh
# The container's entry: runs the server in its volume, /var/lib/zembrola, which keeps
# zembrola.ini and bans.txt across containers. A volume without zembrola.ini gets the packaged
# sample, with what the environment says put in:
#   ZEMBROLA_PORT            Port (the handshake port; the status page's TCP port too),
#                            27888 when not set
#   ZEMBROLA_SESSION_PORTS   SessionPorts, first-last: 27900-27999 when not set, none when
#                            set empty (the system then picks each session's port)
#   ZEMBROLA_MAX_USERS       MaxUsers, the sample's 50 when not set
# A zembrola.ini that is there (the operator's, or one an earlier start made) is read as it
# is: the environment never rewrites it, and a value it disagrees with is pointed out.
# Arguments (--version, --help) go to the server as they are.
set -eu
[ "$#" -eq 0 ] || exec /usr/lib/zembrola/Zembrola "$@"

cr=$(printf '\r')
say() { echo "container: $*"; }
fail() {
    say "$*"
    exit 1
}
owner="give the volume to that user (podman run -v NAME:/var/lib/zembrola:U, Kubernetes: fsGroup)"
cd /var/lib/zembrola 2>/dev/null || fail "/var/lib/zembrola cannot be entered by user $(id -u); $owner"

# Checked here, since a value the server skips would leave it on a port nobody published.
is_number() { case "$1" in '' | *[!0-9]*) return 1 ;; esac; }
if [ -n "${ZEMBROLA_PORT:-}" ]; then
    { is_number "$ZEMBROLA_PORT" && [ "$ZEMBROLA_PORT" -ge 1 ] && [ "$ZEMBROLA_PORT" -le 65535 ]; } ||
        fail "ZEMBROLA_PORT=$ZEMBROLA_PORT is no port (1 to 65535)"
fi
if [ -n "${ZEMBROLA_SESSION_PORTS:-}" ]; then
    first=${ZEMBROLA_SESSION_PORTS%%-*}
    last=${ZEMBROLA_SESSION_PORTS#*-}
    { [ "$first" != "$ZEMBROLA_SESSION_PORTS" ] && is_number "$first" && is_number "$last" &&
        [ "$first" -ge 1 ] && [ "$first" -le "$last" ] &&
        [ "$last" -le 65535 ]; } ||
        fail "ZEMBROLA_SESSION_PORTS=$ZEMBROLA_SESSION_PORTS is no range first-last of ports"
fi
if [ -n "${ZEMBROLA_MAX_USERS:-}" ]; then
    { is_number "$ZEMBROLA_MAX_USERS" && [ "$ZEMBROLA_MAX_USERS" -ge 1 ] &&
        [ "${#ZEMBROLA_MAX_USERS}" -le 9 ]; } ||
        fail "ZEMBROLA_MAX_USERS=$ZEMBROLA_MAX_USERS is no number of users (1 to 999999999)"
fi

if [ ! -e zembrola.ini ]; then
    settings="Port=${ZEMBROLA_PORT:-27888}
SessionPorts=${ZEMBROLA_SESSION_PORTS-27900-27999}
MaxUsers=${ZEMBROLA_MAX_USERS:-}"
    [ -w . ] || fail "/var/lib/zembrola cannot be written by user $(id -u); $owner"
    cp /usr/share/zembrola/zembrola.ini zembrola.ini.new
    echo "$settings" | while IFS='=' read -r key value; do
        [ -n "$value" ] || continue
        # The sample's line for the key when it has one (its CR LF kept), else a new line.
        if grep -q "^$key=" zembrola.ini.new; then
            sed -i "s/^$key=[^$cr]*/$key=$value/" zembrola.ini.new
        else
            printf '%s=%s\r\n' "$key" "$value" >>zembrola.ini.new
        fi
    done
    mv zembrola.ini.new zembrola.ini
    say "made zembrola.ini from the sample:" \
        "$(grep -E '^(Port|SessionPorts|MaxUsers)=' zembrola.ini | tr -d '\r' | tr '\n' ' ')"
else
    # Only what the operator set is compared: the defaults above are for new volumes alone.
    settings="Port=${ZEMBROLA_PORT:-}
SessionPorts=${ZEMBROLA_SESSION_PORTS:-}
MaxUsers=${ZEMBROLA_MAX_USERS:-}"
    echo "$settings" | while IFS='=' read -r key value; do
        [ -n "$value" ] || continue
        grep -qiE "^$key=$value$cr?\$" zembrola.ini ||
            say "zembrola.ini is there and is read as it is: it does not say $key=$value" \
                "as the environment does"
    done
fi
[ -w . ] || say "/var/lib/zembrola cannot be written by user $(id -u): bans will not be kept"
exec /usr/lib/zembrola/Zembrola
