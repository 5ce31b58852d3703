#!/usr/bin/env bash
# Runs the server and the relay floor side by side under zembrola_load, interleaved at each
# number of clients, and writes a Markdown table of the server's figures as ratios to the
# floor's. Absolute times on a shared machine are noise; the ratios of runs made back to
# back on the same machine are the figures to read.
#
#   scripts/bench_load.sh [--seconds S] [--clients "2 200 1000"] [--players K]
#                         [--conn-type C] [--input-size B] [--login-pace P] [--out FILE]
#
# Everything runs on 127.0.0.1; each run ends after S seconds (default 20) and one more for
# the late frames, so the default set takes about two and a half minutes.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds=20
clients_list="2 200 1000"
players=2
conn_type=1
input_size=2
pace=64
out=""
while [[ $# -gt 0 ]]; do
    case "$1" in
        --seconds) seconds="$2" ;;
        --clients) clients_list="$2" ;;
        --players) players="$2" ;;
        --conn-type) conn_type="$2" ;;
        --input-size) input_size="$2" ;;
        --login-pace) pace="$2" ;;
        --out) out="$2" ;;
        *) echo "bench_load.sh: unknown option $1" >&2; exit 2 ;;
    esac
    shift 2
done

bin="$root/build/default/bin"
if [[ ! -x "$bin/Zembrola" || ! -x "$bin/zembrola_load" || ! -x "$bin/zembrola_floor" ]]; then
    (cd "$root" && cmake --preset default >/dev/null &&
        cmake --build build/default --target Zembrola zembrola_load zembrola_floor -j1)
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# A UDP port nothing holds right now on 127.0.0.1.
free_port() {
    python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])' 2>/dev/null ||
        echo $((20000 + RANDOM % 20000))
}

# Prints the RESULT fields of one run as "key=value" words.
run() {
    local mode="$1" clients="$2" port
    port="$(free_port)"
    local common=(--clients "$clients" --players "$players" --conn-type "$conn_type"
        --input-size "$input_size" --login-pace "$pace" --seconds "$seconds" --port "$port")
    if [[ "$mode" == server ]]; then
        mkdir -p "$work/$clients"
        printf 'Port=%s\nMaxUsers=%s\nPublic=0\nAllowWebAccess=0\n' "$port" $((clients + 16)) \
            >"$work/$clients/zembrola.ini"
        "$bin/zembrola_load" "${common[@]}" -- /bin/sh -c "cd '$work/$clients' && exec '$bin/Zembrola'" |
            tee "$work/$mode-$clients.txt" >&2
    else
        "$bin/zembrola_load" --floor "${common[@]}" -- "$bin/zembrola_floor" --port "$port" |
            tee "$work/$mode-$clients.txt" >&2
    fi
    grep '^RESULT ' "$work/$mode-$clients.txt" | cut -d' ' -f2-
}

field() { # field NAME WORDS...
    local name="$1"
    shift
    for word in "$@"; do
        if [[ "$word" == "$name="* ]]; then echo "${word#*=}"; fi
    done
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.1f×", a / b; else print "—" }'; }

load_at_start="$(cut -d' ' -f1-3 /proc/loadavg)"
table="| clients | CPU per input, server / floor | lag p99, server / floor | lag p99 once all were in, server / floor | delivered, server / floor | clients that got in, server / floor | mismatches |
|---|---|---|---|---|---|---|"
for clients in $clients_list; do
    read -r -a s <<<"$(run server "$clients")"
    read -r -a f <<<"$(run floor "$clients")"
    row="| $clients"
    row+=" | $(ratio "$(field cpu_us_per_input "${s[@]}")" "$(field cpu_us_per_input "${f[@]}")")"
    row+=" ($(field cpu_us_per_input "${s[@]}") / $(field cpu_us_per_input "${f[@]}") µs)"
    row+=" | $(ratio "$(field p99_ms "${s[@]}")" "$(field p99_ms "${f[@]}")")"
    row+=" ($(field p99_ms "${s[@]}") / $(field p99_ms "${f[@]}") ms)"
    row+=" | $(ratio "$(field settled_p99_ms "${s[@]}")" "$(field settled_p99_ms "${f[@]}")")"
    row+=" ($(field settled_p99_ms "${s[@]}") / $(field settled_p99_ms "${f[@]}") ms)"
    row+=" | $(field delivered "${s[@]}") % / $(field delivered "${f[@]}") %"
    row+=" | $(field got_in "${s[@]}") / $(field got_in "${f[@]}") of $clients"
    row+=" | $(field mismatches "${s[@]}") / $(field mismatches "${f[@]}") |"
    table+=$'\n'"$row"
done

header="Load: $players players a game, connection type $conn_type, $input_size-byte input, logins $pace at a time, $seconds s a run; $(nproc) cores, load average $load_at_start at the start and $(cut -d' ' -f1-3 /proc/loadavg) at the end."
printf '%s\n\n%s\n' "$header" "$table" | tee ${out:+"$out"}
