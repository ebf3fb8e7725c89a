#!/usr/bin/env bash
# scrape_bench.sh: GET /metrics latency of the real executable while the API
# benchmark's load (wrk, 2 threads, 20 connections on GET /api/devices) runs,
# inside a throw-away network namespace. The program holds DEVICES records
# (2,000 by default) and opens its metrics-only listener; one scraper at a
# time asks the loopback server's /metrics, then the metrics listener's, each
# for SECONDS alone and SECONDS under the load, and prints p50, p90 and p99.
#
#   tools/bench/scrape_bench.sh [BUILD_DIR] [DEVICES] [SECONDS]
# Needs root and wrk (scripts/setup-deps --bench). Not a test: it asserts nothing.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
devices="${2:-2000}"
secs="${3:-10}"
exe="${TAMRIX_EXE:-$build/tamrix-ibms}"
bench="$build/tools/bench/tamrix-api-bench"
for f in "$exe" "$bench"; do [[ -x $f ]] || { echo "scrape_bench.sh: $f not built" >&2; exit 2; }; done
command -v wrk >/dev/null || { echo "scrape_bench.sh: wrk missing (scripts/setup-deps --bench)" >&2; exit 2; }

if [[ -z ${NETNS_LAB_NAME:-} ]]; then
  exec "$root/tests/lab/netns-lab" -- env TAMRIX_EXE="$exe" "$0" "$build" "$devices" "$secs"
fi

work="$(mktemp -d)"
app=""
cleanup() {
  [[ -n $app ]] && kill -KILL "$app" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/bin" "$work/app"
printf '#!/bin/sh\nexit 0\n' > "$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"

"$bench" write-db "$devices" "$work/app/db.json" 2>/dev/null
(cd "$work/app" && exec env -i PATH="$work/bin" "$exe" --metrics-listen 127.0.0.1:9464 > stdout 2> stderr) &
app=$!
disown "$app"  # killed at the end without a shell notice
until grep -q "^server starting at" "$work/app/stdout" 2>/dev/null; do
  kill -0 "$app" 2>/dev/null || { echo "scrape_bench.sh: the program ended: $(cat "$work/app/stderr")" >&2; exit 1; }
  sleep 0.01
done
sleep 6  # the first scan of the namespace's empty LAN ends
echo "scrape_bench.sh: $devices records, $(nproc) CPU(s); load: wrk -t2 -c20 GET /api/devices"

python3 - "$secs" <<'PY' &
import sys, time, urllib.request
secs = float(sys.argv[1])

def scrape(url, seconds):
    lat, size = [], 0
    end = time.time() + seconds
    while time.time() < end:
        t0 = time.perf_counter()
        with urllib.request.urlopen(url, timeout=30) as r:
            size = len(r.read())
        lat.append((time.perf_counter() - t0) * 1000)
    lat.sort()
    pick = lambda q: lat[min(len(lat) - 1, int(q * len(lat)))]
    return f"{len(lat):5d} scrapes of {size / 1e6:.1f} MB  p50 {pick(0.5):7.1f} ms  p90 {pick(0.9):7.1f} ms  p99 {pick(0.99):7.1f} ms"

# Alone first, then (after the load has started) under the load.
for label in ("alone", "under load"):
    if label == "under load":
        time.sleep(2)
    for name, url in (("loopback server /metrics", "http://127.0.0.1:8081/metrics"),
                      ("metrics listener /metrics", "http://127.0.0.1:9464/metrics")):
        print(f"{name:26s} {label:10s} {scrape(url, secs / 2 if label == 'under load' else secs / 4)}", flush=True)
    if label == "alone":
        open("/dev/shm/scrape-bench-ready", "w").close()
PY
scraper=$!
until [[ -e /dev/shm/scrape-bench-ready ]]; do sleep 0.1; done
rm -f /dev/shm/scrape-bench-ready
wrk -t2 -c20 -d"$(( secs + 3 ))s" --latency http://127.0.0.1:8081/api/devices > "$work/wrk.out" 2>&1
wait "$scraper"
awk '$1 == "50%" || $1 == "99%" || $1 == "Requests/sec:" { printf "wrk %s %s  ", $1, $2 } END { print "" }' "$work/wrk.out"
