#!/usr/bin/env bash
# Times one read-change-write of the schedule store (qov_timed_agents_bench: lock, read, parse, dump with indent 1
# and non-ASCII kept, write to the .tmp sibling, rename) against python3 doing the same with json.load and
# json.dumps(indent=1, ensure_ascii=False), over one store of 2,000 schedules, each with a full history of 20 runs.
#
#   bench/timed_agents_vs_python.sh [build dir configured with -DQOV_BENCHMARKS=ON]   (default: build)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-$here/../build}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

python3 - "$tmp/store.json" <<'PY'
import json, sys
schedules = []
for i in range(2000):
    history = [{"run_id": f"20261217-0{j:02d}000-{i:06x}", "at": "2026-12-17T08:00:00", "ended": "2026-12-17T08:04:31",
                "status": "ok" if j % 3 else "error",
                "summary": f"Çarşamba özeti {i}/{j}: three new reviews, one complaint about the login screen — "
                           "fix the button, answer the customer, watch the crash rate.",
                "attention": j % 5 == 0, "reason": "schedule", "cost_usd": 0.0123 * j,
                "alerts": [{"title": "Site down", "body": "https://example.com answered 503"}] if j % 7 == 0 else []}
               for j in range(20)]
    schedules.append({"id": f"{i:010x}", "name": f"Agent {i}", "task": "Read the newest App Store reviews of my apps.",
                      "when": {"kind": "daily", "time": "09:00", "days": ["mon", "thu"]}, "enabled": True,
                      "module": "store", "provider": "claude", "model": None, "budget_usd": 1.0, "max_minutes": 20,
                      "project": None, "notify": "when_needed", "created_at": "2026-12-01T10:00:00",
                      "history": history, "last": history[0], "next_run": "2026-12-18T09:00:00"})
doc = {"schedules": schedules, "on": True}
with open(sys.argv[1], "w", encoding="utf-8") as f:
    f.write(json.dumps(doc, indent=1, ensure_ascii=False))
PY

size=$(stat -c %s "$tmp/store.json")
py=$(python3 - "$tmp/store.json" <<'PY'
import fcntl, json, os, sys, time
store = sys.argv[1]
times = []
for _ in range(7):
    t0 = time.perf_counter()
    with open(store + ".lock", "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        with open(store, encoding="utf-8") as f:
            data = json.load(f)
        with open(store[:-5] + ".tmp", "w", encoding="utf-8") as f:
            f.write(json.dumps(data, indent=1, ensure_ascii=False))
        os.replace(store[:-5] + ".tmp", store)
    times.append((time.perf_counter() - t0) * 1000)
times.sort()
print(f"{times[0]:.2f}\t{times[len(times) // 2]:.2f}")
PY
)
qov=$("$build/bin/qov_timed_agents_bench" "$tmp/store.json" 7)
printf 'store: %s schedules, %s bytes\n' "$(cut -f1 <<<"$qov")" "$size"
printf '%-10s %10s %10s\n' "" best median
printf '%-10s %7s ms %7s ms\n' python3 "$(cut -f1 <<<"$py")" "$(cut -f2 <<<"$py")"
printf '%-10s %7s ms %7s ms\n' qov "$(cut -f2 <<<"$qov")" "$(cut -f3 <<<"$qov")"
