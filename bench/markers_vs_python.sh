#!/usr/bin/env bash
# Times the agent-reply marker reader (qov_markers_bench) against a plain regular-expression scan for the marker
# openings in python3 over the same 1 MB replies: an ordinary reply of prose, files and edits, and the hostile ones
# that made the earlier reader quadratic (unclosed blocks and quotes, markers packed on one line, deep JSON).
#
#   bench/markers_vs_python.sh [build dir configured with -DQOV_BENCHMARKS=ON]   (default: build)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-$here/../build}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

python3 - "$tmp" <<'PY'
import sys, os
out = sys.argv[1]
N = 1 << 20
def rep(unit, head=""):
    s = head
    while len(s) < N:
        s += unit
    return s
cases = {
    "ordinary": rep("Some words about the page.\n[CREATE_FILE: css/site.css]\nbody { color: #333; }\n"
                    "h1 { font-size: 2rem; }\n[/CREATE_FILE]\n[EDIT_FILE: index.html | <h1>Old</h1> | <h1>New</h1>]\n"
                    "[SHELL: ls -la]\n[TOOL:get_status project_id=\"7\" body='{\"a\": [1, 2]}']\n"),
    "unclosed_create": rep("[CREATE_FILE: a.txt]\nxx\n"),
    "unclosed_edit": rep("[EDIT_FILE: a.txt]\n"),
    "unclosed_tool_quote": rep("[TOOL:t k=\"x\\\" ", "[TOOL:t k=\""),
    "unclosed_tool_json": rep("x' ", "[TOOL:t k='"),
    "one_line_tools": rep("[TOOL:t "),
    "one_line_shells": rep("[SHELL: x "),
    "deep_json": "[TOOL:t k='" + "[" * N + "']",
}
for name, text in cases.items():
    with open(os.path.join(out, name + ".txt"), "w") as f:
        f.write(text)
PY

printf '%-22s %12s %12s %8s\n' reply "python3 re" qov ratio
for f in "$tmp"/*.txt; do
  name=$(basename "$f" .txt)
  py=$(python3 - "$f" <<'PY'
import re, sys, time
text = open(sys.argv[1]).read()
pat = re.compile(r"\[(?:CREATE_FILE|EDIT_FILE|SHELL|SEARCH|TOOL):")
best = 1e9
for _ in range(5):
    t0 = time.perf_counter()
    n = sum(1 for _ in pat.finditer(text))
    best = min(best, (time.perf_counter() - t0) * 1000)
print(f"{best:.2f}")
PY
)
  qov=$("$build/bin/qov_markers_bench" "$f" | awk -F'\t' '{print $4}' | awk '{print $1}')
  ratio=$(python3 -c "print(f'{$qov / max($py, 0.01):.2f}')")
  printf '%-22s %9s ms %9s ms %7sx\n' "$name" "$py" "$qov" "$ratio"
done
