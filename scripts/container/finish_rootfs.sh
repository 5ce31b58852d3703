#!/bin/sh
# Finishes the image's root file system in $1 once mmdebstrap has unpacked the packages, $2
# being the entry script: the user the server runs as, its volume, the entry script and links
# for busybox's commands. Then out go what only a person reading on a full system needs, and
# the character set converters but the one the log uses (GBK to UTF-8).
set -eu
root="$1"
entry="$2"
uid=27888

printf 'root:x:0:0:root:/root:/bin/sh\nzembrola:x:%d:%d:Zembrola:/var/lib/zembrola:/bin/sh\n' \
    "$uid" "$uid" >"$root/etc/passwd"
printf 'root:x:0:\nzembrola:x:%d:\n' "$uid" >"$root/etc/group"
printf 'hosts: files dns\n' >"$root/etc/nsswitch.conf"
mkdir -p "$root/var/lib/zembrola" "$root/tmp" "$root/root"
chown "$uid:$uid" "$root/var/lib/zembrola"
chmod 750 "$root/var/lib/zembrola"
chmod 1777 "$root/tmp"
chmod 700 "$root/root"
install -m 755 "$entry" "$root/usr/lib/zembrola/container-start"
for applet in $(chroot "$root" /bin/busybox --list); do
    [ -e "$root/bin/$applet" ] || ln -s busybox "$root/bin/$applet"
done

find "$root/usr/share/doc" -mindepth 1 ! -type d ! -name copyright -delete
find "$root/usr/share/doc" -mindepth 1 -type d -empty -delete
rm -rf "$root/usr/share/man" "$root/usr/share/info" "$root/usr/share/locale" \
    "$root/usr/share/lintian" "$root/usr/share/bug" "$root/lib/systemd" "$root/usr/lib/systemd" \
    "$root/usr/share/gcc" "$root/usr/share/gdb"
find "$root"/usr/lib/*/gconv -mindepth 1 -maxdepth 1 -type f \
    ! -name GBK.so ! -name 'gconv-modules*' -delete
rm -rf "$root/var/log"/* "$root/var/cache/ldconfig"
