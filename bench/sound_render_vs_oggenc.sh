#!/usr/bin/env bash
# Rendering a game's free sound set (a 12-level plan: 15 music tracks, two states, an ambience, the effects) against
# oggenc encoding the same music as PCM at the same quality (-q 4): synthesis, loudness and the limiter should cost
# little beside the encoding itself. The two sides take turns, five rounds, so that both meet the same load on a shared
# machine; the best run of each counts. The process start of qov-server is measured and shown apart.
#
#   bench/sound_render_vs_oggenc.sh [build dir]   (default: build)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/best_ms.sh"
build=${1:-$here/../build}
server="$build/bin/qov-server"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export QOV_HOME="$tmp/home" QOV_LOG_LEVEL=warning
mkdir -p "$QOV_HOME" "$tmp/game/godot" "$tmp/pcm"

levels=$(python3 -c 'import json; print(json.dumps({"levels": [{"n": i + 1, "mechanics": ["chase"] if i == 5 else []} for i in range(12)]}))')
"$server" call core.gamedev.sound_canon plan "{\"canon\": {\"tone\": \"cozy\"}, \"levels\": $levels}" >"$tmp/plan.json"


render() { "$server" call core.gamedev.sound_canon render "[\"$tmp/game/godot\", $(cat "$tmp/plan.json")]"; }
start() { "$server" call core.gamedev.audio_synth SR '[]'; }
encode() { oggenc -Q -q 4 "$tmp"/pcm/*.wav; }

# A first render (not timed) gives the music; decoded once to PCM (not timed), oggenc encodes it at the same quality.
render >/dev/null
for f in "$tmp"/game/godot/audio/music/*.ogg "$tmp"/game/godot/audio/ambience/*.ogg; do
  ffmpeg -v error -y -i "$f" -fflags +bitexact -c:a pcm_s16le "$tmp/pcm/$(basename "${f%.ogg}").wav"
done
render_ms=; start_ms=; oggenc_ms=
for round in 1 2 3 4 5; do
  r=$(best_ms 1 render); o=$(best_ms 1 encode); s=$(best_ms 1 start)
  [[ -z $render_ms || $r -lt $render_ms ]] && render_ms=$r
  [[ -z $oggenc_ms || $o -lt $oggenc_ms ]] && oggenc_ms=$o
  [[ -z $start_ms || $s -lt $start_ms ]] && start_ms=$s
done
seconds=$(python3 -c "
import subprocess, glob
t = 0.0
for f in glob.glob('$tmp/pcm/*.wav'):
    t += float(subprocess.check_output(['ffprobe', '-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0', f]))
print('%.0f' % t)")
echo "render (qov-server call): ${render_ms} ms, of which ${start_ms} ms start the server process"
echo "oggenc -q 4 on the same ${seconds} s of music: ${oggenc_ms} ms"
python3 -c "import sys; r, s, o = map(int, sys.argv[1:]); print('ratio: %.2fx (goal: within 1.2x)' % (max(r - s, 0) / max(o, 1)))" \
  "$render_ms" "$start_ms" "$oggenc_ms"
