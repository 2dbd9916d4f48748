#!/usr/bin/env bash
# `_visible_text` of the phone sales agents on 400 KB of `<script` opening tags that never close, through
# `qov-server call --batch`, against python3's `re.sub` with the same three patterns. The first pattern's lazy
# `.*?</\1>` makes python3 scan to the end of the text from every opening tag (quadratic), so PY_KB sets a shorter
# text for it; the goal is 100 times faster at the same size.
#
#   bench/visible_text_vs_python.sh [build dir]   (KB=400 PY_KB=40 by default)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
kb=${KB:-400}
py_kb=${PY_KB:-40}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export QOV_HOME=$tmp/home

python3 - "$kb" "$tmp/call.jsonl" <<'PY'
import json, sys
kb, out = int(sys.argv[1]), sys.argv[2]
html = ("<script x>" * (kb * 1024 // 10 + 1))[: kb * 1024]
with open(out, "w") as f:
    f.write(json.dumps({"module": "core.assistant.phone_outreach", "function": "_visible_text", "args": [html]}) + "\n")
PY
# Only "<script x>" tags, each removed as a tag by the second pattern: no words are left.
[ "$("$build/bin/qov-server" call --batch <"$tmp/call.jsonl")" = '""' ] || { echo "unexpected answer"; exit 1; }
cat >"$tmp/visible.py" <<'PY'
import re, sys
kb = int(sys.argv[1])
html = ("<script x>" * (kb * 1024 // 10 + 1))[: kb * 1024]
A = re.compile(r"(?is)<(script|style|svg|noscript)\b.*?</\1>")
B = re.compile(r"(?s)<[^>]+>")
C = re.compile(r"\s+")
assert C.sub(" ", B.sub(" ", A.sub(" ", html))).strip() == ""
PY
hyperfine --warmup 1 --runs 3 -n "qov-server call _visible_text (${kb} KB)" "$build/bin/qov-server call --batch <$tmp/call.jsonl" \
  -n "python3 re.sub (${py_kb} KB)" "python3 $tmp/visible.py $py_kb"
