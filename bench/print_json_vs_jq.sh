#!/usr/bin/env bash
# printJSON of a 10 MB server answer against `jq -S .` on the same file. `qov projects taxonomy` fetches the answer
# from a plain file server on 127.0.0.1 and prints it (decode, keys sorted, two-space indentation); jq is timed on
# the file alone (no fetch) and behind curl (the same fetch). Both outputs are checked to hold the same value first.
#
#   bench/print_json_vs_jq.sh [build dir]   (default: build)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
tmp=$(mktemp -d)
mkdir -p "$tmp/www/projects"
answer=$tmp/www/projects/taxonomy

# About 10 MB: a list of project records with unsorted keys, nested objects, floats, unicode and escapes.
python3 - "$answer" <<'PY'
import json, random, sys
random.seed(7)
items, size = [], 0
while size < 10_000_000:
    i = len(items)
    item = {"zeta": i, "name": f"Projet n°{i} — “çağrı” <{i}>", "alpha": random.random() * 1e6,
            "profile": {"platforms": ["ios", "web"][: i % 3], "kind": "app", "capabilities": {"b": None, "a": True}},
            "tags": [f"t{j}" for j in range(i % 7)], "Mid": "line\nbreak\ttab", "score": i / 7}
    items.append(item)
    size += len(json.dumps(item))
json.dump({"projects": items, "count": len(items)}, open(sys.argv[1], "w"), ensure_ascii=False)
PY
echo "answer: $(wc -c <"$answer") bytes"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$tmp/www" >/dev/null 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$tmp"' EXIT
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$port/projects/taxonomy" -o /dev/null && break; sleep 0.1; done

export QOV_HOME=$tmp/home QOV_NO_CLIENT_KEY=1 QOV_NO_UPDATE_CHECK=1
qov="$build/bin/qov --no-server --host 127.0.0.1 --port $port projects taxonomy"
$qov >"$tmp/qov.json"
jq -S . "$answer" >"$tmp/jq.json"
python3 - "$tmp/qov.json" "$tmp/jq.json" <<'PY'
import json, sys
a, b = (json.load(open(p)) for p in sys.argv[1:3])
assert a == b, "the two outputs hold different values"
print("same value printed by both")
PY

hyperfine --warmup 2 --runs 10 \
  -n "qov projects taxonomy (fetch + printJSON)" "$qov" \
  -n "jq -S . (file)" "jq -S . $answer" \
  -n "curl | jq -S . (fetch + jq)" "curl -s http://127.0.0.1:$port/projects/taxonomy | jq -S ."
