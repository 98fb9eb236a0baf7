#!/usr/bin/env bash
# The main job: a run against the local maker-services simulator.
#  1. makes a signed test installer and starts the simulator (download information,
#     installer hosting over HTTP and TLS) on free ports of 127.0.0.1;
#  2. packs a copy of the program whose embedded configuration and deployment settings
#     point at the simulator, with qv_downloader.cfg beside it (test endpoints, AutoRun);
#  3. runs the download half of an installation with that copy's configuration:
#     service query, address choice, supervised parallel download, MD5, signature;
#  4. interrupts a second download with SIGKILL and shows it resume;
#  5. starts the program itself and closes it again, showing its diagnostic log.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
bash scripts/install-deps.sh
bash scripts/build.sh >/dev/null
B=$ROOT/build

WORK=$(mktemp -d "${TMPDIR:-/tmp}/vxdemo-XXXXXX")
SIM_PID=""
cleanup() { [ -n "$SIM_PID" ] && kill "$SIM_PID" 2>/dev/null; wait 2>/dev/null || true; rm -rf "$WORK"; }
trap cleanup EXIT
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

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
"$B/vxpack" pack "$B/vexlor_installer" "$APP" \
  --config "Download_url=$DL_URL" --config "Extra_download_url=$EXTRA_URL" \
  --setting "DownloadInfo.test=http://127.0.0.1:$HTTP" \
  --setting "Tls.ExtraCaBundle=$WORK/tls-ca.pem" \
  --setting "Signature.ExtraAnchors=$WORK/site/signing-ca.pem" \
  --setting "Report.Ga4Host=127.0.0.1:$HTTPS" \
  --setting "Report.AnalyticsCollector=https://127.0.0.1:$HTTPS" \
  --setting "Report.AnalyticsTestCollector=https://127.0.0.1:$HTTPS"
printf '[Settings]\nAutoRun=1\n' > "$WORK/app/qv_downloader.cfg"
"$B/vxpack" show "$APP" configure/deployment.ini | grep -E '^(test|ExtraCaBundle|ExtraAnchors)='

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

echo "== 5. the program starts and closes"
mkdir -p "$WORK/home" "$WORK/tmp"
HOME=$WORK/home TMPDIR=$WORK/tmp XDG_RUNTIME_DIR=$WORK/tmp "$APP" debug &
APP_PID=$!
sleep 3
kill -TERM "$APP_PID"; wait "$APP_PID" || true
echo "demo finished"
