#!/usr/bin/env bash
# The codebase indexer's walk against `find` with the same pruning, on a project of 500 sources beside a
# node_modules folder of 200,000 files: the indexer must not descend into the folders it skips. Best of 5 runs
# each; the indexer runs through `qov-server call` and also counts the sources' lines. The start of the server
# process (a call that does no work) is measured too and shown apart.
#
#   bench/codebase_indexer_vs_find.sh [build dir]   (default: build)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-$here/../build}
server="$build/bin/qov-server"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export QOV_HOME="$tmp/home" QOV_LOG_LEVEL=warning
mkdir -p "$QOV_HOME"
proj="$tmp/proj"

python3 - "$proj" <<'PY'
import os, sys
root = sys.argv[1]
for i in range(500):
    d = os.path.join(root, "src", f"feature{i % 25}")
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, f"file{i}.ts"), "w") as f:
        f.write("export const value = %d;\n" % i * 20)
for i in range(200_000):
    d = os.path.join(root, "node_modules", f"pkg{i // 400}", "lib")
    if i % 400 == 0:
        os.makedirs(d, exist_ok=True)
    open(os.path.join(d, f"m{i % 400}.js"), "w").close()
PY

best() {  # best wall time in ms of 5 runs of "$@"
  local best=
  for _ in 1 2 3 4 5; do
    local s e
    s=$(date +%s%N)
    "$@" >/dev/null
    e=$(date +%s%N)
    local ms=$(( (e - s) / 1000000 ))
    if [[ -z $best || $ms -lt $best ]]; then best=$ms; fi
  done
  echo "$best"
}

prune=(-name node_modules -o -name build -o -name dist -o -name out -o -name target -o -name DerivedData -o -name Pods
       -o -name Carthage -o -name __pycache__ -o -name venv -o -name env -o -name coverage -o -name vendor
       -o -name xcuserdata -o -name '.*')
find_ms=$(best find "$proj" -mindepth 1 -type d \( "${prune[@]}" \) -prune -o -type f ! -name '.*' -print)
index_ms=$(best "$server" call core.tools.codebase_indexer index_codebase \
  "{\"project_path\": \"$proj\", \"max_files\": 100000}")
start_ms=$(best "$server" call core.tools.codebase_indexer language_of '["a.ts"]')
files=$("$server" call core.tools.codebase_indexer index_codebase "{\"project_path\": \"$proj\", \"max_files\": 100000}" |
  python3 -c 'import json,sys; print(json.load(sys.stdin)["total_files"])')
echo "find with pruning:   ${find_ms} ms"
echo "index_codebase:      ${index_ms} ms (${files} files, lines counted), of which ${start_ms} ms start the server process"
python3 -c "import sys; f, i, s = map(int, sys.argv[1:]); print('ratio, walk against walk: %.2fx; with the process start: %.2fx (goal: within 2x)' % (max(i - s, 0) / max(f, 1), i / max(f, 1)))" \
  "$find_ms" "$index_ms" "$start_ms"
