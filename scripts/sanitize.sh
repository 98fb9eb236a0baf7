#!/usr/bin/env bash
# The tests under ASan/UBSan, and the threaded ones (engine, pools, queues, simulator,
# the reporting library, and the whole of main_window_test, install_flow_test and
# startup_test: the windows with their worker threads; the desktop host and windows on
# an X server; the signature verifier with its time-stamping servers; the single-instance
# lock) under TSan.
# Both builds make only the test programs and what they run, at -O1 with line tables:
# the sanitizers' own advice, enough for every report's stack, and a fraction of the
# compile and link time of -O2 with full debug information.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
light=("-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")
JOBS_TESTS=${JOBS_TESTS:-3}
# TSan slows the windows on the X server most: two at a time there, as before (a third
# beside them left a window unshown past its test's deadline once).
stage() { echo "== sanitizers: $1 (at $((SECONDS)) s)"; }
# The TSan build runs beside the ASan build and tests at the lowest priority: it takes
# only the processor time they leave, which is most of it while the tests wait on their
# servers and processes. Its output is shown when it fails.
stage "TSan build starts in the background"
tsan_log=$PWD/build-tsan.log
(
  started=$SECONDS
  if nice -n 19 env BUILD_DIR=build-tsan TARGETS=vx_tests bash scripts/build.sh \
      -DVX_SANITIZE=thread "${light[@]}"; then
    echo "== sanitizers: TSan build finished after $((SECONDS - started)) s"
  else
    echo "== sanitizers: TSan build FAILED"; exit 1
  fi
) > "$tsan_log" 2>&1 &
tsan_build=$!
kill_tree() { local c; for c in $(pgrep -P "$1"); do kill_tree "$c"; done; kill "$1" 2>/dev/null || true; }
trap 'kill_tree $tsan_build' EXIT
stage "ASan/UBSan build"
BUILD_DIR=build-asan TARGETS=vx_tests bash scripts/build.sh -DVX_SANITIZE=address,undefined "${light[@]}"
stage "ASan/UBSan tests"
LSAN_OPTIONS="suppressions=$PWD/scripts/sanitizers/lsan.supp" \
  bash -c "cd build-asan && ctest -j$JOBS_TESTS --output-on-failure --timeout 900"
stage "waiting for the TSan build"
if ! wait "$tsan_build"; then cat "$tsan_log"; exit 1; fi
tail -1 "$tsan_log"
# Builds that the caller started beside us (CI's fuzz and release builds) finish before
# the TSan tests, which are the most sensitive to a busy processor: $VX_AWAIT_BEFORE_TSAN
# names the files they write when done (separated by spaces).
for done_file in ${VX_AWAIT_BEFORE_TSAN:-}; do
  stage "waiting for $done_file"
  deadline=$((SECONDS + 3600))
  until [ -f "$done_file" ] || [ $SECONDS -ge $deadline ]; do sleep 2; done
done
stage "TSan tests"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/sanitizers/tsan.supp"
(cd build-tsan && ctest -j"${JOBS_TSAN:-2}" --output-on-failure --timeout 900 \
  -R 'Download|Segment|Task|Thread|Engine|Supervis|UserLog|Library|MakerSim|MessageLoop|Resume|Registry|TimedLock|CdnFailure|Startup|MainWindow|InstallFlow|InstallAtTheCollectors|ServerChecks|Libcurl|Configure|StartingWindow|InstallerNotStarted|SpaceFlow|TextFormat|Desktop|Streaming|SocketReserve|Authenticode|SingleInstance')
stage "done"
