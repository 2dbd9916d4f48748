#!/usr/bin/env bash
# A build's progress write (`_set` of core.assistant.sketch.game: the sketch read and parsed, the record merged, the
# whole sketch written in Python's default JSON form to sketch.json.tmp and renamed) on a worst-case sketch, 12
# rooms of 48 by 28 cells each opened from a game room with its atlas, marks and a 120,000-entry tile map, against
# python3 doing the same with json.load, json.dumps and os.replace. 5 writes in one process on each side; the
# writes should be no slower than python3's.
#
#   bench/sketch_set_vs_python.sh [build dir]   (default: build)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export QOV_HOME=$tmp/home
folder=$QOV_HOME/data/sketches/big
mkdir -p "$folder"

python3 - "$folder/sketch.json" "$tmp" <<'PY'
import json, random, sys
random.seed(11)
tiles = "#.~oTRL@EBD"
rooms = []
for r in range(12):
    rows = ["".join(random.choice(tiles) for _ in range(48)) for _ in range(28)]
    tilemap = {f"{i % 300},{i // 300}": [random.randrange(64), random.randrange(64)] for i in range(120_000)}
    marks = [{"name": f"mark {m} — çağrı", "kind": "prop", "path": f"res://props/p{m}.tscn", "x": m * 1.5, "y": m,
              "w": 2, "h": 1, "fixed": m % 2 == 0, "id": f"m{m}"} for m in range(400)]
    rooms.append({"id": f"room_{r + 1}", "name": f"Room {r + 1}", "tiles": rows, "grid": [48, 28],
                  "links": {"E": {"room": f"room_{r + 2}", "side": "W"}},
                  "source": {"project": "Dungeon", "scene": f"res://rooms/r{r}.tscn", "cell": 16, "layer": "Ground",
                             "atlas": {"region": 16, "tiles": [[t % 64, t // 64] for t in range(4096)], "texture": 1},
                             "offset": [0, 0], "applied": []},
                  "marks": marks, "tilemap": tilemap})
s = {"name": "Big", "genre": "topdown", "world": "A ruined keep", "rooms": rooms,
     "game": {"state": "running", "step": "Starting"}}
with open(sys.argv[1], "w") as f:
    f.write(json.dumps(s))
with open(sys.argv[2] + "/calls.jsonl", "w") as f:
    for i in range(5):
        f.write(json.dumps({"module": "core.assistant.sketch.game", "function": "_set",
                            "args": {"sid": "big", "step": f"Step {i}", "n": i}}) + "\n")
PY
echo "sketch: $(wc -c <"$folder/sketch.json") bytes"

cat >"$tmp/set.py" <<'PY'
import datetime, json, os, sys
folder = sys.argv[1]
for i in range(5):
    with open(os.path.join(folder, "sketch.json")) as f:
        s = json.load(f)
    g = dict(s.get("game") or {})
    g.update({"step": f"Step {i}", "n": i})
    g["at"] = datetime.datetime.now().isoformat(timespec="seconds")
    s["game"] = g
    with open(os.path.join(folder, "sketch.json.tmp"), "w") as f:
        f.write(json.dumps(s))
    os.replace(os.path.join(folder, "sketch.json.tmp"), os.path.join(folder, "sketch.json"))
PY

server="$build/bin/qov-server call --batch"
$server <"$tmp/calls.jsonl" >"$tmp/out.jsonl"
[ "$(grep -c "^null$" "$tmp/out.jsonl")" = 5 ] || { head -c 300 "$tmp/out.jsonl"; exit 1; }
python3 - "$folder/sketch.json" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))
assert s["game"]["step"] == "Step 4" and s["game"]["n"] == 4 and len(s["rooms"]) == 12
print("5 writes kept the sketch whole")
PY

hyperfine --warmup 1 --runs 3 \
  -n "qov-server call _set x5" "$server <$tmp/calls.jsonl >/dev/null" \
  -n "python3 json + os.replace x5" "python3 $tmp/set.py $folder"
