#!/usr/bin/env bash
# The test command: installs what is missing, builds, runs every test.
# Three tests at a time on two cores: most of a test's time is waiting on its servers,
# processes and timers, so two at a time left the cores idle more than half the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
cd "${BUILD_DIR:-build}"
ctest -j"${JOBS_TESTS:-3}" --output-on-failure --timeout 600
