#!/usr/bin/env bash
# Prints the scan figures: resident memory of the address list of a /16 and
# a /8, and one full scan of a silent /24 inside a throw-away namespace.
#   tools/bench/scan_bench.sh [BUILD_DIR]     (needs root for the namespace)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
bench="$build/tools/bench/tamrix-scan-bench"
cmake --build "$build" -j "${TAMRIX_JOBS:-2}" --target tamrix-scan-bench >/dev/null

# Each list in its own process, so one does not inherit the other's memory.
"$bench" memory 172.16.5.9/16
"$bench" memory 10.20.30.40/8
echo
# 254 hosts where nobody answers, except the machine's own address.
"$root/tests/lab/netns-lab" --net 10.251.0.1/24 -- "$bench" scan
