#!/usr/bin/env bash
# startup.sh: how fast the executable starts and how much memory it holds when
# idle. Runs it several times inside a throw-away network namespace (it scans
# every network it is attached to) and prints, per run and as the median:
#   banner   time from start to the "server starting at" line on stdout
#   rss      resident memory after IDLE seconds (the first scan has ended)
#   peak     the resident high-water mark until then
#   threads  threads alive then
#   stop     time from an interrupt to the process's exit
# With RECORDS, each run starts from a db.json of that many device records
# (the simulator's models, as perf.sh writes them); its size is printed, and
# the peak as a multiple of it. TAMRIX_EXE measures another executable.
#
#   tools/bench/startup.sh [BUILD_DIR] [RUNS] [IDLE_SECONDS] [RECORDS]
# Needs root (network namespaces). Not a test: it asserts nothing.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
runs="${2:-5}"
idle="${3:-6}"
records="${4:-0}"
exe="${TAMRIX_EXE:-$build/tamrix-ibms}"
[[ -x $exe ]] || { echo "startup.sh: $exe not built" >&2; exit 2; }

if [[ -z ${NETNS_LAB_NAME:-} ]]; then
  exec "$root/tests/lab/netns-lab" -- env TAMRIX_EXE="$exe" "$0" "$build" "$runs" "$idle" "$records"
fi

now_ns() { date +%s%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# A browser opener that starts and ends at once, so each run pays for one
# real child-process start.
mkdir -p "$work/bin"
printf '#!/bin/sh\nexit 0\n' > "$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"

db_bytes=0
if (( records > 0 )); then
  "$build/tools/bench/tamrix-api-bench" write-db "$records" "$work/db.json" 2>/dev/null
  db_bytes=$(stat -c %s "$work/db.json")
  echo "startup.sh: $records records, db.json $db_bytes bytes"
fi

printf '%-4s %10s %9s %9s %8s %9s\n' run banner rss peak threads stop
: > "$work/results"
for ((i = 1; i <= runs; i++)); do
  dir="$work/run$i"
  mkdir -p "$dir"
  (( records > 0 )) && cp "$work/db.json" "$dir/db.json"
  mkfifo "$dir/stdout"
  t0=$(now_ns)
  (cd "$dir" && exec env -i PATH="$work/bin" "$exe" > stdout 2> stderr) &
  pid=$!
  exec 3< "$dir/stdout"
  IFS= read -r banner <&3
  t1=$(now_ns)
  [[ $banner == "server starting at "* ]] || { echo "unexpected first line: $banner" >&2; exit 1; }

  sleep "$idle"
  rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status")
  peak=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status")
  threads=$(awk '/^Threads:/ { print $2 }' "/proc/$pid/status")

  t2=$(now_ns)
  kill -INT "$pid"
  wait "$pid" || true
  t3=$(now_ns)
  exec 3<&-

  banner_us=$(((t1 - t0) / 1000))
  stop_us=$(((t3 - t2) / 1000))
  printf '%-4s %8dus %7dkB %7dkB %8d %7dus\n' "$i" "$banner_us" "$rss" "$peak" "$threads" "$stop_us"
  echo "$banner_us $rss $peak $threads $stop_us" >> "$work/results"
done

med() { awk -v c="$1" '{ print $c }' "$work/results" | median; }
printf '%-4s %8dus %7dkB %7dkB %8d %7dus\n' median "$(med 1)" "$(med 2)" "$(med 3)" "$(med 4)" "$(med 5)"
if (( db_bytes > 0 )); then
  awk -v p="$(med 3)" -v r="$(med 2)" -v b="$db_bytes" \
    'BEGIN { printf "peak %.2fx db.json, idle rss %.2fx db.json\n", p * 1024 / b, r * 1024 / b }'
fi
