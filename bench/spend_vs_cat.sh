#!/usr/bin/env bash
# Times the spending watcher's total over a run log of 10,000 run folders, 3,000 of them this month, beside `cat`
# of the same month's meta.json files (goal: within twice cat's time), with hyperfine.
#
#   bench/spend_vs_cat.sh [bench build dir]   (default: build-bench, configured with -DQOV_BENCHMARKS=ON)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-$here/../build-bench}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
python3 - "$tmp/runs" <<'PY'
import datetime, json, os, random, sys
root = sys.argv[1]
rnd = random.Random(3)
today = datetime.date.today()
this_month = today.replace(day=1)
last = this_month - datetime.timedelta(days=1)
for i in range(10000):
    if i < 3000:
        day = this_month + datetime.timedelta(days=i % today.day)
    else:
        day = last - datetime.timedelta(days=i % 300)
    d = os.path.join(root, f"{day:%Y%m%d}-{i:06d}-{rnd.getrandbits(32):08x}")
    os.makedirs(d)
    meta = {"run_id": os.path.basename(d), "status": "done", "provider": "claude", "model": "claude-sonnet-5",
            "cost_usd": None if i % 7 == 0 else round(rnd.random(), 4), "prompt_chars": rnd.randint(10, 4000)}
    with open(os.path.join(d, "meta.json"), "w") as f:
        json.dump(meta, f)
PY
month=$(date +%Y%m)
hyperfine --warmup 3 --runs 20 -N \
  "$build/bin/qov_spend_bench $tmp/runs" \
  "sh -c 'cat $tmp/runs/$month*/meta.json > /dev/null'"
