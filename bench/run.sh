#!/usr/bin/env bash
# Builds the benchmarks and runs every bench_*.exe under Wine. Each prints its
# figures as "<name> ratio <x>" lines (details may follow on other lines).
# Uses its own build directory, so the test build is left alone.
set -euo pipefail
export OV_BUILD_DIR=${OV_BUILD_DIR:-$(cd "$(dirname "$0")/.." && pwd)/build-bench}
source "$(dirname "$0")/../scripts/setup.sh"
ov_build benchmarks
ov_fresh_prefix
trap ov_stop_wine EXIT
status=0
for exe in "$OV_BUILD"/bench/bench_*.exe; do
    [ -e "$exe" ] || continue
    "$OV_BUILD/wine-run.sh" "$exe" || { echo "$(basename "$exe" .exe): failed" >&2; status=1; }
done
exit $status
