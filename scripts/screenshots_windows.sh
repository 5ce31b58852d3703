#!/usr/bin/env bash
# Takes the README's pictures of the Windows panel's three pages under Wine on a virtual X
# display: panel/docs/panel-windows-{settings,log,help}.png, and of the message a Start gives
# when the server cannot listen (another program holds its port):
# panel/docs/panel-windows-start-failed.png.
#
#   scripts/screenshots_windows.sh [--from BUILD_DIR]
#
# Without --from it builds the windows preset's panel in build/windows. The panel runs in a
# fresh Wine prefix in a temporary folder, beside the archive's sample zembrola.ini, with a
# Chinese font standing in for 宋体; its two address look-ups go to a page on 127.0.0.1 that
# answers a documentation address, so nothing leaves the machine.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

from=""
while [ $# -gt 0 ]; do
    case "$1" in
    --from) from="$2"; shift 2 ;;
    *) echo "usage: $0 [--from BUILD_DIR]" >&2; exit 2 ;;
    esac
done

bash scripts/setup.sh windows
# ImageMagick cuts the pictures. WenQuanYi Zen Hei Sharp draws 12 pixels from hand-made
# bitmaps as 宋体 does on Windows (its outline faces blur or break at that size); optipng,
# when there, makes the files smaller.
tools=()
command -v import >/dev/null || tools+=(imagemagick)
[ -f /usr/share/fonts/truetype/wqy/wqy-zenhei.ttc ] || tools+=(fonts-wqy-zenhei)
if [ ${#tools[@]} -gt 0 ]; then
    sudo=""
    if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${tools[@]}"
fi

if [ -z "$from" ]; then
    from="$root/build/windows"
    [ -f "$from/CMakeCache.txt" ] || cmake --preset windows
    cmake --build "$from" --target Brasswick Zembrola brasswick_show_page brasswick_close_panel
fi
for file in Brasswick.exe Zembrola.exe brasswick_show_page.exe brasswick_close_panel.exe; do
    [ -f "$from/bin/$file" ] || { echo "no $from/bin/$file" >&2; exit 1; }
done

work="$(mktemp -d)"
page_pid=""
cleanup() {
    [ -n "$page_pid" ] && kill "$page_pid" 2>/dev/null && wait "$page_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/panel" "$work/shots"
cp "$from/bin/Brasswick.exe" "$from/bin/Zembrola.exe" "$work/panel/"
cp scripts/windows/zembrola.ini "$work/panel/"
cp "$from/bin/brasswick_show_page.exe" "$from/bin/brasswick_close_panel.exe" "$work/"

# The look-up page: the answer in GBK, as the real one sends it, with a documentation address.
cat >"$work/page.py" <<'EOF'
import http.server, sys
body = "<html><td>您的IP地址是：[203.0.113.7]</td></html>".encode("gbk")
class Page(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=gbk")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        open(sys.argv[1] + ".asked", "w").close()
    def log_message(self, *args):
        pass
# The sample's server port, held as another program would hold it, so that Start fails.
import socket
held = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
held.bind(("0.0.0.0", 27888))
server = http.server.HTTPServer(("127.0.0.1", 0), Page)
with open(sys.argv[1], "w") as out:
    out.write(str(server.server_address[1]))
server.serve_forever()
EOF
python3 "$work/page.py" "$work/port" &
page_pid=$!
for _ in $(seq 1 50); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || { echo "the look-up page did not start" >&2; exit 1; }
url="http://127.0.0.1:$(cat "$work/port")/"
# Room beside the centred window for the tray's balloon, which would otherwise cover it.
size=1024x768

# The prefix's settings, in the UTF-16 that regedit reads, so that the Chinese names survive
# whatever the locale: one Wine desktop of the display's size for every program, so that the
# helpers find the panel's window, Wine draws its frame (there is no window manager) and the
# screen's coordinates are the display's; the font for 宋体 (its English name too); the
# panel's look-ups.
{
    printf 'Windows Registry Editor Version 5.00\r\n\r\n'
    printf '[HKEY_CURRENT_USER\\Software\\Wine\\Explorer]\r\n"Desktop"="Default"\r\n\r\n'
    printf '[HKEY_CURRENT_USER\\Software\\Wine\\Explorer\\Desktops]\r\n"Default"="%s"\r\n\r\n' "$size"
    printf '[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n'
    printf '"宋体"="WenQuanYi Zen Hei Sharp"\r\n"SimSun"="WenQuanYi Zen Hei Sharp"\r\n\r\n'
    printf '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brasswick]\r\n'
    printf '"LookupPageAddress"="%s"\r\n"ConnectivityCheckAddress"="%s"\r\n' "$url" "$url"
    # Hidden, the server's own reason reaches the panel's message.
    printf '"HideServerProcess"="True"\r\n'
} | iconv -f UTF-8 -t UTF-16 >"$work/settings.reg"

# shellcheck disable=SC2016
xvfb-run -a -s "-screen 0 ${size}x24" bash -c '
    set -uo pipefail
    run="$1/cmake/wine_run.sh"
    work="$2"
    export WINEPREFIX="$work/prefix"
    "$run" --fresh || exit 1
    "$run" regedit /S "$work/settings.reg" || exit 1
    # The desktop is made by the first program with a window, once the settings are in.
    server=/usr/lib/wine/wineserver64
    [ -x "$server" ] || server=wineserver
    "$server" -w
    (cd "$work/panel" && exec "$run" Brasswick.exe >"$work/panel.txt" 2>&1) &
    panel=$!
    status=0
    # The settings page shows the public address once the look-up has been answered.
    for _ in $(seq 1 300); do [ -f "$work/port.asked" ] && break; sleep 0.1; done
    # Last, Start with the port held: the panel says why the server ended.
    for page in 0 1 2 start; do
        geometry="$("$run" "$work/brasswick_show_page.exe" "$page" | tr -d "\r")" || {
            echo "the panel did not show page $page" >&2
            status=1
            break
        }
        # Wine paints after the page is shown.
        sleep 2
        import -window root -crop "$geometry" +repage -strip "$work/shots/$page.png" || status=1
    done
    "$run" "$work/brasswick_close_panel.exe" || status=1
    sleep 1
    kill "$panel" 2>/dev/null
    wait "$panel" 2>/dev/null
    "$run" --remove
    exit $status' shots "$root" "$work"

declare -A names=([0]=settings [1]=log [2]=help [start]=start-failed)
for page in 0 1 2 start; do
    out="panel/docs/panel-windows-${names[$page]}.png"
    cp "$work/shots/$page.png" "$out"
    command -v optipng >/dev/null && optipng -quiet -o5 "$out"
    echo "$out"
done
