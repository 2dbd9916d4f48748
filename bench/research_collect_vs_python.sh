#!/usr/bin/env bash
# `collect` of the research module over 1,000 researches of 20 kept runs with 30 findings each (every record read
# and parsed, none with a run to close) against a python3 loop that json.loads the same item.json files.
#
#   bench/research_collect_vs_python.sh [build dir]   (default: build)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp/user QOV_HOME=$tmp/home
root="$HOME/Qov Projects/research"

python3 - "$root" <<'PY'
import json, os, random, sys
random.seed(3)
root = sys.argv[1]
for n in range(1000):
    rid = "%010x" % (0x1000000000 + n)
    runs = []
    for r in range(20):
        findings = [{"title": f"Finding {r}-{f} — “çağrı”", "source": "example.com", "date": "2026-03-01",
                     "snippet": "A sentence about what the page says, long enough to be a real snippet of text.",
                     "why": "Why it matters to the user.", "url": f"https://example.com/{n}/{r}/{f}"}
                    for f in range(30)]
        runs.append({"at": "2026-03-01T14:05:09", "run_id": f"20260301-140509-{n:04x}{r:04x}",
                     "summary": "A summary of the run. " * 20, "findings": findings,
                     "follow_ups": ["What next?"] * 8, "new": [x["url"] for x in findings[:5]],
                     "cost_usd": 0.12, "reason": "schedule"})
    item = {"id": rid, "topic": f"Topic {n}", "question": "", "created": "2026-03-01T14:05:09", "runs": runs,
            "schedule_id": None, "running": None}
    os.makedirs(os.path.join(root, rid))
    with open(os.path.join(root, rid, "item.json"), "w") as f:
        f.write(json.dumps(item, indent=1, ensure_ascii=False))
PY
echo "records: $(du -sh "$root" | cut -f1) in 1,000 folders"

qov="$build/bin/qov-server call core.assistant.research collect [null]"
[ "$($qov)" = "[]" ] || { echo "collect closed something"; exit 1; }
cat >"$tmp/load.py" <<PY
import json, os
root = "$root"
for name in os.listdir(root):
    try:
        with open(os.path.join(root, name, "item.json")) as f:
            item = json.load(f)
    except (OSError, ValueError):
        continue
    if item.get("running"):
        pass
PY
hyperfine --warmup 1 --runs 5 -n "qov-server call ... collect" "$qov" -n "python3 json.load loop" "python3 $tmp/load.py"
