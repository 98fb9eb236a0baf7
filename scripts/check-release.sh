#!/usr/bin/env bash
# Checks a release made by scripts/release.sh: the program and the reporting library it
# carries need only what a desktop has (glibc, libstdc++, libgcc, the GTK 3 stack,
# libcurl 4, OpenSSL 3, zlib); the program is at most 4 MB, carries its runtime files,
# and its debug information lies apart under its build id.
#
#   scripts/check-release.sh OUT
set -euo pipefail
out=${1:?usage: check-release.sh OUT}
program=$out/vexlor_installer
vxpack=${VXPACK:-$(dirname "$0")/../build-release/vxpack}
fail=0
say() { echo "check-release: $*" >&2; fail=1; }

# What a desktop has: glibc and the compiler's runtime; GTK 3 with GDK, Pango, Cairo,
# ATK, GdkPixbuf, HarfBuzz, GLib/GIO and the X and font libraries they load; libcurl 4;
# OpenSSL 3; zlib.
allowed='^(libc\.so\.6|libm\.so\.6|ld-linux-x86-64\.so\.2|libstdc\+\+\.so\.6|libgcc_s\.so\.1|libgtk-3\.so\.0|libgdk-3\.so\.0|libpango-1\.0\.so\.0|libpangocairo-1\.0\.so\.0|libpangoft2-1\.0\.so\.0|libcairo\.so\.2|libcairo-gobject\.so\.2|libatk-1\.0\.so\.0|libgdk_pixbuf-2\.0\.so\.0|libharfbuzz\.so\.0|libglib-2\.0\.so\.0|libgobject-2\.0\.so\.0|libgio-2\.0\.so\.0|libfontconfig\.so\.1|libfreetype\.so\.6|libX11\.so\.6|libcurl\.so\.4|libssl\.so\.3|libcrypto\.so\.3|libz\.so\.1)$'

needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }

[ -x "$program" ] || { echo "check-release: $program is missing" >&2; exit 1; }
size=$(stat -c %s "$program")
[ "$size" -le $((4 * 1024 * 1024)) ] || say "$program is $size bytes, more than 4 MB"

library=$(mktemp)
trap 'rm -f "$library"' EXIT
"$vxpack" show "$program" runtime/libvxweblog.so >"$library" || say "$program carries no reporting library"
"$vxpack" show "$program" runtime/sha256sums >/dev/null || say "$program records no runtime digests"
for file in "$program" "$library"; do
  for lib in $(needed "$file"); do
    [[ $lib =~ $allowed ]] || say "$(basename "$file") needs $lib, which a desktop may not have"
  done
done

build_id=$(readelf -n "$program" | sed -n 's/^ *Build ID: *\([0-9a-f]*\)$/\1/p')
[ -f "$out/debug/$build_id.debug" ] || say "no debug file $out/debug/$build_id.debug for the program's build id"
readelf -S "$program" | grep -q '\.gnu_debuglink' || say "$program does not name its debug file"
readelf -S "$program" | grep -q '\.debug_info' && say "$program still holds debug information"

[ "$fail" = 0 ] && echo "check-release: $program ($size bytes) needs only: $(needed "$program" | tr '\n' ' ')"
exit "$fail"
