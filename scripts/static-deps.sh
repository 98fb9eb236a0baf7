#!/usr/bin/env bash
# Static builds of the small libraries the released program links in (libzip, tinyxml2,
# jsoncpp): Debian ships them as shared libraries only, and a desktop has those only
# when another program pulled them in. Each is built from Debian's own source package,
# of the version the machine's -dev package has, fetched with apt-get source from the
# Debian archive the machine already uses (its deb lines, as deb-src, in a private apt
# state: the machine's apt configuration is left alone). Prints the install prefix.
#
#   scripts/static-deps.sh            prefix under $VX_STATIC_CACHE (/var/cache/vexlor-static)
#
# The build is kept by the versions it was made from, so a second run is a lookup.
set -euo pipefail

cache=${VX_STATIC_CACHE:-/var/cache/vexlor-static}
jobs=${VX_JOBS:-2}
# Source package, the -dev package whose version it must have, and its CMake options.
packages=(
  "libzip libzip-dev -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_WINDOWS_CRYPTO=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF"
  "tinyxml2 libtinyxml2-dev -Dtinyxml2_BUILD_TESTING=OFF"
  "libjsoncpp libjsoncpp-dev -DJSONCPP_WITH_TESTS=OFF -DJSONCPP_WITH_POST_BUILD_UNITTEST=OFF -DJSONCPP_WITH_PKGCONFIG_SUPPORT=ON -DJSONCPP_WITH_CMAKE_PACKAGE=OFF -DBUILD_OBJECT_LIBS=OFF"
)

# The source version of an installed binary package (a binNMU's "+bN" is not in it).
source_version() {
  dpkg-query -W -f='${source:Version}' "$1"
}

key=""
for p in "${packages[@]}"; do
  read -r src dev _ <<<"$p"
  key+="$src=$(source_version "$dev");"
done
key=$(printf '%s' "$key" | sha256sum | cut -c1-16)
prefix=$cache/prefix-$key
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

mkdir -p "$cache/apt/lists/partial" "$cache/apt/archives/partial" "$cache/src"
# deb-src lines for the machine's own Debian archive (deb822 or one-line sources).
sources=$cache/apt/sources.list
: >"$sources"
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  awk '
    function emit(  n, s, i, opt) {
      if (!(deb && uri != "" && uri ~ /debian/)) return
      opt = key != "" ? "[signed-by=" key "] " : ""
      n = split(suites, s, " ")
      for (i = 1; i <= n; i++) print "deb-src " opt uri " " s[i] comps
    }
    /^Types:/ { deb = ($0 ~ /[ :]deb( |$)/) }
    /^URIs:/ { uri = $2 }
    /^Suites:/ { $1 = ""; suites = $0 }
    /^Components:/ { $1 = ""; comps = $0 }
    /^Signed-By:/ { key = $2 }
    /^$/ { emit(); deb = 0; uri = ""; suites = ""; comps = ""; key = "" }
    END { emit() }
  ' "$f" >>"$sources"
done
if [ -f /etc/apt/sources.list ]; then
  sed -n 's/^deb \(.*debian.*\)$/deb-src \1/p' /etc/apt/sources.list >>"$sources"
fi
if [ ! -s "$sources" ]; then
  echo "static-deps: no Debian archive in the machine's apt sources" >&2
  exit 1
fi
apt_opts=(-o "Dir::Etc::SourceList=$sources" -o "Dir::Etc::SourceParts=/nonexistent"
          -o "Dir::State::Lists=$cache/apt/lists" -o "Dir::Cache::Archives=$cache/apt/archives"
          -o "APT::Sandbox::User=root")
apt-get -qq "${apt_opts[@]}" update >&2

build=$cache/build-$key
rm -rf "$build" "$prefix"
mkdir -p "$build" "$prefix"
for p in "${packages[@]}"; do
  read -r src dev opts <<<"$p"
  version=$(source_version "$dev")
  (cd "$cache/src" && [ -n "$(ls -d "$src"-*/ 2>/dev/null | head -1)" ] && [ -f ".$src-$version" ] ||
     { apt-get -qq "${apt_opts[@]}" source "$src=$version" >&2 && touch ".$src-$version"; })
  dir=$(cd "$cache/src" && ls -d "$src"-*/ 2>/dev/null | head -1 || true)
  [ -n "$dir" ] || dir=$(cd "$cache/src" && ls -d "${src#lib}"-*/ | head -1)
  # shellcheck disable=SC2086
  cmake -S "$cache/src/$dir" -B "$build/$src" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib $opts >&2
  cmake --build "$build/$src" -j "$jobs" >&2
  cmake --install "$build/$src" >&2
done
touch "$prefix/.complete"
echo "$prefix"
