#!/usr/bin/env bash
# Cleaning a large drawn game (`clean_rooms` of core.assistant.sketch.game through `qov-server call --batch`) against
# `jq -c .` on the same file: 12 rooms of 48 by 28 cells, each opened from a game room with 4096 atlas tiles, 400
# marks and a 120,000-entry tile map. The file is the call's one line ({"module", "function", "args"}), so both
# programs read, parse and print the same bytes. The cleaning should stay within 3 times jq's time.
#
#   bench/sketch_clean_vs_jq.sh [build dir]   (default: build)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
line=$tmp/sketch.json

python3 - "$line" <<'PY'
import json, random, sys
random.seed(11)
tiles = "#.~oTRL@EBD"
rooms = []
for r in range(12):
    rows = ["".join(random.choice(tiles) for _ in range(48)) for _ in range(28)]
    tilemap = {f"{i % 300},{i // 300}": [random.randrange(64), random.randrange(64)] for i in range(120_000)}
    marks = [{"name": f"mark {m}", "kind": "prop", "path": f"res://props/p{m}.tscn", "x": m * 1.5, "y": m,
              "w": 2, "h": 1, "fixed": m % 2 == 0, "id": f"m{m}"} for m in range(400)]
    rooms.append({"id": f"room_{r + 1}", "name": f"Room {r + 1}", "tiles": rows, "grid": [48, 28],
                  "links": {"E": {"room": f"room_{r + 2}", "side": "W"}},
                  "source": {"project": "Dungeon", "scene": f"res://rooms/r{r}.tscn", "cell": 16, "layer": "Ground",
                             "atlas": {"region": 16, "tiles": [[t % 64, t // 64] for t in range(4096)], "texture": 1},
                             "offset": [0, 0], "applied": []},
                  "marks": marks, "tilemap": tilemap,
                  "objects": {f"{x},{y}": {"say": "hi", "hp": 3} for x in range(0, 48, 5) for y in range(0, 28, 5)}})
call = {"module": "core.assistant.sketch.game", "function": "clean_rooms", "args": {"rooms": rooms, "genre": "topdown"}}
with open(sys.argv[1], "w") as f:
    f.write(json.dumps(call, separators=(",", ":")) + "\n")
PY
echo "sketch: $(wc -c <"$line") bytes"

export QOV_HOME=$tmp/home
server="$build/bin/qov-server call --batch"
$server <"$line" >"$tmp/clean.json"
python3 - "$tmp/clean.json" <<'PY'
import json, sys
rooms = json.load(open(sys.argv[1]))
assert isinstance(rooms, list) and len(rooms) == 12, str(rooms)[:300]
assert len(rooms[0]["tilemap"]) == 120_000 and len(rooms[0]["marks"]) == 400
assert len(rooms[0]["source"]["atlas"]["tiles"]) == 4096 and rooms[0]["grid"] == [48, 28]
print("12 rooms cleaned, tile maps, marks and atlases kept whole")
PY

hyperfine --warmup 1 --runs 5 \
  -n "qov-server call clean_rooms" "$server <$line >/dev/null" \
  -n "jq -c ." "jq -c . $line >/dev/null"
