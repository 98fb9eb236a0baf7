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
stage "ASan/UBSan build"
BUILD_DIR=build-asan TARGETS=vx_tests bash scripts/build.sh -DVX_SANITIZE=address,undefined "${light[@]}"
stage "ASan/UBSan tests"
LSAN_OPTIONS="suppressions=$PWD/scripts/sanitizers/lsan.supp" \
  bash -c "cd build-asan && ctest -j$JOBS_TESTS --output-on-failure --timeout 900"
stage "TSan build"
BUILD_DIR=build-tsan TARGETS=vx_tests bash scripts/build.sh -DVX_SANITIZE=thread "${light[@]}"
stage "TSan tests"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/sanitizers/tsan.supp"
(cd build-tsan && ctest -j"${JOBS_TSAN:-2}" --output-on-failure --timeout 900 \
  -R 'Download|Segment|Task|Thread|Engine|Supervis|UserLog|Library|MakerSim|MessageLoop|Resume|Registry|TimedLock|CdnFailure|Startup|MainWindow|InstallFlow|InstallAtTheCollectors|ServerChecks|Libcurl|Configure|StartingWindow|InstallerNotStarted|SpaceFlow|TextFormat|Desktop|Streaming|SocketReserve|Authenticode|SingleInstance')
stage "done"
