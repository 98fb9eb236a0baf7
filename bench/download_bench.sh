#!/usr/bin/env bash
# Download benchmark: our engine against aria2c (same connection count, 4 MiB pieces)
# and curl (one stream), all fetching the same file from a local nginx in the same run,
# (a) without limits and (b) with nginx limiting every connection; then MD5 throughput
# against md5sum; then the network cases. Prints throughput, CPU seconds and peak memory
# and our ratios.
#
#   bash bench/download_bench.sh [size-MiB ...]         default: 512 2048, network at NET_MIB
#   bash bench/download_bench.sh --net [size-MiB ...]   only the network cases (default 256)
#
# NET_CASES picks network cases by letter (default "abcd"), NET_CHECK=0 leaves out the
# relay check, RUNS sets the runs per tool (default 3): for a quick look at one case.
# Every network case also prints each tool's time to its first byte of the file, in round
# trips of the case's link: from the tool's first connection to the relay to the first
# answer byte of a GET (vxnetproxy --ttfb-log); for example, for the 200 ms link alone:
#   NET_CASES=c NET_CHECK=0 bash bench/download_bench.sh --net 64
# VERIFY_MIB sets the signed installers' sizes for the time from the last byte to the
# verdict (default "512 2048", none with --net; "" for none). Every ratio against
# aria2c is printed for throughput, processor time and peak memory.
#
# Two limited runs: "limited" is nginx's limit_rate, which counts per request and lets
# the first second's worth of bytes of every request through at once (so 4 MiB segment
# requests mostly escape an 8 MiB/s limit); "paced" is the maker-services simulator's
# pacing, which holds every answer to the rate from its first byte, so one connection
# carrying requests one after another never exceeds it: the true per-connection limit.
#
# Network cases: the tools fetch through vxnetproxy (bench/netproxy.cpp), which delays
# each direction by half the round trip and holds every connection to a rate across all
# its requests. Each case runs ours, aria2c, curl in turn, three times, and prints the
# medians (user+sys CPU and peak RSS of the tool's process). A check first compares
# direct fetches with fetches through the proxy with no delay and no limit.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
bash scripts/install-deps.sh --bench >/dev/null
BUILD_DIR=${BUILD_DIR:-build-bench}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release >/dev/null
NET_ONLY=0
if [ "${1:-}" = --net ]; then NET_ONLY=1; shift; fi
TARGETS=(vxget vxnetproxy make_test_installer); [ $NET_ONLY = 1 ] || TARGETS+=(vxmd5 maker_sim)
cmake --build "$BUILD_DIR" -j"${JOBS:-2}" --target "${TARGETS[@]}" >/dev/null
VXGET=$ROOT/$BUILD_DIR/vxget
VXMD5=$ROOT/$BUILD_DIR/vxmd5
MAKER_SIM=$ROOT/$BUILD_DIR/maker_sim
NETPROXY=$ROOT/$BUILD_DIR/vxnetproxy
MAKE_INSTALLER=$ROOT/$BUILD_DIR/make_test_installer

SIZES=("$@")
for mib in "${SIZES[@]}"; do
  [[ $mib =~ ^[1-9][0-9]{0,5}$ ]] || { echo "size in MiB expected, got: $mib" >&2; exit 2; }
