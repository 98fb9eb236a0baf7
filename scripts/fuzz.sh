#!/usr/bin/env bash
# Builds every libFuzzer target under ASan/UBSan (clang) and runs each for a while.
#   bash scripts/fuzz.sh [seconds-per-target]      default 60
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-60}
bash scripts/install-deps.sh
CC=clang CXX=clang++ BUILD_DIR=build-fuzz bash scripts/build.sh \
  -DVX_FUZZ=ON -DVX_TESTS=OFF -DVX_SANITIZE=address,undefined
status=0
for src in fuzz/*.cpp; do
  name=$(basename "$src" .cpp)
  corpus_name=${name#fuzz_}; corpus_name=${corpus_name%_fuzz}
  work=$(mktemp -d "${TMPDIR:-/tmp}/vxfuzz-XXXXXX")
  seeds=()
  [ -d "fuzz/corpus/$corpus_name" ] && seeds=("fuzz/corpus/$corpus_name")
  dict=()
  [ -f "fuzz/$corpus_name.dict" ] && dict=("-dict=fuzz/$corpus_name.dict")
  echo "== $name (${SECONDS_EACH}s)"
  if ! "build-fuzz/$name" -max_total_time="$SECONDS_EACH" -print_final_stats=1 "${dict[@]}" \
       "$work" "${seeds[@]}" > "$work/log" 2>&1; then
    tail -40 "$work/log"; status=1
  else
    grep -E "stat::number_of_executed_units|Done" "$work/log" | tail -2
  fi
  rm -rf "$work"
done
exit $status
