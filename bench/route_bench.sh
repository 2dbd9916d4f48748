#!/usr/bin/env bash
# The router against a plain Python version of the same rules (bench/route_reference.py): both route the same
# 2 KB prompts against the same 1,000 entity rows of three aliases (the entity, then the module scores). Python
# routes the first 20 prompts (it needs about half a second for each); the C++ side all 10,000, through Google Benchmark.
#
#   bench/route_bench.sh [build dir configured with -DQOV_BENCHMARKS=ON]   (default: build-bench)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-$here/../build-bench}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

"$build/bin/qov_route_bench" --write-input "$tmp/input.json"
python3 - "$tmp/input.json" <<'PY' >"$tmp/limited.json"
import json, sys
data = json.load(open(sys.argv[1]))
data["limit"] = 20
json.dump(data, sys.stdout)
PY
py=$(python3 "$here/route_reference.py" <"$tmp/limited.json")
echo "python3: $py"
python3 -c 'import json,sys; d=json.loads(sys.argv[1]); print("python3: %.1f us per prompt" % (d["seconds"] / d["prompts"] * 1e6))' "$py"
"$build/bin/qov_route_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
