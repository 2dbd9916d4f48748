#!/usr/bin/env bash
# The dashboard (`qov tui`) in a tmux pane showing a flood of 10,000 feed events, against `cat` of the same 10,000
# lines into the same pane. A peer server (python3-websockets) answers /health, /projects and the project's agents
# over plain HTTP and, on the feed, answers a task with the flood and then task_complete, written at once as frames
# encoded before the task comes (as cat's lines are in a file before it runs), so that the time measured is the
# dashboard's rather than the peer's. Each side is timed from the keys being sent until its last line is on the
# screen (capture-pane polled every 10 ms); best of 3 runs each. Goal: the dashboard within twice what cat takes.
#
#   bench/dashboard_feed_vs_cat.sh [build dir]   (default: build)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-$here/../build}
qov="$build/bin/qov"
py=/usr/bin/python3   # Debian's, where python3-websockets is installed
tmp=$(mktemp -d)
sock="qov-bench-$$"
server_pid=
cleanup() {
  tmux -L "$sock" -f /dev/null kill-server 2>/dev/null || true
  if [[ -n $server_pid ]]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
mkdir -p "$tmp/home"

cat >"$tmp/peer.py" <<'PY'
import asyncio, http, json, struct, sys
import websockets

EVENTS = int(sys.argv[1])
ANSWERS = {"/health": {"status": "ok"}, "/projects": [{"id": 1, "name": "Bench"}], "/projects/1/agents": []}

def frame(text):
    data = text.encode()
    n = len(data)
    head = bytes([0x81, n]) if n < 126 else bytes([0x81, 126]) + struct.pack("!H", n)
    return head + data

# The whole answer to a task, as server frames (unmasked text frames), built before any task comes.
FLOOD = b"".join(frame(json.dumps({"type": "agent_activity", "message": f"line {i} of the flood"}))
                 for i in range(EVENTS)) + frame(json.dumps({"type": "task_complete", "message": "flood done"}))

async def plain(path, headers):
    if path in ANSWERS:
        body = json.dumps(ANSWERS[path]).encode()
        return http.HTTPStatus.OK, [("Content-Type", "application/json"), ("Content-Length", str(len(body)))], body
    return None  # the feed

async def feed(ws, path=None):
    try:
        async for text in ws:
            ws.transport.write(FLOOD)
    except websockets.ConnectionClosed:
        pass

async def main():
    async with websockets.serve(feed, "127.0.0.1", 0, process_request=plain, max_size=None) as server:
        print(server.sockets[0].getsockname()[1], flush=True)
        await asyncio.Future()

asyncio.run(main())
PY

"$py" "$tmp/peer.py" 10000 >"$tmp/port" &
server_pid=$!
for _ in $(seq 100); do [[ -s $tmp/port ]] && break; sleep 0.1; done
port=$(head -1 "$tmp/port")
for i in $(seq 0 9999); do echo "  [12:00] line $i of the flood"; done >"$tmp/lines.txt"
echo "  [12:00] OK Task complete: flood done" >>"$tmp/lines.txt"

t() { tmux -L "$sock" -f /dev/null "$@"; }
t -u new-session -d -s b -x 200 -y 60 -- env -i PATH="$PATH" TERM=tmux-256color LANG=C.UTF-8 PS1='$ ' \
  HOME="$tmp/home" QOV_HOME="$tmp/home" QOV_NO_CLIENT_KEY=1 QOV_NO_UPDATE_CHECK=1 bash --norc --noprofile
wait_for() {  # seconds until the pane shows $1 (polled every 10 ms), counted from $2
  while ! t capture-pane -p -t b | grep -qF "$1"; do sleep 0.01; done
  echo "$(date +%s.%N) - $2" | bc -l
}
best() { sort -n | head -1; }

for run in 1 2 3; do
  t send-keys -t b "clear" Enter
  t send-keys -t b "$qov --no-server --host 127.0.0.1 --port $port tui" Enter
  while ! t capture-pane -p -t b | grep -qF ">> WebSocket connected"; do sleep 0.05; done
  start=$(date +%s.%N)
  t send-keys -t b "flood" Enter
  wait_for "OK Task complete: flood done" "$start"
  t send-keys -t b C-c
  sleep 0.5
done | best >"$tmp/dash"

for run in 1 2 3; do
  t send-keys -t b "clear" Enter
  sleep 0.3
  start=$(date +%s.%N)
  t send-keys -t b "cat $tmp/lines.txt" Enter
  wait_for "OK Task complete: flood done" "$start"
done | best >"$tmp/cat"

d=$(cat "$tmp/dash")
c=$(cat "$tmp/cat")
printf '10,000 feed events on screen: qov tui %.3f s, cat %.3f s, ratio %.2f (goal <= 2)\n' "$d" "$c" \
  "$(echo "$d / $c" | bc -l)"
