#!/usr/bin/env bash
# Installs what is missing, builds everything and runs all tests under Wine.
# Arguments go to ctest (for instance -R Xml to run some tests only).
set -euo pipefail
source "$(dirname "$0")/scripts/setup.sh"
ov_build
ov_fresh_prefix
trap ov_stop_wine EXIT
cd "$OV_BUILD"
ctest -j "$(nproc)" --output-on-failure --timeout 300 "$@"
