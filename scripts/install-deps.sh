#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need. Idempotent:
# packages already present are not fetched again.
set -euo pipefail

# MinGW-w64 (64- and 32-bit): the starters for Windows programs carried beside the program.
# glib-networking, gsettings-desktop-schemas: the desktop's proxy settings and GIO's
# resolver for them, which every request asks for its route.
want_build=(cmake g++ make ninja-build lld pkg-config procps
  libcurl4-openssl-dev libtinyxml2-dev libjsoncpp-dev libeasyloggingpp-dev
  libssl-dev libzip-dev libcairo2-dev libpango1.0-dev libgtk-3-dev
  glib-networking gsettings-desktop-schemas
  gcc-mingw-w64-x86-64 gcc-mingw-w64-i686)
# nginx: tests start their own (HTTPS offering HTTP/2); the package does not start it here.
# dbus-daemon: the session bus each test X server gets (GTK would autolaunch one otherwise).
# xvfb, xdotool: the window tests, and the demo's installation in the real window (the
# demo installs this default set).
want_test=(libgtest-dev libgmock-dev libcpp-httplib-dev openssl xvfb clang libclang-rt-14-dev python3
  nginx xdotool x11-utils x11-xkb-utils imagemagick)
# The accessibility tests: a session bus and the accessibility bus with its registry of
# their own (dbus-daemon, at-spi2-core), read by a client in Debian's Python through the
# at-spi bindings.
want_test+=(dbus-daemon at-spi2-core python3-gi gir1.2-atspi-2.0)
# Windows test programs: cross-compiled with MinGW-w64 (want_build) and run under wine
# (64-bit only); the i686 compiler builds a 32-bit Windows program that a 64-bit-only
# runner must refuse.
want_test+=(wine64)
# mmdebstrap: the minimal Debian root the release file is tried in (scripts/minroot.sh).
want_test+=(mmdebstrap)
# tinyproxy-bin: a real proxy wanting a password, started by the tests on a port of their
# own. Only the program (117 kB): the "tinyproxy" package would add a system service.
want_test+=(tinyproxy-bin)
# The desktop's automatic proxy configuration: glib-networking's resolver asks its PAC
# runner (glib-pacrunner, glib-networking-services) over the session bus, which hands the
# file to libproxy; libproxy runs it with this JavaScript plugin (JavaScriptCore, about
# 32 MB installed).
want_test+=(glib-networking-services libproxy1-plugin-webkit)
# Fonts the pages draw with: the skin's Windows faces map onto Liberation (same metrics
# class) and DejaVu; Noto covers Arabic, Devanagari and Thai; WenQuanYi covers Chinese,
# Japanese and Korean.
want_fonts=(fontconfig fonts-dejavu-core fonts-liberation2 fonts-noto-core fonts-wqy-microhei)
want_bench=(aria2 curl time)

pkgs=("${want_build[@]}" "${want_test[@]}" "${want_fonts[@]}")
case "${1:-}" in
  --bench) pkgs+=("${want_bench[@]}") ;;
esac

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# osslsigncode: a newer build may already be on the machine outside dpkg's view of the name.
command -v osslsigncode >/dev/null 2>&1 || missing+=(osslsigncode)

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  # Another apt run on the machine holds the lock for a while: wait for it, not fail.
  lock=(-o DPkg::Lock::Timeout=600)
  $SUDO apt-get "${lock[@]}" update -q
  $SUDO apt-get "${lock[@]}" install -y -q --no-install-recommends "${missing[@]}"
fi
