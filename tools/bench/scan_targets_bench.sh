#!/usr/bin/env bash
# Prints the scan-target figures of the real executable inside a throw-away
# namespace: a silent attached /24 plus an extra /22 reached through a route,
# the scan's time against its floor (addresses / 24 x the silent-address
# cost, 3.4 s), and a technician's Stop: its answer (saying "stopping") and
# the scan's end.
#   tools/bench/scan_targets_bench.sh [BUILD_DIR]     (needs root for the namespace)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
if [[ -z "${NETNS_LAB_NAME:-}" ]]; then
  exec "$root/tests/lab/netns-lab" --net 10.250.0.1/24 -- "$0" "$build"
fi

ip route add 10.251.0.0/22 dev v0
work="$(mktemp -d)"
api=http://127.0.0.1:8081/api
pid=
stop_program() { [[ -n "$pid" ]] && kill -INT "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; pid=; }
trap 'stop_program; rm -rf "$work"' EXIT
start_program() {
  (cd "$work" && PATH=/nonexistent exec "$build/tamrix-ibms" >stdout.txt 2>stderr.txt) &
  pid=$!
  for _ in $(seq 100); do curl -sf "$api/scan/progress" >/dev/null && return; sleep 0.1; done
  echo "the program did not start" >&2; exit 1
}
field() { python3 -c "import json,sys; d=json.load(sys.stdin)['data']; print(eval(sys.argv[1]))" "$1"; }
now_ms() { date +%s%3N; }

# 1. Stop: the first scan (the /24 alone) is running; stop it after a few rounds.
start_program
sleep 8
[[ "$(curl -s "$api/scan/progress" | field "d['running']")" == True ]] || { echo "no scan running" >&2; exit 1; }
t0=$(now_ms)
answer=$(curl -s -X POST "$api/scan/stop")
t1=$(now_ms)
until [[ "$(curl -s "$api/scan/progress" | field "d['running']")" == False ]]; do sleep 0.01; done
t2=$(now_ms)
echo "stop: answer (stopping=$(echo "$answer" | field "d['stopping']")) $((t1 - t0)) ms (goal <= 100 ms), scan ended $((t2 - t0)) ms after the stop (goal <= 1000 ms)"
echo "stopped scan: $(curl -s "$api/scan/progress" | field "d['last']")"

# 2. The range, set through the settings; the next start's scan covers both.
body=$(curl -s "$api/settings" | python3 -c "import json,sys; d=json.load(sys.stdin)['data']; d['scan']={'excluded_networks':[],'ranges':[{'range':'10.251.0.0/22','label':'bench','enabled':True}]}; print(json.dumps(d))")
curl -sf -X PUT -H 'Content-Type: application/json' -d "$body" "$api/settings" >/dev/null
stop_program
start_program
until [[ "$(curl -s "$api/scan/progress" | field "d['last'] is not None")" == True ]]; do sleep 0.2; done
curl -s "$api/scan/progress" | python3 -c "
import json,math,sys
d=json.load(sys.stdin)['data']; last=d['last']
floor=last['probed']/24*3.4
print('scan: %d addresses in %.2f s; floor %.2f s (addresses / 24 x 3.4 s); %.3fx (goal <= 1.02x)' % (last['probed'], last['cost_s'], floor, last['cost_s']/floor))
for t in d['targets']: print('  target %-16s %-6s %5d addresses, %d found' % (t['name'], t['label'], t['total'], t['found']))
"
