#!/usr/bin/env bash
# refresh_scrape_bench.sh: GET /metrics latency of the real executable during
# its refresh runs. Inside a throw-away network namespace the device
# simulator answers for DEVICES addresses (5,000 by default) that the
# inventory holds from the start; the program refreshes every one of them
# each minute. One scraper at a time asks the loopback server's /metrics
# back to back through the first two runs: plain during the first, with
# Accept-Encoding: gzip during the second. Prints, for the scrapes made while
# the run changed the devices' part of the page (it differs from the one
# before), their count, size, p50, p99 and maximum, and the same for all the
# scrapes from 2 s before the run to 20 s after its start.
#
#   tools/bench/refresh_scrape_bench.sh [BUILD_DIR] [DEVICES]
# TAMRIX_EXE measures another build. Needs root. Not a test: it asserts nothing.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
devices="${2:-5000}"
exe="${TAMRIX_EXE:-$build/tamrix-ibms}"
devsim="$build/tools/devsim/tamrix-devsim"
bench="$build/tools/bench/tamrix-api-bench"
for f in "$exe" "$devsim" "$bench"; do [[ -x $f ]] || { echo "refresh_scrape_bench.sh: $f not built" >&2; exit 2; }; done

if [[ -z ${NETNS_LAB_NAME:-} ]]; then
  exec "$root/tests/lab/netns-lab" --net 10.250.0.1/30 -- env TAMRIX_EXE="$exe" "$0" "$build" "$devices"
fi

work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/bin" "$work/app"
printf '#!/bin/sh\nexit 0\n' > "$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"

ipof() { echo "10.$(( ($1 >> 16) & 255 )).$(( ($1 >> 8) & 255 )).$(( $1 & 255 ))"; }
for (( i = 0; i < devices; i++ )); do echo "addr add $(ipof "$i")/32 dev v1"; done > "$work/addrs"
ip -batch "$work/addrs"
"$devsim" --fleet "$(ipof 0)-$(ipof $(( devices - 1 )))" --log /dev/null > "$work/devsim.out" 2>&1 &
pids+=($!)
"$bench" write-db "$devices" "$work/app/db.json" 2>/dev/null
for _ in $(seq 200); do grep -q ready "$work/devsim.out" 2>/dev/null && break; sleep 0.05; done

(cd "$work/app" && exec env -i PATH="$work/bin" "$exe" > stdout 2> stderr) &
app=$!
pids+=($app)
until grep -q "^server starting at" "$work/app/stdout" 2>/dev/null; do
  kill -0 "$app" 2>/dev/null || { echo "refresh_scrape_bench.sh: the program ended: $(cat "$work/app/stderr")" >&2; exit 1; }
  sleep 0.01
done
started=$(date +%s.%N)
echo "refresh_scrape_bench.sh: $devices simulated devices, $(nproc) CPU(s)"

python3 - "$started" <<'PY'
import gzip as gz, sys, time, urllib.request

started = float(sys.argv[1])

def scrape(gzip):
    req = urllib.request.Request("http://127.0.0.1:8081/metrics")
    if gzip:
        req.add_header("Accept-Encoding", "gzip")
    t0 = time.time()
    with urllib.request.urlopen(req, timeout=60) as r:
        body = r.read()
        packed = r.headers.get("Content-Encoding") == "gzip"
    t1 = time.time()
    text = gz.decompress(body) if packed else body
    return t0, t1, len(body), text[: text.find(b"# HELP tamrix_scan_running")]

def figures(label, got):
    lat = sorted((b - a) * 1000 for a, b, _, _ in got)
    if not lat:
        return f"{label}: none"
    pick = lambda q: lat[min(len(lat) - 1, int(q * len(lat)))]
    return (f"{label}: {len(lat):5d} scrapes of {got[-1][2] / 1e6:.2f} MB  p50 {pick(0.5):7.1f} ms"
            f"  p99 {pick(0.99):7.1f} ms  max {lat[-1]:7.1f} ms")

# Runs start a minute apart from the start; each lasts a few seconds. The
# scrapes from 2 s before a run's start to 20 s after it.
for run, gzip in ((1, False), (2, True)):
    begin = started + 60 * run - 2
    while time.time() < begin:
        time.sleep(0.05)
    got = []
    while time.time() < begin + 22:
        got.append(scrape(gzip))
    changing = [g for prev, g in zip(got, got[1:]) if g[3] != prev[3]]
    name = f"refresh run {run} ({'gzip' if gzip else 'plain'})"
    print(figures(name + ", page changing", changing), flush=True)
    print(figures(name + ", whole window", got), flush=True)
PY
grep -E "refresh run|failed" "$work/app/stderr" | tail -4 || true
