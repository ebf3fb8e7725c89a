#!/usr/bin/env bash
# refresh_bench.sh: what one refresh run of the whole fleet costs the program.
# Inside a throw-away network namespace, the device simulator answers for
# DEVICES addresses; the program finds them with its first scan and then
# refreshes every one of them each minute (the records are in db.json from
# the start, written by tamrix-api-bench for the same addresses and models). For each of RUNS refresh runs it
# prints: devices refreshed and healthy devices that failed (their updated_at
# did not move), how long the run took (last update - run start), and the
# program's peak threads, open descriptors and resident memory and the CPU
# seconds it used during the run. Also the list route's p50 while idle and
# during the odd runs (the even runs are left alone, for their memory).
#
#   tools/bench/refresh_bench.sh [BUILD_DIR] [DEVICES] [RUNS]
#   TAMRIX_NOFILE=1024   start the program with soft and hard open-file limits of 1024
#   TAMRIX_BUSY=1        keep both cores busy with a spinning loop during the runs
# Needs root. Not a test: it asserts nothing.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
devices="${2:-2000}"
runs="${3:-2}"
exe="${TAMRIX_EXE:-$build/tamrix-ibms}"
devsim="$build/tools/devsim/tamrix-devsim"
bench="$build/tools/bench/tamrix-api-bench"
for f in "$exe" "$devsim" "$bench"; do [[ -x $f ]] || { echo "refresh_bench.sh: $f not built" >&2; exit 2; }; done

if [[ -z ${NETNS_LAB_NAME:-} ]]; then
  exec "$root/tests/lab/netns-lab" --net 10.250.0.1/30 -- "$0" "$build" "$devices" "$runs"
fi

work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  cp "$work/app/stderr" /tmp/refresh-bench-program.log 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/bin" "$work/app"
printf '#!/bin/sh\nexit 0\n' > "$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"

# The fleet: 10.0.0.0 onwards, each address a /32 of the simulated LAN, and
# the inventory of the same devices.
first=0
last=$(( first + devices - 1 ))
ipof() { echo "10.$(( ($1 >> 16) & 255 )).$(( ($1 >> 8) & 255 )).$(( $1 & 255 ))"; }
for (( i = first; i <= last; i++ )); do echo "addr add $(ipof "$i")/32 dev v1"; done > "$work/addrs"
ip -batch "$work/addrs"
"$devsim" --fleet "$(ipof "$first")-$(ipof "$last")" --log /dev/null > "$work/devsim.out" 2>&1 &
pids+=($!)
"$bench" write-db "$devices" "$work/app/db.json" 2>/dev/null
sleep 2

(
  cd "$work/app"
  if [[ -n ${TAMRIX_NOFILE:-} ]]; then ulimit -Sn "$TAMRIX_NOFILE"; ulimit -Hn "$TAMRIX_NOFILE"; fi
  exec env -i PATH="$work/bin" "$exe" > stdout 2> stderr
) &
app=$!
pids+=($app)
until grep -q "^server starting at" "$work/app/stdout" 2>/dev/null; do
  kill -0 "$app" 2>/dev/null || { echo "refresh_bench.sh: the program ended: $(cat "$work/app/stderr")" >&2; exit 1; }
  sleep 0.01
done
started=$(date +%s.%N)
url=$(head -1 "$work/app/stdout"); url="${url#server starting at }"
echo "refresh_bench.sh: $devices simulated devices, $runs run(s), $(nproc) CPU(s), open-file limit ${TAMRIX_NOFILE:-as given}${TAMRIX_BUSY:+, both cores busy}"

if [[ -n ${TAMRIX_BUSY:-} ]]; then
  for c in 1 2; do (while :; do :; done) & pids+=($!); done
fi

python3 - "$app" "$url" "$started" "$runs" "$devices" <<'PY'
import json, os, re, sys, time, urllib.request
from datetime import datetime, timezone

pid, url, started, runs, devices = int(sys.argv[1]), sys.argv[2], float(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
HZ = os.sysconf("SC_CLK_TCK")

def stat():
    with open(f"/proc/{pid}/status") as f:
        s = {l.split(":")[0]: l.split(":")[1].split() for l in f}
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    cpu = (int(fields[11]) + int(fields[12])) / HZ
    return int(s["Threads"][0]), len(os.listdir(f"/proc/{pid}/fd")), int(s["VmRSS"][0]) / 1024, cpu

def parse(ts):
    ts = re.sub(r"(\.\d{6})\d+", r"\1", ts).replace("Z", "+00:00")
    return datetime.fromisoformat(ts).timestamp()

def devices_list():
    with urllib.request.urlopen(url + "api/devices", timeout=30) as r:
        return json.load(r)["data"]

def p50_list(seconds):
    lat = []
    end = time.time() + seconds
    while time.time() < end:
        t0 = time.perf_counter()
        with urllib.request.urlopen(url + "api/devices", timeout=30) as r:
            r.read()
        lat.append((time.perf_counter() - t0) * 1000)
    lat.sort()
    return lat[len(lat) // 2] if lat else float("nan")

# The first refresh run starts 60 s after the start.
while time.time() < started + 50:
    time.sleep(1)
known = len(devices_list())
idle_p50 = p50_list(3)
t, f, r, _ = stat()
print(f"records: {known}; idle: GET /api/devices p50 {idle_p50:.1f} ms, {t} threads, {f} descriptors, {r:.1f} MB")
print(f"{'run':>4} {'refreshed':>10} {'failed':>7} {'run_s':>6} {'threads':>8} {'fds':>6} {'rss_MB':>7} {'cpu_s':>6} {'list_p50_ms':>12}")
for k in range(1, runs + 1):
    run_start = started + 60 * k
    while time.time() < run_start - 0.5:
        time.sleep(0.05)
    _, _, _, cpu0 = stat()
    peak_t = peak_f = 0
    peak_r = 0.0
    # Odd runs also time the list route while the run is under way; even
    # runs leave the program alone, so their memory is the run's own.
    lat_during = p50_list(2) if k % 2 else float("nan")
    while time.time() < run_start + 30:
        t, f, r, _ = stat()
        peak_t, peak_f, peak_r = max(peak_t, t), max(peak_f, f), max(peak_r, r)
        time.sleep(0.1)
    _, _, _, cpu1 = stat()
    recs = devices_list()
    times = [parse(d["updated_at"]) for d in recs]
    fresh = [t for t in times if t >= run_start - 1]
    run_s = (max(fresh) - run_start) if fresh else float("nan")
    print(f"{k:>4} {len(fresh):>10} {len(recs) - len(fresh):>7} {run_s:>6.1f} {peak_t:>8} {peak_f:>6} {peak_r:>7.1f} {cpu1 - cpu0:>6.2f} {lat_during:>12.1f}")
PY
