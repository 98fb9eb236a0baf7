#!/usr/bin/env bash
# The main job: a run against the local maker-services simulator.
#  1. makes a signed test installer and starts the simulator (download information,
#     installer hosting over HTTP and TLS) on free ports of 127.0.0.1;
#  2. packs a copy of the program whose embedded configuration and deployment settings
#     point at the simulator, with qv_downloader.cfg beside it (test endpoints);
#  3. runs the download half of an installation with that copy's configuration:
#     service query, address choice, supervised parallel download, MD5, signature;
#  4. interrupts a second download with SIGKILL and shows it resume;
#  5. runs a whole installation through the program's main window: a signed Windows
#     installer from a second simulator, downloaded, checked, run silently under wine in a
#     private prefix, and the installed Windows product started under wine;
#  6. runs the same installation in the program's real window on a private X server
#     (Xvfb): xdotool opens the settings panel, types the install folder and clicks
#     Install where the page's layout puts the controls; the window installs under wine,
#     starts the product and closes itself;
#  7. starts the program itself and closes it again, showing its diagnostic log.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
bash scripts/install-deps.sh
bash scripts/build.sh >/dev/null
B=$ROOT/build

WORK=$(mktemp -d "${TMPDIR:-/tmp}/vxdemo-XXXXXX")
SIM_PID=""
SIM2_PID=""
XVFB_PID=""
WIN_PID=""
# The runner for Windows programs, as the program resolves "wine".
RUNNER=$(command -v wine 2>/dev/null || command -v wine64 2>/dev/null || echo /usr/lib/wine/wine64)
cleanup() {
  for p in $WIN_PID $SIM_PID $SIM2_PID $XVFB_PID; do kill "$p" 2>/dev/null || true; done
  # The demo's own wine prefix: its server ends with it.
  [ -d "$WORK/m/wineprefix" ] && WINEPREFIX=$WORK/m/wineprefix "$(dirname "$RUNNER")/wineserver" -k 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
source scripts/lib/sim-window.sh

echo "== 1. test installer and simulator"
"$B/make_test_installer" "$WORK/site" 40
INSTALLER=$WORK/site/VexlorScreenRecorder_setup.exe
MD5=$(md5sum "$INSTALLER" | cut -d' ' -f1)
SIZE=$(stat -c %s "$INSTALLER")
HTTP=$(free_port); HTTPS=$(free_port)
DL_URL="http://dl.vexlor.localhost:$HTTP/recorder/VexlorScreenRecorder_setup.exe"
EXTRA_URL="https://www.vexlor.localhost:$HTTPS/downloads/extra/VexlorScreenRecorder_setup.exe"
cat > "$WORK/info.xml" <<XML
HTTP/1.1 noise before the answer
<Downloader>
  <Downloader_id>168</Downloader_id>
  <Software_id>0</Software_id>
  <Site_id>74</Site_id>
  <Software_name>Vexlor Screen Recorder</Software_name>
  <Software_version>1.0.0.0</Software_version>
  <Process_name>VexlorScreenRecorder.exe</Process_name>
  <Download_url>$DL_URL</Download_url>
  <Extra_download_url>$EXTRA_URL</Extra_download_url>
  <Md5>$MD5</Md5>
  <Filesize>$SIZE</Filesize>
</Downloader>
XML
"$B/maker_sim" --http-port "$HTTP" --https-port "$HTTPS" --ca-out "$WORK/tls-ca.pem" \
  --https-port-file "$WORK/ready" --quiet --download-info "$WORK/info.xml" \
  --serve "/recorder/VexlorScreenRecorder_setup.exe=$INSTALLER" \
  --serve "/downloads/extra/VexlorScreenRecorder_setup.exe=$INSTALLER" &
SIM_PID=$!
for _ in $(seq 100); do [ -s "$WORK/ready" ] && break; sleep 0.1; done
[ -s "$WORK/ready" ] || { echo "the simulator did not start"; exit 1; }
echo "simulator on 127.0.0.1:$HTTP (HTTP) and :$HTTPS (TLS); installer $SIZE bytes, MD5 $MD5"

echo "== 2. a program copy configured for the simulator"
mkdir -p "$WORK/app"
APP=$WORK/app/vexlor_installer
sim_settings "$HTTP" "$HTTPS" "$WORK/tls-ca.pem"
"$B/vxpack" pack "$B/vexlor_installer" "$APP" \
  --config "Download_url=$DL_URL" --config "Extra_download_url=$EXTRA_URL" "${SIM_SETTINGS[@]}" \
  --setting "Signature.ExtraAnchors=$WORK/site/signing-ca.pem" \
  --setting "Signature.PublisherKeys=$(publisher_key "$WORK/site/signing-cert.pem")"
printf '[Settings]\nAutoRun=0\n' > "$WORK/app/qv_downloader.cfg"
"$B/vxpack" show "$APP" configure/deployment.ini | grep -E '^(test|ExtraCaBundle|ExtraAnchors|PublisherKeys)='

echo "== 3. download half of an installation"
"$B/vxfetch" "$APP" "$WORK/out"

echo "== 4. an interrupted download resumes"
# A slow copy of the file host, so that the download can be killed half-way.
SLOW=$(free_port)
"$B/maker_sim" --http-port "$SLOW" --http-port-file "$WORK/slow-ready" --quiet --rate 3000000 \
  --serve "/recorder/VexlorScreenRecorder_setup.exe=$INSTALLER" &
SLOW_PID=$!
for _ in $(seq 100); do [ -s "$WORK/slow-ready" ] && break; sleep 0.1; done
SLOW_URL="http://dl.vexlor.localhost:$SLOW/recorder/VexlorScreenRecorder_setup.exe"
mkdir -p "$WORK/resume"
"$B/vxget" "$SLOW_URL" "$WORK/resume/setup.exe" "$WORK/resume.log" >/dev/null 2>&1 &
GET_PID=$!
for _ in $(seq 400); do
  grep -q "<TaskStatus>1</TaskStatus>" "$WORK/resume/setup.exe.xml" 2>/dev/null && break
  sleep 0.05
done
kill -9 "$GET_PID" 2>/dev/null || true
wait "$GET_PID" 2>/dev/null || true
saved=$(grep -c "<TaskStatus>1</TaskStatus>" "$WORK/resume/setup.exe.xml" 2>/dev/null || true)
echo "killed with ${saved:-0} finished segments saved; running again"
"$B/vxget" "$SLOW_URL" "$WORK/resume/setup.exe" "$WORK/resume.log"
kill "$SLOW_PID" 2>/dev/null || true
got=$(md5sum "$WORK/resume/setup.exe" | cut -d' ' -f1)
[ "$got" = "$MD5" ] || { echo "resumed file: wrong MD5 $got"; exit 1; }
echo "resumed file: MD5 matches"

echo "== 5. a whole installation: download, checks, silent install under wine, product start"
"$B/make_test_installer" "$WORK/winsite" --sign "$B/winprogs/vx_win_installer.exe"
WIN_INSTALLER=$WORK/winsite/VexlorScreenRecorder_setup.exe
HTTP2=$(free_port)
WIN_DL="http://dl.vexlor.localhost:$HTTP2/recorder/VexlorScreenRecorder_setup.exe"
WIN_EXTRA="http://www.vexlor.localhost:$HTTP2/downloads/extra/VexlorScreenRecorder_setup.exe"
download_info "$WORK/info2.xml" "$WIN_DL" "$WIN_EXTRA" "$WIN_INSTALLER"
"$B/maker_sim" --http-port "$HTTP2" --http-port-file "$WORK/ready2" --quiet --download-info "$WORK/info2.xml" \
  --serve "/recorder/VexlorScreenRecorder_setup.exe=$WIN_INSTALLER" \
  --serve "/downloads/extra/VexlorScreenRecorder_setup.exe=$WIN_INSTALLER" &
SIM2_PID=$!
for _ in $(seq 100); do [ -s "$WORK/ready2" ] && break; sleep 0.1; done
mkdir -p "$WORK/app2"
APP2=$WORK/app2/vexlor_installer
sim_settings "$HTTP2"
"$B/vxpack" pack "$B/vexlor_installer" "$APP2" \
  --config "Download_url=$WIN_DL" --config "Extra_download_url=$WIN_EXTRA" "${SIM_SETTINGS[@]}" \
  --setting "Signature.ExtraAnchors=$WORK/winsite/signing-ca.pem" --setting "Installer.Runner=wine" \
  --setting "Signature.PublisherKeys=$(publisher_key "$WORK/winsite/signing-cert.pem")"
# A machine of its own: home, temporary folder, registry and a private wine prefix.
M=$WORK/m
mkdir -p "$M/home" "$M/tmp" "$M/run" "$M/state" "$M/config" "$M/cache" "$M/programs"
machine() {
  env -u DISPLAY -u WAYLAND_DISPLAY HOME="$M/home" TMPDIR="$M/tmp" XDG_RUNTIME_DIR="$M/run" \
    XDG_STATE_HOME="$M/state" XDG_CONFIG_HOME="$M/config" XDG_CACHE_HOME="$M/cache" \
    XDG_DESKTOP_DIR="$M/home/Desktop" WINEPREFIX="$M/wineprefix" WINEDEBUG=-all \
    WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8 "$@"
}
echo "preparing the private wine prefix (the first start of wine takes a while)"
machine "$RUNNER" wineboot --init >/dev/null 2>&1 || true
machine "$(dirname "$RUNNER")/wineserver" -w 2>/dev/null || true
machine "$B/vxinstall" "$APP2" "$M/programs/Vexlor" | tee "$WORK/install.out" | grep -E \
  ' \[Download File Path\]| after md5 | VerifyEmbeddedSignature| \[Start Install CmdLine\]| install Finished|^result:|^installed into:|^product:'
PRODUCT=$(sed -n 's/^product: //p' "$WORK/install.out")
INSTALLED=$(sed -n 's/^installed into: //p' "$WORK/install.out")
[ -n "$PRODUCT" ] && [ -f "$PRODUCT" ] || { echo "the installation did not complete"; exit 1; }
for _ in $(seq 300); do [ -s "$PRODUCT.started.txt" ] && break; sleep 0.1; done
[ -s "$PRODUCT.started.txt" ] || { echo "the product did not start"; exit 1; }
echo "the product started under wine; its own record of the start:"
sed 's/^/  /' "$PRODUCT.started.txt"
echo "the product was installed into: $INSTALLED"

echo "== 6. the same installation in the program's window, clicked through an X server"
# A private X server on a display number it picks among the free ones (it writes the
# number once it accepts clients).
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$WORK/xvfb.display" >/dev/null 2>&1 &
XVFB_PID=$!
for _ in $(seq 100); do [ -s "$WORK/xvfb.display" ] && break; sleep 0.1; done
[ -s "$WORK/xvfb.display" ] || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$(head -1 "$WORK/xvfb.display")"
read_layout
WINDOW_FOLDER=$M/window-programs/Vexlor
logs_before=$(ls "$M"/tmp/*/*.log 2>/dev/null | sort)
# As the user starts it: the same copy and machine, now with the display.
machine env DISPLAY="$DISPLAY" "$APP2" &
WIN_PID=$!
WID=$(timeout 60 xdotool search --sync --onlyvisible --name "Vexlor Screen Recorder" | head -1)
[ -n "$WID" ] || { echo "the program's window did not show"; exit 1; }
eval "$(xdotool getwindowgeometry --shell "$WID")"
echo "the window $WID shows at $X,$Y, $WIDTH x $HEIGHT; opening the settings panel, typing the install folder, clicking Install"
install_in_window "$WID" "$WINDOW_FOLDER"
# The window closes by itself once the product has been started.
for _ in $(seq 1200); do kill -0 "$WIN_PID" 2>/dev/null || break; sleep 0.25; done
if kill -0 "$WIN_PID" 2>/dev/null; then echo "the window did not finish"; exit 1; fi
wait "$WIN_PID" || { echo "the program failed"; exit 1; }
WIN_PID=""
LOG=$(comm -13 <(echo "$logs_before") <(ls "$M"/tmp/*/*.log | sort) | tail -1)
[ -n "$LOG" ] || { echo "the program left no diagnostic log"; exit 1; }
grep -E ' \[Start Install CmdLine\]| install Finished' "$LOG" | sed 's/^/  /'
# The folder the installer was given (/DIR, in wine's drive form: Z: is the root).
DIR_ARG=$(sed -n 's/.*\[Start Install CmdLine\].* \/DIR="\([^"]*\)".*/\1/p' "$LOG" | tail -1)
WINDOW_INSTALLED=$(printf '%s' "$DIR_ARG" | sed 's/^[Zz]://; s|\\|/|g; s|/$||')
WINDOW_PRODUCT=$WINDOW_INSTALLED/VexlorScreenRecorder.exe
[ -s "$WINDOW_PRODUCT.started.txt" ] || { echo "the product did not start from $WINDOW_INSTALLED"; exit 1; }
echo "the product started under wine; its own record of the start:"
sed 's/^/  /' "$WINDOW_PRODUCT.started.txt"
echo "the product was installed into: $WINDOW_INSTALLED"
kill "$XVFB_PID" 2>/dev/null || true
wait "$XVFB_PID" 2>/dev/null || true
XVFB_PID=""
unset DISPLAY

echo "== 7. the program starts and closes"
mkdir -p "$WORK/home" "$WORK/tmp"
HOME=$WORK/home TMPDIR=$WORK/tmp XDG_RUNTIME_DIR=$WORK/tmp "$APP" debug &
APP_PID=$!
sleep 3
kill -TERM "$APP_PID"; wait "$APP_PID" || true
echo "demo finished"
