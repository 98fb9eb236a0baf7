#!/usr/bin/env bash
# The release file on a machine that has only what a user installs for it: a minimal
# Debian 12 root (scripts/minroot.sh: minbase with libgtk-3-0 libcurl4 libssl3 zlib1g ca-certificates
# xvfb wine64) and nothing of the build machine.
#  1. The file, packed for a simulator on 127.0.0.1 of this machine (a chroot shares the
#     network), starts in the root on the root's own X server (Xvfb); xdotool, from
#     outside the root, opens the settings panel, types an install folder and clicks
#     Install where the page's layout puts them. The signed Windows installer is
#     downloaded, checked and run under the root's wine; the window starts the product
#     and closes itself; the product's own record of its start is there.
#  2. The same root with wine removed (apt-get purge, as a user would): the click shows
#     box 14, the log says no runner was found, the usage event carries the flow error
#     DL027, and the simulator is never asked for the installer.
#
#   scripts/minroot-test.sh [RELEASE_OUT]     (default build-release/out)
#
# The simulator, the test installer and the page layout come from the test build
# ($VX_TEST_BUILD, default build/); as root, since it makes a chroot.
set -euo pipefail
cd "$(dirname "$0")/.."
REPO=$(pwd)
OUT=$(cd "${1:-build-release/out}" && pwd)
B=${VX_TEST_BUILD:-$REPO/build}
VXPACK=${VXPACK:-$REPO/build-release/vxpack}
[ "$(id -u)" = 0 ] || { echo "minroot-test: needs root (chroot)" >&2; exit 1; }
for f in "$OUT/vexlor_installer" "$VXPACK" "$B/maker_sim" "$B/make_test_installer" "$B/vxsnapshots" \
  "$B/winprogs/vx_win_installer.exe"; do
  [ -e "$f" ] || { echo "minroot-test: $f is missing" >&2; exit 1; }
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/vxminroot-XXXXXX")
ROOT=$WORK/root
SIM_PID=""
XVFB_PID=""
APP_PID=""
fail() { echo "minroot-test: FAILED: $*" >&2; exit 1; }
cleanup() {
  local cleaning=$SECONDS
  for p in $APP_PID $XVFB_PID $SIM_PID; do kill "$p" 2>/dev/null || true; done
  # What still runs in the root (wine's server, a product it started) after a failure.
  local proc
  for proc in /proc/[0-9]*; do
    [ "$(readlink "$proc/root" 2>/dev/null)" = "$ROOT" ] && kill -9 "${proc#/proc/}" 2>/dev/null
  done
  wait 2>/dev/null || true
  # The root's mounts live in the namespaces of the commands that made them, which have
  # ended: nothing of the machine is reachable through the root any more.
  # VX_KEEP_TEST_DIRS=1 keeps the work folder (the root, the logs) for a look.
  if [ -n "${VX_KEEP_TEST_DIRS:-}" ]; then echo "minroot-test: kept $WORK" >&2; else rm -rf "$WORK"; fi
  echo "minroot-test: cleaned up in $((SECONDS - cleaning)) s" >&2
}
trap cleanup EXIT

# A command inside the root: "${IN_ROOT[@]}" COMMAND... It mounts /dev and /proc in a
# mount namespace of its own, so that the mounts end with the command and never outlive it
# on the machine; each step execs the next, so a background command's $! is the command.
IN_ROOT=(unshare --mount --propagation private -- sh -c
  'r=$1; shift; mount --rbind /dev "$r/dev" && mount -t proc proc "$r/proc" && exec chroot "$r" "$@"'
  sh "$ROOT")
