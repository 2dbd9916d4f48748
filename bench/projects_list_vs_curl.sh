#!/usr/bin/env bash
# `qov projects list` against curl on the same route of the same server: a qov-server in a temporary home with
# 200 projects, both timed by hyperfine (whole processes, no shell). The goal: qov takes at most twice curl's time.
#
#   bench/projects_list_vs_curl.sh [build dir]   (default: build)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
home=$(mktemp -d)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
QOV_HOME=$home QOV_PORT=$port "$build/bin/qov-server" serve >"$home/serve.log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$home"' EXIT
for _ in $(seq 100); do
  curl -sf "http://127.0.0.1:$port/health" >/dev/null && break
  sleep 0.1
done

qov=("$build/bin/qov" --no-server --host 127.0.0.1 --port "$port")
export QOV_HOME=$home QOV_NO_UPDATE_CHECK=1
"${qov[@]}" projects create "First project" -t web -f react -l /work/first >/dev/null  # registers qov's client key
key=$(cat "$home/keys/cli_client_key")
for i in $(seq 2 200); do
  curl -sf -H "x-qov-client: $key" -H 'content-type: application/json' \
    -d "{\"name\": \"Project $i\", \"project_type\": \"ios\", \"location\": \"/work/p$i\"}" \
    "http://127.0.0.1:$port/projects" >/dev/null
done
echo "qov prints $("${qov[@]}" projects list | wc -l) lines"

hyperfine -N --warmup 5 --runs 50 \
  -n "qov projects list" "${qov[*]} projects list" \
  -n "curl /projects" "curl -s -H x-qov-client:$key http://127.0.0.1:$port/projects"
