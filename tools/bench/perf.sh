#!/usr/bin/env bash
# perf.sh: every figure of the list route and the inventory file in one run.
# Inside a throw-away network namespace (the executable scans every network
# it is attached to), for 0, 100, 1,000 and 10,000 device records:
#   GET /api/devices of the real executable with wrk (2 threads, 20
#   connections): p50, p99, requests per second, resident memory at the end
#   and its peak, beside nginx serving the same answer bytes from a file;
#   start to banner (db.json load included) and interrupt to exit (db.json
#   save included); db.json size; idle resident memory with no records.
# Then db.json save and load of 10,000 records in process (tamrix-api-bench db).
#
#   tools/bench/perf.sh [BUILD_DIR] [SECONDS_PER_RUN] [SIZES...]
# Needs root, nginx-light and wrk (scripts/setup-deps --bench). Not a test: it asserts nothing.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
secs="${2:-10}"
shift $(( $# > 2 ? 2 : $# )) || true
sizes=("$@")
[[ ${#sizes[@]} -gt 0 ]] || sizes=(0 100 1000 10000)
# TAMRIX_EXE / TAMRIX_DB_BENCH measure another build (say, the one before a
# change) with the same records.
exe="${TAMRIX_EXE:-$build/tamrix-ibms}"
bench="$build/tools/bench/tamrix-api-bench"
db_bench="${TAMRIX_DB_BENCH:-$bench}"
for f in "$exe" "$bench"; do [[ -x $f ]] || { echo "perf.sh: $f not built" >&2; exit 2; }; done
for t in nginx wrk curl; do command -v "$t" >/dev/null || { echo "perf.sh: $t missing (scripts/setup-deps --bench)" >&2; exit 2; }; done

if [[ -z ${NETNS_LAB_NAME:-} ]]; then
  exec "$root/tests/lab/netns-lab" -- env TAMRIX_EXE="$exe" TAMRIX_DB_BENCH="$db_bench" "$0" "$build" "$secs" "${sizes[@]}"
fi

work="$(mktemp -d)"
chmod 755 "$work"  # nginx's workers run as an unprivileged user
app_pid=""
nginx_pid=""
cleanup() {
  [[ -n $app_pid ]] && kill -KILL "$app_pid" 2>/dev/null || true
  [[ -n $nginx_pid ]] && kill -TERM "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/bin"
printf '#!/bin/sh\nexit 0\n' > "$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"

now_ns() { date +%s%N; }
kb() { awk -v k="$1" '$1 == k":" { print $2 }' "/proc/$2/status"; }
mb() { awk -v v="$1" 'BEGIN { printf "%.1f", v / 1024 }'; }

# wrk's p50, p99 (ms) and requests per second, as "p50 p99 rps".
load() {
  wrk -t2 -c20 -d"${secs}s" --latency "$1" 2>&1 | awk '
    function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000; return v }
    $1 == "50%" { p50 = ms($2) } $1 == "99%" { p99 = ms($2) } $1 == "Requests/sec:" { rps = $2 }
    END { printf "%.2f %.2f %.1f\n", p50, p99, rps }'
}

# Starts the executable in $1; sets app_pid and banner_ms.
start_app() {
  local dir="$1" t0 t1
  t0=$(now_ns)
  (cd "$dir" && exec env -i PATH="$work/bin" "$exe" > stdout 2> stderr) &
  app_pid=$!
  until grep -q "^server starting at" "$dir/stdout" 2>/dev/null; do
    kill -0 "$app_pid" 2>/dev/null || { echo "perf.sh: executable ended early: $(cat "$dir/stderr")" >&2; exit 1; }
    sleep 0.002
  done
  t1=$(now_ns)
  banner_ms=$(( (t1 - t0) / 1000000 ))
  url=$(head -1 "$dir/stdout"); url="${url#server starting at }"
}

stop_app() {
  local t0 t1
  t0=$(now_ns)
  kill -INT "$app_pid"
  wait "$app_pid" || true
  t1=$(now_ns)
  app_pid=""
  stop_ms=$(( (t1 - t0) / 1000000 ))
}

# Serves the file $1 as /api/devices from 127.0.0.1:18080 with its own prefix.
start_nginx() {
  local prefix="$work/nginx"
  rm -rf "$prefix"; mkdir -p "$prefix/www/api" "$prefix/logs"
  ln "$1" "$prefix/www/api/devices" 2>/dev/null || cp "$1" "$prefix/www/api/devices"
  cat > "$prefix/nginx.conf" <<CONF
worker_processes auto;
pid $prefix/nginx.pid;
error_log $prefix/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $prefix/tmp; proxy_temp_path $prefix/tmp; fastcgi_temp_path $prefix/tmp;
  uwsgi_temp_path $prefix/tmp; scgi_temp_path $prefix/tmp;
  server {
    listen 127.0.0.1:18080;
    location / { root $prefix/www; default_type "application/json; charset=utf-8"; }
  }
}
CONF
  nginx -p "$prefix" -c "$prefix/nginx.conf" -g 'daemon off;' &
  nginx_pid=$!
  until curl -sf -o /dev/null http://127.0.0.1:18080/api/devices; do
    kill -0 "$nginx_pid" 2>/dev/null || { echo "perf.sh: nginx ended: $(cat "$prefix/logs/error.log")" >&2; exit 1; }
    sleep 0.05
  done
}

stop_nginx() {
  kill -TERM "$nginx_pid"
  wait "$nginx_pid" 2>/dev/null || true
  nginx_pid=""
}

echo "perf.sh: $exe"
echo "perf.sh: wrk -t2 -c20, ${secs} s per run; the executable and nginx in one namespace on $(nproc) CPU(s)"
printf '%8s %8s %9s | %9s %9s %8s %8s %8s | %9s %9s %8s | %7s %7s | %7s %6s\n' \
  records db_MB body_MB p50_ms p99_ms req/s rss_MB peak_MB ngx_p50 ngx_p99 ngx_rps p50/ngx rps/ngx banner stop
for n in "${sizes[@]}"; do
  dir="$work/n$n"
  mkdir -p "$dir"
  db_mb=0.0
  if (( n > 0 )); then
    "$bench" write-db "$n" "$dir/db.json" 2>/dev/null
    db_mb=$(mb $(( $(stat -c %s "$dir/db.json") / 1024 )))
  fi
  start_app "$dir"
  banner=$banner_ms
  if (( n == 0 )); then
    sleep 6  # the first scan ends; then the idle figure
    idle_rss=$(kb VmRSS "$app_pid")
    idle_threads=$(kb Threads "$app_pid")
  fi
  curl -s "${url}api/devices" -o "$dir/answer.json"
  body_mb=$(mb $(( $(stat -c %s "$dir/answer.json") / 1024 )))
  read -r p50 p99 rps < <(load "${url}api/devices")
  rss=$(kb VmRSS "$app_pid")
  peak=$(kb VmHWM "$app_pid")
  stop_app
  start_nginx "$dir/answer.json"
  cmp -s "$dir/answer.json" <(curl -s http://127.0.0.1:18080/api/devices) || echo "perf.sh: nginx serves other bytes!" >&2
  read -r np50 np99 nrps < <(load http://127.0.0.1:18080/api/devices)
  stop_nginx
  printf '%8d %8s %9s | %9s %9s %8s %8s %8s | %9s %9s %8s | %7s %7s | %5dms %4dms\n' \
    "$n" "$db_mb" "$body_mb" "$p50" "$p99" "$rps" "$(mb "$rss")" "$(mb "$peak")" "$np50" "$np99" "$nrps" \
    "$(awk -v a="$p50" -v b="$np50" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')" \
    "$(awk -v a="$rps" -v b="$nrps" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')" "$banner" "$stop_ms"
done
if [[ -n ${idle_rss:-} ]]; then
  echo "idle, no records: resident $(mb "$idle_rss") MB, $idle_threads threads"
fi
echo "in process:"
"$db_bench" db 10000
