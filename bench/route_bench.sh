#!/usr/bin/env bash
# The router against a plain Python version of the same rules (bench/route_reference.py): both route the same
# 2 KB prompts against the same 1,000 entity rows of three aliases (the entity, then the module scores). Python
# routes the first 20 prompts (it needs about half a second for each), and the first 200 without rows (the scores
# alone, as BM_ScoreOnly); the C++ side all 10,000, through Google Benchmark.
#
#   bench/route_bench.sh [build dir configured with -DQOV_BENCHMARKS=ON]   (default: build-bench)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-$here/../build-bench}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

"$build/bin/qov_route_bench" --write-input "$tmp/input.json"
python3 - "$tmp/input.json" "$tmp" <<'PY'
import json, sys
data = json.load(open(sys.argv[1]))
data["limit"] = 20
json.dump(data, open(sys.argv[2] + "/with_rows.json", "w"))
data["limit"], data["entities"] = 200, []
json.dump(data, open(sys.argv[2] + "/no_rows.json", "w"))
PY
for input in with_rows no_rows; do
  py=$(python3 "$here/route_reference.py" <"$tmp/$input.json")
  python3 -c 'import json,sys; d=json.loads(sys.argv[2]); print("python3, %s: %.1f us per prompt" % (sys.argv[1], d["seconds"] / d["prompts"] * 1e6))' "$input" "$py"
done
"$build/bin/qov_route_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