in_root() { "${IN_ROOT[@]}" "$@"; }
# As a user starts a program there: "${IN_ROOT[@]}" "${AS_USER[@]}" COMMAND... with a home,
# temporary folder and wine prefix of its own under MACHINE (a folder of the root), and
# nothing of this machine's environment. as_user MACHINE sets AS_USER.
as_user() {
  local m=$1
  mkdir -p "$ROOT$m/home" "$ROOT$m/tmp" "$ROOT$m/run"
  chmod 0700 "$ROOT$m/run"
  AS_USER=(env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$m/home" TMPDIR="$m/tmp" XDG_RUNTIME_DIR="$m/run"
    XDG_CONFIG_HOME="$m/home/.config" XDG_CACHE_HOME="$m/home/.cache" XDG_STATE_HOME="$m/home/.local/state"
    WINEPREFIX="$m/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8)
  [ -n "${DISPLAY:-}" ] && AS_USER+=(DISPLAY="$DISPLAY")
  return 0
}
machine() { as_user "$1"; shift; in_root "${AS_USER[@]}" "$@"; }
source scripts/lib/sim-window.sh

began=$SECONDS
bash scripts/minroot.sh "$ROOT" >/dev/null
echo "minroot-test: root unpacked in $((SECONDS - began)) s"

echo "== the simulator on 127.0.0.1, a signed Windows installer, the release file packed for it"
SITE=$ROOT/vxtest/site
"$B/make_test_installer" "$SITE" --sign "$B/winprogs/vx_win_installer.exe" >/dev/null
INSTALLER=$SITE/VexlorScreenRecorder_setup.exe
INSTALLER_PATH=/recorder/VexlorScreenRecorder_setup.exe
HTTP=$(free_port)
HTTPS=$(free_port)
DL_URL="http://dl.vexlor.localhost:$HTTP$INSTALLER_PATH"
EXTRA_URL="http://www.vexlor.localhost:$HTTP/downloads/extra/VexlorScreenRecorder_setup.exe"
download_info "$WORK/info.xml" "$DL_URL" "$EXTRA_URL" "$INSTALLER"
"$B/maker_sim" --http-port "$HTTP" --https-port "$HTTPS" --https-port-file "$WORK/ready" \
  --ca-out "$ROOT/vxtest/tls-ca.pem" --bodies --download-info "$WORK/info.xml" \
  --serve "$INSTALLER_PATH=$INSTALLER" --serve "/downloads/extra/VexlorScreenRecorder_setup.exe=$INSTALLER" \
  >"$WORK/sim.out" 2>&1 &
SIM_PID=$!
wait_for_file "$WORK/ready" 100 || fail "the simulator did not start"
APP=/vxtest/app/vexlor_installer
mkdir -p "$ROOT/vxtest/app"
# Paths inside the packed file are the root's: the program runs there.
sim_settings "$HTTP" "$HTTPS" /vxtest/tls-ca.pem
"$VXPACK" pack "$OUT/vexlor_installer" "$ROOT$APP" \
  --config "Download_url=$DL_URL" --config "Extra_download_url=$EXTRA_URL" "${SIM_SETTINGS[@]}" \
  --setting "Signature.ExtraAnchors=/vxtest/site/signing-ca.pem" --setting "Installer.Runner=wine" \
  --setting "Signature.PublisherKeys=$(publisher_key "$SITE/signing-cert.pem")" >/dev/null
printf '[Settings]\nAutoRun=0\n' >"$ROOT/vxtest/app/qv_downloader.cfg"

echo "== the root's X server"
# The root's Xvfb on a display number it picks among the free ones; its abstract socket
# is in the network namespace the root shares, so xdotool reaches it from outside.
"${IN_ROOT[@]}" Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$WORK/xvfb.display" >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
wait_for_file "$WORK/xvfb.display" 200 || { cat "$WORK/xvfb.log"; fail "the root's Xvfb did not start"; }
export DISPLAY=":$(head -1 "$WORK/xvfb.display")"

read_layout
read -r OK_X OK_Y OK_W OK_H < <("$B/vxsnapshots" --rect box_14 btn_yes)

# Starts the program on MACHINE and clicks Install with FOLDER typed in, as the demo does.
start_and_click_install() {
  local m=$1 folder=$2
  as_user "$m"
  "${IN_ROOT[@]}" "${AS_USER[@]}" "$APP" &
  APP_PID=$!
  WID=$(timeout 90 xdotool search --sync --onlyvisible --name "Vexlor Screen Recorder" | head -1) || true
  [ -n "$WID" ] || fail "the program's window did not show"
  install_in_window "$WID" "$folder"
}
wait_app_end() {
  for _ in $(seq "$1"); do kill -0 "$APP_PID" 2>/dev/null || break; sleep 0.25; done
  kill -0 "$APP_PID" 2>/dev/null && return 1
  wait "$APP_PID" || fail "the program failed ($?)"
  APP_PID=""
}
diagnostic_log() { ls -t "$ROOT$1"/tmp/*/*.log 2>/dev/null | head -1; }

echo "== 1. a whole installation in the window, the installer under the root's wine"
case_began=$SECONDS
M1=/vxtest/m1
RUNNER=$(machine "$M1" sh -c 'command -v wine || command -v wine64 || echo /usr/lib/wine/wine64')
DISPLAY= machine "$M1" "$RUNNER" wineboot --init >/dev/null 2>&1 || true
machine "$M1" "$(dirname "$RUNNER")/wineserver" -w 2>/dev/null || true
start_and_click_install "$M1" "$M1/programs/Vexlor"
wait_app_end 1200 || fail "the window did not finish"
LOG=$(diagnostic_log "$M1")
[ -n "$LOG" ] || fail "the program left no diagnostic log"
grep -E ' \[Start Install CmdLine\]| install Finished' "$LOG" | sed 's/^/  /'
DIR_ARG=$(sed -n 's/.*\[Start Install CmdLine\].* \/DIR="\([^"]*\)".*/\1/p' "$LOG" | tail -1)
INSTALLED=$(printf '%s' "$DIR_ARG" | sed 's/^[Zz]://; s|\\|/|g; s|/$||')
[ -n "$INSTALLED" ] || fail "no installer command line in $LOG"
STARTED=$ROOT$INSTALLED/VexlorScreenRecorder.exe.started.txt
wait_for_file "$STARTED" 300 || fail "the product did not start from $INSTALLED"
echo "the product started under the root's wine; its own record of the start:"
sed 's/^/  /' "$STARTED"
machine "$M1" "$(dirname "$RUNNER")/wineserver" -k 2>/dev/null || true
echo "case 1 took $((SECONDS - case_began)) s"

echo "== 2. the same root without wine: box 14 and no download"
case_began=$SECONDS
wine_packages=$(in_root dpkg-query -W -f '${Package}\n' | grep -E '^(lib)?wine' | tr '\n' ' ')
[ -n "$wine_packages" ] || fail "the root has no wine package to remove"
in_root env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
  apt-get purge -y -q --autoremove $wine_packages >"$WORK/purge.log" 2>&1 || { cat "$WORK/purge.log"; fail "apt-get purge"; }
left=$(in_root sh -c 'command -v wine wine64; ls /usr/lib/wine 2>/dev/null' || true)
[ -z "$left" ] || fail "wine is still in the root: $left"
echo "removed: $wine_packages"
grep -q "^http GET [^ ]*/VexlorScreenRecorder_setup.exe" "$WORK/sim.out" ||
  fail "case 1 left no installer request in the simulator's record"
requests_before=$(wc -l <"$WORK/sim.out")
M2=/vxtest/m2
start_and_click_install "$M2" "$M2/programs/Vexlor"
BOX=$(timeout 90 xdotool search --sync --onlyvisible --name MSGUIDemo | head -1) || true
[ -n "$BOX" ] || fail "no message box showed"
LOG=$(diagnostic_log "$M2")
grep -Eq ' ShowMsgBox: 14( |$)' "$LOG" || fail "the box shown is not box 14: $(grep ShowMsgBox "$LOG")"
grep -q ' No runner for Windows programs was found; nothing is downloaded' "$LOG" || fail "no 'no runner' line in $LOG"
grep -E ' ShowMsgBox| No runner' "$LOG" | sed 's/^/  /'
# The user reads the box and clicks OK, then closes the window.
eval "$(xdotool getwindowgeometry --shell "$BOX")"
click "$OK_X" "$OK_Y" "$OK_W" "$OK_H"
for _ in $(seq 100); do xdotool search --onlyvisible --name MSGUIDemo >/dev/null || break; sleep 0.1; done
xdotool search --onlyvisible --name MSGUIDemo >/dev/null && fail "the box did not close on OK"
kill -TERM "$APP_PID"
wait_app_end 240 || fail "the window did not close"
kill "$SIM_PID"
wait "$SIM_PID" 2>/dev/null || true
SIM_PID=""
after=$(tail -n +"$((requests_before + 1))" "$WORK/sim.out")
if grep -q "VexlorScreenRecorder_setup.exe" <<<"$after"; then
  grep "VexlorScreenRecorder_setup.exe" <<<"$after"
  fail "the simulator was asked for the installer"
fi
grep -q "^https POST /g/collect?.*&ep.qv_action=FlowError&ep.qv_label=DL027&" <<<"$after" ||
  { echo "$after" | cut -c1-300; fail "no usage event with the flow error DL027"; }
echo "the usage events carried DL027; the simulator saw no request for the installer"
echo "case 2 took $((SECONDS - case_began)) s"
echo "minroot-test: passed in $((SECONDS - began)) s"
