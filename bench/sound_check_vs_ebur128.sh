#!/usr/bin/env bash
# The audio self-check of a 12-level game (15 music tracks, two states, the ambience, the effects and their takes)
# against ffmpeg measuring the same files with its EBU R128 filter (`ffmpeg -af ebur128 -f null -`, one run per
# file): reading, measuring and judging every file should cost no more than ffmpeg's loudness pass alone. Best of
# 3 runs each; the process start of qov-server is measured and shown apart.
#
#   bench/sound_check_vs_ebur128.sh [build dir]   (default: build)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/best_ms.sh"
build=${1:-$here/../build}
server="$build/bin/qov-server"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export QOV_HOME="$tmp/home" QOV_LOG_LEVEL=warning
mkdir -p "$QOV_HOME" "$tmp/game/godot"
g="$tmp/game/godot"

levels=$(python3 -c 'import json; print(json.dumps({"levels": [{"n": i + 1, "mechanics": ["chase"] if i == 5 else []} for i in range(12)]}))')
"$server" call core.gamedev.sound_canon plan "{\"canon\": {\"tone\": \"cozy\"}, \"levels\": $levels}" >"$tmp/plan.json"
"$server" call core.gamedev.sound_canon render "[\"$g\", $(cat "$tmp/plan.json")]" >"$tmp/tables.json"
cp "$tmp/tables.json" "$g/audio.json"
python3 - "$g" >"$tmp/files.txt" <<'PY'
import json, sys
g = sys.argv[1]
t = json.load(open(g + "/audio.json"))
for table in ("music", "states", "ambience", "sfx"):
    for v in t[table].values():
        for p in (v if isinstance(v, list) else [v]):
            print(g + "/" + p.replace("res://", ""))
PY
files=$(wc -l <"$tmp/files.txt")

check() { "$server" call core.gamedev.sound_canon check "[\"$g\"]"; }
check | python3 -c 'import json, sys; r = json.load(sys.stdin); print("check:", r["summary"][:100])'
check_ms=$(best_ms 3 check)
start_ms=$(best_ms 3 "$server" call core.gamedev.audio_synth SR '[]')
ebur128() {
  while read -r f; do ffmpeg -nostdin -hide_banner -nostats -i "$f" -af ebur128 -f null - 2>/dev/null; done <"$tmp/files.txt"
}
ffmpeg_ms=$(best_ms 3 ebur128)
echo "check (qov-server call) of $files files: ${check_ms} ms, of which ${start_ms} ms start the server process"
echo "ffmpeg -af ebur128 on the same files: ${ffmpeg_ms} ms"
python3 -c "import sys; c, s, f = map(int, sys.argv[1:]); print('ratio: %.2fx (goal: no slower, at most 1.0x)' % (max(c - s, 0) / max(f, 1)))" \
  "$check_ms" "$start_ms" "$ffmpeg_ms"
