#!/usr/bin/env bash
# Download benchmark: our engine against aria2c (same connection count, 4 MiB pieces)
# and curl (one stream), all fetching the same file from a local nginx in the same run,
# (a) without limits and (b) with nginx limiting every connection; then MD5 throughput
# against md5sum. Prints throughput, CPU seconds and peak memory and our ratios.
#
#   bash bench/download_bench.sh [size-MiB ...]     default: 512 2048
#
# Two limited runs: "limited" is nginx's limit_rate, which counts per request and lets
# the first second's worth of bytes of every request through at once (so 4 MiB segment
# requests mostly escape an 8 MiB/s limit); "paced" is the maker-services simulator's
# pacing, which holds every answer to the rate from its first byte, so one connection
# carrying requests one after another never exceeds it: the true per-connection limit.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
bash scripts/install-deps.sh --bench >/dev/null
BUILD_DIR=${BUILD_DIR:-build-bench}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD_DIR" -j"${JOBS:-2}" --target vxget vxmd5 maker_sim >/dev/null
VXGET=$ROOT/$BUILD_DIR/vxget
VXMD5=$ROOT/$BUILD_DIR/vxmd5
MAKER_SIM=$ROOT/$BUILD_DIR/maker_sim

SIZES=("$@")
[ ${#SIZES[@]} -gt 0 ] || SIZES=(512 2048)
LIMIT=${LIMIT:-8m}           # nginx limit_rate per connection (8 MiB/s)
LIMIT_BYTES=$((8 * 1048576))
CPUS=$(nproc)
CONN=$(( CPUS * 8 / 5 )); [ $CONN -ge 4 ] || CONN=4

WORK=$(mktemp -d "${TMPDIR:-/tmp}/vxbench-XXXXXX")
chmod 755 "$WORK"   # nginx workers run as an unprivileged user
trap 'kill $(cat "$WORK/nginx.pid" 2>/dev/null) 2>/dev/null || true; rm -rf "$WORK"' EXIT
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
  awk -v a="$w1" -v b="$w2" -v c1="$c1" -v c2="$c2" -v o="$2" 'BEGIN {
    printf "  ours / %-6s throughput %.2f   CPU %.2f\n", o, (b>0?b:0.001)/(a>0?a:0.001), (c2>0?c1/c2:0) }'
}

echo "machine: $CPUS cores; connections: $CONN; per-connection limit: $LIMIT"
for mib in "${SIZES[@]}"; do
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
