#!/usr/bin/env bash
# Measures the studio server and prints its figures, one per line:
#   - throughput of 1 MiB range reads of a video over 8 keep-alive connections, against the
#     studio server and against nginx serving the same file from a loopback port of its own;
#   - peak resident memory growth while the server receives a 1 GiB export;
#   - how long a GET of the project file takes while 1000 idle connections, then 1000 that
#     send their request one byte per second, are held open;
#   - how long a change of the app's state takes to reach every one of 8, then 200 open
#     state streams, and how long stopping the server takes with them open.
# Usage: bench/studio_server/run_studio_server_bench.sh [build folder, default build/release]
# Environment: BENCH_SECONDS per round (default 5), BENCH_ROUNDS (default 3; the median
# round counts), VIDEO_MIB (default 256), EXPORT_MIB (default 1024), CROWD (default 1000).
set -euo pipefail
cd "$(dirname "$0")/../.."

build_dir="${1:-build/release}"
bench_bin="$build_dir/bench/studio_server/studio_server_bench"
seconds="${BENCH_SECONDS:-5}"
rounds="${BENCH_ROUNDS:-3}"
video_mib="${VIDEO_MIB:-256}"
export_mib="${EXPORT_MIB:-1024}"
crowd="${CROWD:-1000}"
here="bench/studio_server"

if [ ! -x "$bench_bin" ]; then
  echo "missing $bench_bin: build the target studio_server_bench first" >&2
  exit 1
fi

# The load generator and the reference server are needed only here, not by the tests.
missing=()
command -v wrk >/dev/null 2>&1 || missing+=(wrk)
command -v nginx >/dev/null 2>&1 || [ -x /usr/sbin/nginx ] || missing+=(nginx-light)
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"

work="$(mktemp -d)"
server_pid=""
nginx_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# One video file, served by both.
mkdir -p "$work/www/api/sessions/bench"
video="$work/www/api/sessions/bench/recording.mp4"
head -c "$((video_mib * 1024 * 1024))" /dev/urandom >"$video"
export VIDEO_BYTES=$((video_mib * 1024 * 1024))
cat "$video" >/dev/null  # both servers read from the page cache
# nginx's workers drop to an unprivileged user when started as root.
chmod -R a+rX "$work"

# The studio server, kept alive by an open pipe on its standard input.
mkfifo "$work/server.in"
"$bench_bin" serve "$video" <"$work/server.in" >"$work/server.out" &
server_pid=$!
exec 3>"$work/server.in"
for _ in $(seq 1 100); do
  grep -q '^port: ' "$work/server.out" 2>/dev/null && break
  sleep 0.05
done
server_port="$(sed -n 's/^port: //p' "$work/server.out")"

# nginx with a configuration and prefix of its own on a free loopback port.
nginx_port=""
for candidate in $(seq 20480 20580); do
  if ! (exec 4<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then
    nginx_port="$candidate"
    break
  fi
done
mkdir -p "$work/nginx/logs"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes auto;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 256; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  types { video/mp4 mp4; }
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
  }
}
CONF
"$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
for _ in $(seq 1 100); do
  (exec 4<>"/dev/tcp/127.0.0.1/$nginx_port") 2>/dev/null && break
  sleep 0.05
done

# MiB per second of one wrk round, from its requests per second (each request is 1 MiB).
measure() {
  local port="$1" output
  output="$(wrk -t2 -c8 -d"${seconds}s" -s "$here/ranges.lua" \
    "http://127.0.0.1:$port/api/sessions/bench/recording.mp4")"
  if grep -q 'Non-2xx' <<<"$output"; then
    echo "unexpected replies from port $port:" >&2
    echo "$output" >&2
    exit 1
  fi
  sed -n 's/^Requests\/sec: *//p' <<<"$output"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

ours=()
theirs=()
for _ in $(seq 1 "$rounds"); do
  ours+=("$(measure "$server_port")")
  theirs+=("$(measure "$nginx_port")")
done
ours_median="$(printf '%s\n' "${ours[@]}" | median)"
theirs_median="$(printf '%s\n' "${theirs[@]}" | median)"
printf 'studio_server.range_1mib_throughput: %.0f MiB/s\n' "$ours_median"
printf 'nginx.range_1mib_throughput: %.0f MiB/s\n' "$theirs_median"
awk -v a="$ours_median" -v b="$theirs_median" \
  'BEGIN { printf "studio_server.range_throughput_ratio_vs_nginx: %.2f x\n", a / b }'

exec 3>&-
kill "$nginx_pid" 2>/dev/null || true

"$bench_bin" export "$((export_mib * 1024 * 1024))" "$work/sessions/bench-export"
"$bench_bin" connections "$crowd" "$work/sessions/bench-crowd"
"$bench_bin" events 8 200
"$bench_bin" events 200 200
