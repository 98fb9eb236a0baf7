#!/usr/bin/env bash
# The tests under ASan/UBSan, and the threaded ones (engine, pools, queues, simulator,
# the reporting library) under TSan.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD_DIR=build-asan bash scripts/build.sh -DVX_SANITIZE=address,undefined
(cd build-asan && ctest -j2 --output-on-failure --timeout 900)
BUILD_DIR=build-tsan bash scripts/build.sh -DVX_SANITIZE=thread
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
(cd build-tsan && ctest -j2 --output-on-failure --timeout 900 \
  -R 'Download|Segment|Task|Thread|Engine|Supervis|UserLog|Library|MakerSim|MessageLoop|Resume|Registry|TimedLock|CdnFailure|Startup|MainWindow|Libcurl|Configure')
