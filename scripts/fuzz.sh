#!/usr/bin/env bash
# Builds every libFuzzer target under ASan/UBSan (clang) and runs each for a while, two
# at a time (a fuzzer keeps one core busy; the machine has two).
#   bash scripts/fuzz.sh [seconds-per-target]      default 60
#   FUZZ_BUILD_ONLY=1 bash scripts/fuzz.sh           only builds them (CI builds ahead)
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-60}
PARALLEL=${FUZZ_JOBS:-2}
bash scripts/install-deps.sh
# -O1 with line tables: libFuzzer's own advice for its targets.
CC=clang CXX=clang++ BUILD_DIR=build-fuzz TARGETS=vx_fuzzers bash scripts/build.sh \
  -DVX_FUZZ=ON -DVX_TESTS=OFF -DVX_SANITIZE=address,undefined \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG"
[ -n "${FUZZ_BUILD_ONLY:-}" ] && exit 0

# One target: its log and result land in $2 (a folder of its own).
run_target() {
  local name=$1 work=$2
  local corpus_name=${name#fuzz_}; corpus_name=${corpus_name%_fuzz}
  local seeds=() dict=()
  [ -d "fuzz/corpus/$corpus_name" ] && seeds=("fuzz/corpus/$corpus_name")
  [ -f "fuzz/$corpus_name.dict" ] && dict=("-dict=fuzz/$corpus_name.dict")
  mkdir -p "$work/corpus"
  if "build-fuzz/$name" -max_total_time="$SECONDS_EACH" -print_final_stats=1 "${dict[@]}" \
       "$work/corpus" "${seeds[@]}" > "$work/log" 2>&1; then
    echo 0 > "$work/rc"
  else
    echo 1 > "$work/rc"
  fi
}

names=()
for src in fuzz/*.cpp; do names+=("$(basename "$src" .cpp)"); done
top=$(mktemp -d "${TMPDIR:-/tmp}/vxfuzz-XXXXXX")
trap 'rm -rf "$top"' EXIT
running=0
for name in "${names[@]}"; do
  run_target "$name" "$top/$name" &
  running=$((running + 1))
  if [ "$running" -ge "$PARALLEL" ]; then wait -n; running=$((running - 1)); fi
done
wait

status=0
for name in "${names[@]}"; do
  work=$top/$name
  echo "== $name (${SECONDS_EACH}s)"
  if [ "$(cat "$work/rc" 2>/dev/null)" != 0 ]; then
    tail -40 "$work/log"; status=1
  else
    grep -E "stat::number_of_executed_units|Done" "$work/log" | tail -2
  fi
done
exit $status
