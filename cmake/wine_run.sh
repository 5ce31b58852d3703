#!/usr/bin/env bash
# Runs a Windows program under Wine, quietly, in a Wine prefix of its own.
#
#   wine_run.sh PROGRAM [ARGS...]   runs it; its exit code is the script's
#   wine_run.sh --fresh             makes $WINEPREFIX anew (before a test run)
#   wine_run.sh --remove            stops its Wine server and deletes the prefix
#
# The prefix is $WINEPREFIX when that is set (the test run sets one in a temporary folder
# and shares it between its tests, so that Wine sets a prefix up once, not per program);
# otherwise a temporary one that is deleted again when the program has ended.
set -uo pipefail

export WINEDEBUG=-all
# No prompts to install the .NET and HTML runtimes when a prefix is made, and no debugger
# that waits on a crash: the program just ends with a failing code.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
# Debian's wine script warns about the missing 32-bit loader on every start; the 64-bit
# loader needs no such check.
loader=/usr/lib/wine/wine64
[ -x "$loader" ] || loader=wine
server=/usr/lib/wine/wineserver64
[ -x "$server" ] || server=wineserver

prepare() {
    mkdir -p "$WINEPREFIX"
    # Setting a prefix up takes some seconds and talks a lot; only a failure matters.
    ( flock 9
      if [ ! -f "$WINEPREFIX/system.reg" ]; then
          "$loader" wineboot --init >"$WINEPREFIX.log" 2>&1 || { cat "$WINEPREFIX.log" >&2; exit 1; }
          "$server" -w
      fi ) 9>"$WINEPREFIX.lock"
}

remove() {
    [ -d "$WINEPREFIX" ] && "$server" -k 2>/dev/null
    rm -rf "$WINEPREFIX" "$WINEPREFIX.log" "$WINEPREFIX.lock"
}

case "${1:-}" in
"")
    echo "usage: $0 PROGRAM [ARGS...] | --fresh | --remove" >&2
    exit 2
    ;;
--fresh)
    : "${WINEPREFIX:?--fresh needs WINEPREFIX}"
    remove
    prepare
    exit
    ;;
--remove)
    : "${WINEPREFIX:?--remove needs WINEPREFIX}"
    remove
    exit 0
    ;;
esac

temporary=""
if [ -z "${WINEPREFIX:-}" ]; then
    temporary="$(mktemp -d "${TMPDIR:-/tmp}/zembrola-wine-XXXXXX")"
    export WINEPREFIX="$temporary/prefix"
fi
prepare || exit 1
# In a shared prefix this script becomes the program, so that its caller's process id (and
# a signal sent to it) reaches the program itself.
[ -z "$temporary" ] && exec "$loader" "$@"
"$loader" "$@"
status=$?
if [ -n "$temporary" ]; then
    remove
    rm -rf "$temporary"
fi
exit $status
