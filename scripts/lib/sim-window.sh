# Pieces shared by the scripts that pack the program for the local simulator and drive its
# window through an X server (demo.sh, minroot-test.sh). Sourced, not run.

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
# The publisher's key of a signing certificate, as the README tells a maker to compute it.
publisher_key() {
  openssl x509 -in "$1" -noout -pubkey | openssl pkey -pubin -outform DER | openssl dgst -sha256 -r | cut -d' ' -f1
}
# wait_for_file FILE TENTHS: until FILE has content, at most TENTHS tenths of a second.
wait_for_file() { for _ in $(seq "$2"); do [ -s "$1" ] && return 0; sleep 0.1; done; return 1; }

# sim_settings HTTP_PORT [HTTPS_PORT CA_FILE]: sets SIM_SETTINGS to vxpack's --setting
# arguments that send every service of the program to the simulator on 127.0.0.1; with
# the TLS port, the reports go there over TLS and CA_FILE is trusted for it.
sim_settings() {
  local http=http://127.0.0.1:$1 name
  SIM_SETTINGS=()
  for name in DownloadInfo.com DownloadInfo.cn DownloadInfo.test; do SIM_SETTINGS+=(--setting "$name=$http"); done
  for name in CrossEnd.com CrossEnd.cn CrossEnd.test ExceptionReport.alert ExceptionReport.update; do
    SIM_SETTINGS+=(--setting "$name=$http/")
  done
  SIM_SETTINGS+=(--setting "WebLog.LogService=$http" --setting "WebLog.Location=$http"
    --setting "WebLog.ServiceAddressFile=$http/downloads/service/softwarelog.txt")
  if [ -n "${2:-}" ]; then
    local https=https://127.0.0.1:$2
    SIM_SETTINGS+=(--setting "Tls.ExtraCaBundle=$3" --setting "Report.Ga4Host=127.0.0.1:$2"
      --setting "Report.AnalyticsCollector=$https" --setting "Report.AnalyticsTestCollector=$https"
      --setting "WebLog.Feedback=$https" --setting "WebLog.CollectV1Host=127.0.0.1:$1")
  fi
}

# The settings button, the folder box and Install, where the page's layout puts them
# (vxsnapshots from the test build B).
read_layout() {
  read -r SET_X SET_Y SET_W SET_H < <("$B/vxsnapshots" --rect settings install_setting)
  read -r EDIT_X EDIT_Y EDIT_W EDIT_H < <("$B/vxsnapshots" --rect settings_panel install_file_path_edit)
  read -r INST_X INST_Y INST_W INST_H < <("$B/vxsnapshots" --rect settings_panel install_btn)
}
# click X Y W H: the middle of a rectangle of the window whose place is in X and Y.
click() { xdotool mousemove --sync $((X + $1 + $3 / 2)) $((Y + $2 + $4 / 2)) click 1; }
picture() { import -window "$1" -depth 8 rgb:- 2>/dev/null | md5sum; }

# install_in_window WID FOLDER: opens the settings panel of the shown window WID, types
# FOLDER into the folder box and clicks Install, as a user does.
install_in_window() {
  local wid=$1 folder=$2 closed last="" now same=0
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  closed=$(picture "$wid")
  click "$SET_X" "$SET_Y" "$SET_W" "$SET_H"
  for _ in $(seq 100); do
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    [ "$HEIGHT" -gt 360 ] && break
    sleep 0.1
  done
  # The panel slides in: wait until the window has changed and then stayed the same for
  # longer than the slide, so that the clicks land where the panel rests.
  for _ in $(seq 300); do
    now=$(picture "$wid")
    if [ "$now" = "$last" ] && [ "$now" != "$closed" ]; then same=$((same + 1)); else same=0; fi
    last=$now
    [ "$same" -ge 3 ] && break
    sleep 0.1
  done
  click "$EDIT_X" "$EDIT_Y" "$EDIT_W" "$EDIT_H"
  xdotool key ctrl+a type "$folder"
  click "$INST_X" "$INST_Y" "$INST_W" "$INST_H"
}

# download_info FILE DOWNLOAD_URL EXTRA_URL INSTALLER: the simulator's answer to the
# configuration query for INSTALLER hosted at the two addresses.
download_info() {
  cat >"$1" <<XML
<Downloader>
  <Downloader_id>168</Downloader_id>
  <Site_id>74</Site_id>
  <Software_name>Vexlor Screen Recorder</Software_name>
  <Software_version>1.0.0.0</Software_version>
  <Process_name>VexlorScreenRecorder.exe</Process_name>
  <Download_url>$2</Download_url>
  <Extra_download_url>$3</Extra_download_url>
  <Md5>$(md5sum "$4" | cut -d' ' -f1)</Md5>
  <Filesize>$(stat -c %s "$4")</Filesize>
</Downloader>
XML
}