done
if [ $NET_ONLY = 1 ]; then
  NET_SIZES=("${SIZES[@]}"); [ ${#NET_SIZES[@]} -gt 0 ] || NET_SIZES=(256)
  SIZES=()
else
  [ ${#SIZES[@]} -gt 0 ] || SIZES=(512 2048)
  NET_SIZES=("${NET_MIB:-256}")
fi
# Signed installers for the time from the last byte to the verdict (VERIFY_MIB="" for none).
VERIFY_DEFAULT="512 2048"; [ $NET_ONLY = 0 ] || VERIFY_DEFAULT=""
read -r -a VERIFY_SIZES <<< "${VERIFY_MIB-$VERIFY_DEFAULT}"
for mib in ${VERIFY_SIZES[@]+"${VERIFY_SIZES[@]}"}; do
  [[ $mib =~ ^[1-9][0-9]{0,3}$ ]] && [ "$mib" -ge 2 ] && [ "$mib" -le 2049 ] ||
    { echo "VERIFY_MIB: sizes of 2 to 2049 MiB expected, got: $mib" >&2; exit 2; }
done
LIMIT=${LIMIT:-8m}           # nginx limit_rate per connection (8 MiB/s)
LIMIT_BYTES=$((8 * 1048576))
CPUS=$(nproc)
CONN=$(( CPUS * 8 / 5 )); [ $CONN -ge 4 ] || CONN=4

WORK=$(mktemp -d "${TMPDIR:-/tmp}/vxbench-XXXXXX")
chmod 755 "$WORK"   # nginx workers run as an unprivileged user

# start_proxy RTT_MS RATE: a fresh relay to nginx (fresh token buckets); sets PROXY_PORT.
start_proxy() {
  rm -f "$WORK/proxy.port"
  : > "$WORK/ttfb.log"
  "$NETPROXY" --listen 0 --target "127.0.0.1:$PORT" --rtt-ms "$1" --rate "$2" --window "$NET_WINDOW" \
    --ttfb-log "$WORK/ttfb.log" >"$WORK/proxy.port" 2>"$WORK/proxy.err" &
  PROXY_PID=$!
  for _ in $(seq 100); do [ -s "$WORK/proxy.port" ] && break; sleep 0.05; done
  PROXY_PORT=$(head -n 1 "$WORK/proxy.port")
  [[ $PROXY_PORT =~ ^[0-9]+$ ]] || { echo "vxnetproxy did not start:"; cat "$WORK/proxy.err"; exit 1; }
}
stop_proxy() {
  [ -n "$PROXY_PID" ] || return 0
  kill "$PROXY_PID" 2>/dev/null || true; wait "$PROXY_PID" 2>/dev/null || true
  [ -s "$WORK/proxy.err" ] && { echo "  vxnetproxy said:"; sed 's/^/    /' "$WORK/proxy.err"; }
  PROXY_PID=
}
proxy_cpu() {  # user+sys seconds of the running relay so far
  awk -v t="$(getconf CLK_TCK)" '{ printf "%.2f", ($14 + $15) / t }' "/proc/$PROXY_PID/stat"
}

PROXY_PID=
trap 'stop_proxy; kill $(cat "$WORK/nginx.pid" 2>/dev/null) 2>/dev/null || true; rm -rf "$WORK"' EXIT
mkdir -p "$WORK/www/limited" "$WORK/out" "$WORK/logs"

PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat > "$WORK/nginx.conf" <<CONF
worker_processes 1;
pid $WORK/nginx.pid;
error_log $WORK/logs/error.log;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path $WORK/logs;
  proxy_temp_path $WORK/logs;
  fastcgi_temp_path $WORK/logs;
  uwsgi_temp_path $WORK/logs;
  scgi_temp_path $WORK/logs;
  sendfile on;
  tcp_nopush on;
  server {
    listen 127.0.0.1:$PORT;
    root $WORK/www;
    location /limited/ { alias $WORK/www/; limit_rate $LIMIT; }
  }
}
CONF
nginx -c "$WORK/nginx.conf" -p "$WORK"

# measure NAME CMD... : runs once, prints "wall cpu peakKiB" into $WORK/m.NAME
measure() {
  local name=$1; shift
  sync
  /usr/bin/time -f "%e %U %S %M" -o "$WORK/t.$name" "$@" >"$WORK/o.$name" 2>"$WORK/e.$name" || {
    echo "$name failed:"; for f in o e t; do tail -n 5 "$WORK/$f.$name"; done; return 1; }
  awk '{printf "%s %.2f %d\n", $1, $2 + $3, $4}' "$WORK/t.$name" > "$WORK/m.$name"
}

report() {  # report LABEL BYTES NAME...
  local label=$1 bytes=$2; shift 2
  printf "\n%s\n" "$label"
  printf "  %-8s %10s %10s %12s %12s\n" tool "MiB/s" "CPU s" "CPU s/GiB" "peak MiB"
  for n in "$@"; do
    read -r wall cpu kib < "$WORK/m.$n"
    awk -v n="$n" -v w="$wall" -v c="$cpu" -v k="$kib" -v b="$bytes" 'BEGIN {
      printf "  %-8s %10.1f %10.2f %12.2f %12.1f\n", n, b/1048576/(w>0?w:0.001), c, c/(b/1073741824), k/1024 }'
  done
}

ratio() {  # ratio OURS OTHER BYTES
  read -r w1 c1 k1 < "$WORK/m.$1"; read -r w2 c2 k2 < "$WORK/m.$2"
  awk -v a="$w1" -v b="$w2" -v c1="$c1" -v c2="$c2" -v k1="$k1" -v k2="$k2" -v o="$2" 'BEGIN {
    printf "  ours / %-6s throughput %.2f   CPU %.2f   peak memory %.2f\n", o, (b>0?b:0.001)/(a>0?a:0.001),
      (c2>0?c1/c2:0), (k2>0?k1/k2:0) }'
}

echo "machine: $CPUS cores; connections: $CONN; per-connection limit: $LIMIT"
for mib in ${SIZES[@]+"${SIZES[@]}"}; do
  f="file_${mib}.bin"
  head -c $((mib * 1048576)) /dev/urandom > "$WORK/www/$f"
  bytes=$((mib * 1048576))
  want=$(md5sum "$WORK/www/$f" | cut -d' ' -f1)
  for mode in plain limited paced; do
    [ "$mode" != plain ] && [ "$mib" -gt 512 ] && continue   # the limits are about rate, not size
    url="http://127.0.0.1:$PORT/$f"; [ "$mode" = limited ] && url="http://127.0.0.1:$PORT/limited/$f"
    if [ "$mode" = paced ]; then
      SIM_PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
      "$MAKER_SIM" --quiet --http-port "$SIM_PORT" --http-port-file "$WORK/sim.port" \
        --rate "$LIMIT_BYTES" --serve "/$f=$WORK/www/$f" &
      SIM_PID=$!
      for _ in $(seq 100); do [ -s "$WORK/sim.port" ] && break; sleep 0.1; done
      url="http://127.0.0.1:$SIM_PORT/$f"
    fi
    rm -rf "$WORK/out"/*
    measure ours "$VXGET" "$url" "$WORK/out/ours.bin"
    measure aria2c aria2c -q -x "$CONN" -s "$CONN" -k 4M --min-split-size=4M --file-allocation=none \
      --allow-overwrite=true --auto-file-renaming=false -d "$WORK/out" -o aria.bin "$url"
    measure curl curl -s -o "$WORK/out/curl.bin" "$url"
    for o in ours.bin aria.bin curl.bin; do
      got=$(md5sum "$WORK/out/$o" | cut -d' ' -f1)
      [ "$got" = "$want" ] || { echo "$o: wrong content"; exit 1; }
    done
    report "${mib} MiB, $mode" "$bytes" ours aria2c curl
    ratio ours aria2c; ratio ours curl
    if [ "$mode" = paced ]; then kill "$SIM_PID"; wait "$SIM_PID" 2>/dev/null || true; rm -f "$WORK/sim.port"; fi
    if [ "$mode" != plain ]; then
      read -r w _ _ < "$WORK/m.ours"
      awk -v b="$bytes" -v w="$w" -v n="$CONN" -v l="$LIMIT_BYTES" 'BEGIN {
        printf "  ours / ideal (%d x %.0f MiB/s): %.3f\n", n, l/1048576, (b/w)/(n*l) }'
    fi
  done
  measure vxmd5 "$VXMD5" "$WORK/www/$f"
  measure md5sum md5sum "$WORK/www/$f"
  report "${mib} MiB, MD5" "$bytes" vxmd5 md5sum
  ratio vxmd5 md5sum
  rm -f "$WORK/www/$f"
done

# ---- Network cases -------------------------------------------------------------------

# fetch TOOL URL NAME: one measured download into $WORK/out, content checked.
fetch() {
  local tool=$1 url=$2 name=$3 out
  rm -rf "$WORK/out"/*
  case $tool in
    ours)   out=ours.bin; measure "$name" "$VXGET" "$url" "$WORK/out/ours.bin" ;;
    aria2c) out=aria.bin; measure "$name" aria2c -q -x "$CONN" -s "$CONN" -k 4M \
              --min-split-size=4M --file-allocation=none --allow-overwrite=true \
              --auto-file-renaming=false -d "$WORK/out" -o aria.bin "$url" ;;
    curl)   out=curl.bin; measure "$name" curl -s -o "$WORK/out/curl.bin" "$url" ;;
  esac
  [ "$(md5sum "$WORK/out/$out" | cut -d' ' -f1)" = "$want" ] || { echo "$name: wrong content"; exit 1; }
}

RUNS=${RUNS:-3}
# Bytes the relay holds per direction of a connection: like a TCP window, it bounds one
# connection to NET_WINDOW / (round trip / 2) when nothing else limits it.
NET_WINDOW=${NET_WINDOW:-16777216}
# median NAME: median "wall cpu peakKiB" over $WORK/m.NAME.1 .. .RUNS, each column alone,
# into $WORK/m.NAME
median() {
  local name=$1
  for col in 1 2 3; do
    for r in $(seq "$RUNS"); do awk -v c="$col" '{ print $c }' "$WORK/m.$name.$r"; done |
      sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
  done | paste -sd' ' > "$WORK/m.$name"
}

# nreport LABEL BYTES NAME...: medians as MiB/s, CPU s/GiB, peak MiB
nreport() {
  local label=$1 bytes=$2; shift 2
  printf "\n%s\n" "$label"
  printf "  %-14s %10s %12s %14s\n" tool "MiB/s" "CPU s/GiB" "peak RSS MiB"
  for n in "$@"; do
    read -r wall cpu kib < "$WORK/m.$n"
    awk -v n="$n" -v w="$wall" -v c="$cpu" -v k="$kib" -v b="$bytes" 'BEGIN {
      printf "  %-14s %10.1f %12.2f %14.1f\n", n, b/1048576/(w>0?w:0.001), c/(b/1073741824), k/1024 }'
  done
}

# vs A B LABEL: throughput and CPU-per-byte ratios of two measured names
vs() {
  read -r w1 c1 k1 < "$WORK/m.$1"; read -r w2 c2 k2 < "$WORK/m.$2"
  awk -v a="$w1" -v b="$w2" -v c1="$c1" -v c2="$c2" -v k1="$k1" -v k2="$k2" -v l="$3" 'BEGIN {
    printf "  %-26s throughput %.2f   CPU per GiB %.2f   peak memory %.2f\n", l, (b>0?b:0.001)/(a>0?a:0.001),
      (c2>0?c1/c2:0), (k2>0?k1/k2:0) }'
}

# vsrate NAME CONNECTIONS RATE BYTES LABEL: throughput over connections x rate
vsrate() {
  read -r w _ _ < "$WORK/m.$1"
  awk -v w="$w" -v n="$2" -v r="$3" -v b="$4" -v l="$5" 'BEGIN {
    printf "  %-26s %.3f   (%d x %.0f MiB/s)\n", l, (b/(w>0?w:0.001))/(n*r), n, r/1048576 }'
}

MIB=1048576
for mib in ${NET_SIZES[@]+"${NET_SIZES[@]}"}; do
  f="net_${mib}.bin"
  head -c $((mib * MIB)) /dev/urandom > "$WORK/www/$f"
  bytes=$((mib * MIB))
  want=$(md5sum "$WORK/www/$f" | cut -d' ' -f1)
  echo
  echo "network cases, $mib MiB: ours and aria2c $CONN connections, curl 1; medians of $RUNS runs"
  echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"

  # The relay itself: no delay, no limit, against fetching from nginx directly.
  if [ "${NET_CHECK:-1}" != 0 ]; then
    start_proxy 0 0
    cpu0=$(proxy_cpu)
    for r in $(seq "$RUNS"); do
      for t in ours aria2c curl; do
        fetch "$t" "http://127.0.0.1:$PORT/$f" "$t.direct.$r"
        fetch "$t" "http://127.0.0.1:$PROXY_PORT/$f" "$t.relayed.$r"
      done
    done
    cpu1=$(proxy_cpu)
    for t in ours aria2c curl; do median "$t.direct"; median "$t.relayed"; done
    nreport "check: direct against through vxnetproxy (round trip 0, no limit)" "$bytes" \
      ours.direct ours.relayed aria2c.direct aria2c.relayed curl.direct curl.relayed
    for t in ours aria2c curl; do vs "$t.relayed" "$t.direct" "$t relayed / direct"; done
    awk -v a="$cpu0" -v b="$cpu1" -v n="$RUNS" 'BEGIN {
      printf "  vxnetproxy CPU: %.2f s for the %d relayed runs of the three tools\n", b - a, 3 * n }'
    stop_proxy
  fi

  for net_case in "a 0 8" "b 100 8" "c 200 32" "d 50 0"; do
    read -r id rtt rmib <<< "$net_case"
    [[ ${NET_CASES:-abcd} == *$id* ]] || continue
    rate=$((rmib * MIB))
    start_proxy "$rtt" "$rate"
    cpu0=$(proxy_cpu)
    url="http://127.0.0.1:$PROXY_PORT/$f"
    for r in $(seq "$RUNS"); do
      for t in ours aria2c curl; do
        seen=$(wc -l < "$WORK/ttfb.log")
        fetch "$t" "$url" "$t.$id.$r"
        # This run's lines: its first accept to its first GET answer byte, in ms.
        tail -n +"$((seen + 1))" "$WORK/ttfb.log" | awk '
          $1 == "accept" && (a == "" || $2 < a) { a = $2 }
          $1 == "get-byte" && (g == "" || $2 < g) { g = $2 }
          END { if (a != "" && g != "") printf "%.1f\n", (g - a) / 1e6; else print "nan" }' \
          > "$WORK/ttfb.$t.$id.$r"
      done
    done
    cpu1=$(proxy_cpu)
    for t in ours aria2c curl; do median "$t.$id"; done
    limit="$rmib MiB/s per connection"; [ "$rate" -gt 0 ] || limit="no limit"
    nreport "($id) round trip $rtt ms, $limit, $mib MiB" "$bytes" "ours.$id" "aria2c.$id" "curl.$id"
    vs "ours.$id" "aria2c.$id" "ours / aria2c"
    printf "  %-26s" "time to first byte"
    for t in ours aria2c curl; do
      ms=$(for r in $(seq "$RUNS"); do cat "$WORK/ttfb.$t.$id.$r"; done | sort -g |
        awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
      if [ "$rtt" -gt 0 ]; then
        awk -v t="$t" -v ms="$ms" -v r="$rtt" 'BEGIN { printf "  %s %.2f round trips (%.0f ms)", t, ms / r, ms }'
      else
        printf "  %s %s ms" "$t" "$ms"
      fi
    done
    echo "   (medians)"
    [ "$rate" -gt 0 ] || [ "$rtt" -eq 0 ] || awk -v w="$NET_WINDOW" -v r="$rtt" 'BEGIN {
      printf "  (relay window %.0f MiB per direction: at most %.0f MiB/s per connection)\n", w/1048576, w/1048576/(r/2000) }'
    if [ "$rate" -gt 0 ]; then
      vsrate "ours.$id" "$CONN" "$rate" "$bytes" "ours / (connections x rate)"
      vsrate "aria2c.$id" "$CONN" "$rate" "$bytes" "aria2c / (connections x rate)"
      vsrate "curl.$id" 1 "$rate" "$bytes" "curl / (1 x rate)"
    fi
    awk -v a="$cpu0" -v b="$cpu1" -v n="$RUNS" 'BEGIN {
      printf "  vxnetproxy CPU: %.2f s for the %d runs\n", b - a, 3 * n }'
    echo "  load average after the case: $(cut -d' ' -f1-3 /proc/loadavg)"
    stop_proxy
  done
  echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
  rm -f "$WORK/www/$f"
done

# ---- From the last byte to the verdict -------------------------------------------------
# A signed installer downloaded by "vxget --verify" (the download as the install worker runs
# it for an installer, then the MD5 and the signature through the held file) against
# "vxget" (the download alone) on the same file, from nginx directly and through case d's
# link (50 ms, no limit); the difference is what the user waits for after the last byte.
# Beside it, a separate md5sum and osslsigncode verify pass over the same file.
for mib in ${VERIFY_SIZES[@]+"${VERIFY_SIZES[@]}"}; do
  idir="$WORK/installer_$mib"
  "$MAKE_INSTALLER" "$idir" $((mib - 1)) >/dev/null
  f="installer_${mib}.exe"
  mv "$idir/VexlorScreenRecorder_setup.exe" "$WORK/www/$f"
  bytes=$(stat -c %s "$WORK/www/$f")
  want=$(md5sum "$WORK/www/$f" | cut -d' ' -f1)
  echo
  echo "from the last byte to the verdict: signed installer of $mib MiB; medians of $RUNS runs"
  measure md5sum.v md5sum "$WORK/www/$f"
  measure osslsigncode.v osslsigncode verify -CAfile "$idir/signing-ca.pem" -in "$WORK/www/$f"
  for place in local d; do
    if [ $place = local ]; then url="http://127.0.0.1:$PORT/$f"; label="127.0.0.1"
    else start_proxy 50 0; url="http://127.0.0.1:$PROXY_PORT/$f"; label="round trip 50 ms, no limit"; fi
    for r in $(seq "$RUNS"); do
      rm -rf "$WORK/out"/*
      measure "get.$place.$r" "$VXGET" "$url" "$WORK/out/get.bin"
      rm -rf "$WORK/out"/*
      measure "verify.$place.$r" "$VXGET" --verify "$want" "$idir/signing-ca.pem" "$url" "$WORK/out/verify.bin"
      grep -q "md5 matches, signature verified" "$WORK/o.verify.$place.$r" ||
        { echo "vxget --verify: wrong verdict"; cat "$WORK/o.verify.$place.$r"; exit 1; }
      sed -n 's/.*checks after the download \([0-9.]*\) s.*/\1/p' "$WORK/o.verify.$place.$r" > "$WORK/c.$place.$r"
    done
    median "get.$place"; median "verify.$place"
    checks=$(for r in $(seq "$RUNS"); do cat "$WORK/c.$place.$r"; done | sort -g |
      awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
    read -r wg cg kg < "$WORK/m.get.$place"; read -r wv cv kv < "$WORK/m.verify.$place"
    awk -v l="$label" -v wg="$wg" -v wv="$wv" -v c="$checks" -v b="$bytes" 'BEGIN {
      printf "  %-28s vxget %.2f s (%.0f MiB/s)   vxget --verify %.2f s   difference %.2f s   checks after the download %.3f s\n",
        l, wg, b/1048576/(wg>0?wg:0.001), wv, wv - wg, c }'
    [ $place = local ] || stop_proxy
  done
  read -r wm _ _ < "$WORK/m.md5sum.v"; read -r wo _ _ < "$WORK/m.osslsigncode.v"
  awk -v m="$wm" -v o="$wo" 'BEGIN {
    printf "  separate passes:             md5sum %.2f s   osslsigncode verify %.2f s   together %.2f s\n", m, o, m + o }'
  rm -rf "$WORK/www/$f" "$idir"
done
