#!/usr/bin/env bash
# `qov server start` with a Python version manager's shims on PATH, against the host's own start: the time from
# `qov-server serve` to its first healthy /health answer. The server is set up as users have it (`qov server setup`
# from the build's server folder: a copy in Qov's home with its Python environment, made with the Python found).
#
# The shims play a pyenv install with only Python 3.11 (the system's) installed: python3.14 ... python3.12 fail
# after the version manager's work ("command not found", exit 127), python3.11, python3 and python run the real
# interpreter after it. The version manager's work is about 60 short processes per shim, as pyenv's bash scripts
# start (pyenv exec, version-name, version-file, which, hooks).
#
# Runs are paired and interleaved (one of each side in turn), the medians of N pairs are printed with their ratio,
# and the CPU seconds `qov server start` used itself and in the processes it waited for (the probes; the server
# runs on). The first start after the remembered Python is dropped is timed apart.
#
#   bench/server_start_shims.sh [build dir] [pairs]   (default: build, 9)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
pairs=${2:-9}
qov="$build/bin/qov"
server="$build/bin/qov-server"
tmp=$(mktemp -d)
export QOV_HOME="$tmp/home" QOV_LOG_LEVEL=warning
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
export QOV_PORT=$port
host_pid=""
cleanup() {
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null || true
  PATH="$shims:/usr/bin:/bin" "$qov" server stop >/dev/null 2>&1 || true
  [ -n "${KEEP:-}" ] && cat "$tmp/host.log"; rm -rf "$tmp"
}
trap cleanup EXIT
mkdir -p "$QOV_HOME"

shims="$tmp/pyenv/shims"
mkdir -p "$shims"
cat >"$tmp/pyenv/exec" <<'EOF'
#!/bin/bash
# The version manager's work before it runs (or fails to find) the interpreter.
name=$1; shift
for i in $(seq 60); do v=$(/bin/true "$i"); done
case "$name" in
  python3.1[0-9]|python3.[2-9]*) [ "$name" = python3.11 ] || { echo "pyenv: $name: command not found" >&2; exit 127; } ;;
esac
exec /usr/bin/python3.11 "$@"
EOF
chmod +x "$tmp/pyenv/exec"
for name in python3.14 python3.13 python3.12 python3.11 python3.10 python3 python; do
  printf '#!/bin/bash\nexec %s %s "$@"\n' "$tmp/pyenv/exec" "$name" >"$shims/$name"
  chmod +x "$shims/$name"
done
export PATH="$shims:/usr/bin:/bin"
export QOV_SERVER_BIN="$server"  # the copied server folder runs this build's host
"$qov" server setup --from "$build/share/qov/server" >/dev/null

now() { date +%s%N; }
# Milliseconds from `qov-server serve` to its first healthy answer.
host_start() {
  local s; s=$(now)
  "$server" serve >>"$tmp/host.log" 2>&1 &
  host_pid=$!
  until curl -sf -o /dev/null "http://127.0.0.1:$port/health"; do sleep 0.005; done
  echo $(( ($(now) - s) / 1000000 ))
  kill "$host_pid"; wait "$host_pid" 2>/dev/null || true; host_pid=""
}
# Milliseconds of `qov server start` (it returns once the server is healthy), and its CPU seconds.
qov_start() {
  local s; s=$(now)
  /usr/bin/time -f '%U %S' -o "$tmp/cpu" "$qov" server start >/dev/null
  local ms=$(( ($(now) - s) / 1000000 ))
  echo "$ms $(awk '{ printf "%.2f", $1 + $2 }' "$tmp/cpu")"
  "$qov" server stop >"$tmp/stop.log" 2>&1 || cat "$tmp/stop.log" >&2
}
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

rm -f "$QOV_HOME/server/python.json"
qov_start >"$tmp/first"
read -r first first_cpu <"$tmp/first"
echo "first start (the Python searched for): ${first} ms, ${first_cpu} CPU-s"

: >"$tmp/host"; : >"$tmp/qov"; : >"$tmp/qcpu"
for _ in $(seq "$pairs"); do
  host_start >>"$tmp/host"
  qov_start >"$tmp/one"
  read -r ms cpu <"$tmp/one"
  echo "$ms" >>"$tmp/qov"; echo "$cpu" >>"$tmp/qcpu"
done
h=$(median <"$tmp/host"); q=$(median <"$tmp/qov"); c=$(sort -n "$tmp/qcpu" | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
echo "later starts, medians of $pairs pairs: qov server start ${q} ms (${c} CPU-s) | qov-server serve healthy ${h} ms" \
  "-> $(python3 -c "print(f'{$q / $h:.2f}x')")"
