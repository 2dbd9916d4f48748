#!/usr/bin/env bash
# Times core.assistant.deliver `_run` keeping the last 4000 characters of a child that prints 1 GiB against the
# shell sending the same 1 GiB to /dev/null (`yes | head -c 1G`) and against the shell keeping its last 4000 bytes
# (`| tail -c 4000`, the same bytes through the same one more pipe), best of 3 runs each, with the peak memory
# (maximum resident set) of each side; `_run` is also run on 100 MiB to show that its memory does not grow with the
# output.
#
#   bench/deliver_run_vs_yes.sh [build dir]   (default: build)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-$here/../build}
server="$build/bin/qov-server"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export QOV_HOME="$tmp/home" QOV_LOG_LEVEL=warning
mkdir -p "$QOV_HOME"

measure() {  # label, then the command; prints the best wall-clock time of 3 runs and the peak memory
  python3 - "$@" <<'PY'
import resource, subprocess, sys, time
label, cmd = sys.argv[1], sys.argv[2:]
best = None
for _ in range(3):
    start = time.monotonic()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    took = time.monotonic() - start
    best = took if best is None else min(best, took)
peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss // 1024
print(f"{label:<40} {best * 1000:8.0f} ms   peak {peak:5d} MiB")
PY
}

measure "yes | head -c 1G > /dev/null" sh -c 'yes | head -c 1G > /dev/null'
measure "yes | head -c 1G | tail -c 4000" sh -c 'yes | head -c 1G | tail -c 4000'
measure "_run, 100 MiB" "$server" call core.assistant.deliver _run "[[\"sh\", \"-c\", \"yes | head -c 100M\"], \"$tmp\"]"
measure "_run, 1 GiB" "$server" call core.assistant.deliver _run "[[\"sh\", \"-c\", \"yes | head -c 1G\"], \"$tmp\"]"
