#!/usr/bin/env bash
# The tests under ASan/UBSan, and the threaded ones (engine, pools, queues, simulator,
# the reporting library, and the whole of main_window_test, install_flow_test and
# startup_test: the windows with their worker threads; the desktop host and windows on
# an X server; the signature verifier with its time-stamping servers; the single-instance
# lock) under TSan.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD_DIR=build-asan bash scripts/build.sh -DVX_SANITIZE=address,undefined
LSAN_OPTIONS="suppressions=$PWD/scripts/sanitizers/lsan.supp" \
  bash -c 'cd build-asan && ctest -j2 --output-on-failure --timeout 900'
BUILD_DIR=build-tsan bash scripts/build.sh -DVX_SANITIZE=thread
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/sanitizers/tsan.supp"
(cd build-tsan && ctest -j2 --output-on-failure --timeout 900 \
  -R 'Download|Segment|Task|Thread|Engine|Supervis|UserLog|Library|MakerSim|MessageLoop|Resume|Registry|TimedLock|CdnFailure|Startup|MainWindow|InstallFlow|InstallAtTheCollectors|ServerChecks|Libcurl|Configure|StartingWindow|InstallerNotStarted|SpaceFlow|TextFormat|Desktop|Streaming|SocketReserve|Authenticode|SingleInstance')
