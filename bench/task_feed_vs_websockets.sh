#!/usr/bin/env bash
# `qov task` following a project feed against a python3-websockets client doing the same, on a peer feed server
# (python3-websockets) that answers the task with a flood of 10,000 agent events and then task_complete. Best of 5
# runs each; the goal is qov within 1.5 times the python client. Then the command's CPU while the feed is silent
# for 5 seconds, read from /proc/<pid>/stat (utime + stime, in clock ticks): a wait that polls shows here.
#
#   bench/task_feed_vs_websockets.sh [build dir]   (default: build)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-$here/../build}
qov="$build/bin/qov"
py=/usr/bin/python3   # Debian's, where python3-websockets is installed
tmp=$(mktemp -d)
server_pid=
cleanup() {
  if [[ -n $server_pid ]]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
export QOV_HOME="$tmp/home" QOV_NO_CLIENT_KEY=1 QOV_NO_UPDATE_CHECK=1
mkdir -p "$QOV_HOME"

cat >"$tmp/feed_server.py" <<'PY'
import asyncio, json, sys
import websockets

EVENTS = int(sys.argv[2])

async def feed(ws, path=None):
    try:
        await answer(ws)
    except websockets.ConnectionClosed:
        pass  # qov task leaves without a closing handshake

async def answer(ws):
    async for text in ws:
        task = json.loads(text).get("task", "")
        if task == "idle":
            await asyncio.sleep(5)
        else:
            for i in range(EVENTS):
                await ws.send(json.dumps({"type": "agent_speaking", "agent_name": "Ada",
                                          "message": f"line {i} of the reply"}))
        await ws.send(json.dumps({"type": "task_complete", "message": "done"}))

async def main():
    async with websockets.serve(feed, "127.0.0.1", 0, max_size=None) as server:
        port = server.sockets[0].getsockname()[1]
        print(port, flush=True)
        await asyncio.Future()

asyncio.run(main())
PY

cat >"$tmp/feed_client.py" <<'PY'
import asyncio, json, sys
import websockets

async def main():
    async with websockets.connect(sys.argv[1], max_size=None) as ws:
        await ws.send(json.dumps({"type": "run_task", "task": "flood", "direct": True}))
        async for text in ws:
            event = json.loads(text)
            if event.get("type") == "agent_speaking":
                sys.stdout.write(f"  ● {event['agent_name']}: {event['message']}\n")
            if event.get("type") == "task_complete":
                return

asyncio.run(main())
PY

"$py" "$tmp/feed_server.py" 0 10000 >"$tmp/port" &
server_pid=$!
for _ in $(seq 100); do [[ -s $tmp/port ]] && break; sleep 0.1; done
port=$(head -1 "$tmp/port")

best() {  # best wall time of 5 runs of "$@", in seconds
  local b=
  for _ in 1 2 3 4 5; do
    local t0 t1
    t0=$(date +%s.%N)
    "$@" >/dev/null
    t1=$(date +%s.%N)
    b=$(echo "$t1 - $t0" | bc -l | awk -v b="$b" '{ if (b == "" || $1 < b) print $1; else print b }')
  done
  echo "$b"
}

q=$(best "$qov" --no-server --host 127.0.0.1 --port "$port" task --project 1 flood)
p=$(best "$py" "$tmp/feed_client.py" "ws://127.0.0.1:$port/ws/1")
ratio=$(echo "$q / $p" | bc -l)
printf 'flood of 10,000 events: qov task %.3f s, python3-websockets %.3f s, ratio %.2f (goal <= 1.5)\n' "$q" "$p" "$ratio"

# Idle: the feed says nothing for 5 seconds; the command's CPU over that time.
"$qov" --no-server --host 127.0.0.1 --port "$port" task --project 1 idle >/dev/null &
pid=$!
sleep 1
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
before=$(ticks "$pid")
sleep 3
after=$(ticks "$pid")
wait "$pid"
hz=$(getconf CLK_TCK)
printf 'idle for 3 s: %d clock ticks of CPU (%.2f%% of one core; goal: near zero)\n' "$((after - before))" \
  "$(echo "($after - $before) * 100 / ($hz * 3)" | bc -l)"
