#!/usr/bin/env bash
# Installs what is missing, builds the demonstration and runs it under Wine: the
# stand-in data server starts in-process, one connection goes through the I/O
# thread, and every packet is shown as it went over the wire.
set -euo pipefail
source "$(dirname "$0")/scripts/setup.sh"
ov_build NetDemo
ov_fresh_prefix
trap ov_stop_wine EXIT
"$OV_BUILD/wine-run.sh" "$OV_BUILD/demo/NetDemo.exe"
