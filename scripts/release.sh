#!/usr/bin/env bash
# Makes the one file a maker publishes, and what goes with it:
#   OUT/vexlor_installer           the program, stripped, with its package, which carries
#                                  the reporting library and the starters for Windows
#                                  programs (checked against their recorded SHA-256
#                                  before use); it needs no file beside it
#   OUT/debug/BUILD-ID.debug       its debug information, named by the program's build
#                                  id (the program names it in .gnu_debuglink), for
#                                  reading crash reports
#   OUT/weblog/                    the reporting library for the maker's installer
#                                  scripts: libvxweblog.so, IWebLog.h, deployment.ini
# libzip, tinyxml2 and jsoncpp are linked in (scripts/static-deps.sh builds them from
# Debian's source packages); the program needs only glibc, libstdc++, libgcc, the GTK 3
# stack, libcurl 4, OpenSSL 3 and zlib of the machine.
#
#   scripts/release.sh [OUT] [-- vxpack pack options]
#
# With vxpack pack options (--config K=V, --setting S.K=V, --skin ...), the published
# file is the program packed with the maker's own configuration; it stays one file.
set -euo pipefail

src=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$src/release}
[ $# -gt 0 ] && shift
[ "${1:-}" = "--" ] && shift
build=${VX_RELEASE_BUILD:-$src/build-release}
jobs=${VX_JOBS:-2}

prefix=$(bash "$src/scripts/static-deps.sh")
# Built as the tests' build is (with debug information, which goes into the debug file),
# so that a compiler cache serves most units from that build.
BUILD_DIR=$build BUILD_TYPE=RelWithDebInfo JOBS=$jobs \
  TARGETS="vexlor_installer_bare vx_weblog vx_winstart vxpack skinzip" \
  bash "$src/scripts/build.sh" -DVX_TESTS=OFF -DVX_STATIC_PREFIX="$prefix"

rm -rf "$out"
mkdir -p "$out/debug" "$out/weblog"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

# The debug information apart, named by the build id; the program keeps only a link.
program=$stage/vexlor_installer
cp "$build/vexlor_installer_bare" "$program"
build_id=$(readelf -n "$program" | sed -n 's/^ *Build ID: *\([0-9a-f]*\)$/\1/p')
[ -n "$build_id" ] || { echo "release: the program has no build id" >&2; exit 1; }
objcopy --only-keep-debug "$program" "$out/debug/$build_id.debug"
strip --strip-all "$program"
(cd "$out/debug" && objcopy --add-gnu-debuglink="$build_id.debug" "$program")

library=$stage/libvxweblog.so
cp "$build/libvxweblog.so" "$library"
strip --strip-unneeded "$library"
runtime=("$library")
for starter in "$build/vxwinstart64.exe" "$build/vxwinstart32.exe"; do
  if [ -f "$starter" ]; then
    runtime+=("$starter")
  else
    echo "release: $(basename "$starter") was not built (no MinGW-w64 compiler); the program goes without it" >&2
  fi
done
"$build/vxpack" embed "$program" "$build/skin.zip" "${runtime[@]}"

if [ $# -gt 0 ]; then
  "$build/vxpack" pack "$program" "$out/vexlor_installer" "$@"
else
  cp "$program" "$out/vexlor_installer"
fi
chmod 0755 "$out/vexlor_installer"

cp "$library" "$src/weblog/IWebLog.h" "$out/weblog/"
"$build/vxpack" show "$out/vexlor_installer" configure/deployment.ini >"$out/weblog/deployment.ini"

echo "release: $out/vexlor_installer ($(stat -c %s "$out/vexlor_installer") bytes, build id $build_id)"
