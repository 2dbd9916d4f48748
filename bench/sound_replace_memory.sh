#!/usr/bin/env bash
# The user's own file at its longest: `replace` of a 9:59 stereo MP3 as a music track, through `qov-server call
# --batch`. Its peak memory (the largest resident set of the server process and its ffmpeg child) should stay at
# most twice the size of the decoded sound (599 s x 44100 frames x 2 channels x 4 bytes of float samples).
#
#   bench/sound_replace_memory.sh [build dir]   (default: build)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-$here/../build}
server="$build/bin/qov-server"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export QOV_HOME="$tmp/home" QOV_LOG_LEVEL=warning
mkdir -p "$QOV_HOME" "$tmp/game/godot"
g="$tmp/game/godot"

ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=220:sample_rate=44100:duration=599" -f lavfi \
  -i "anoisesrc=color=pink:sample_rate=44100:duration=599:amplitude=0.05" -filter_complex amix=inputs=2 -ac 2 \
  -b:a 128k "$tmp/song.mp3"
echo '{"music": {"title": "res://audio/music/title.ogg"}}' >"$g/audio.json"
python3 - "$g" "$tmp/song.mp3" "$tmp/batch.jsonl" <<'PY'
import base64, json, sys
g, song, out = sys.argv[1:]
data = base64.b64encode(open(song, "rb").read()).decode()
with open(out, "w") as f:
    f.write(json.dumps({"module": "core.gamedev.sound_canon", "function": "replace",
                        "args": {"godot_dir": g, "key": "music:title", "data": data, "filename": "song.mp3"}}) + "\n")
PY
python3 - "$server" "$tmp/batch.jsonl" <<'PY'
import resource, subprocess, sys, time, json
server, batch = sys.argv[1:]
t = time.time()
out = subprocess.run([server, "call", "--batch"], stdin=open(batch), capture_output=True, text=True)
took = time.time() - t
answer = "exit %d: %s" % (out.returncode, (out.stdout.strip() or out.stderr.strip())[:160])
peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss * 1024
decoded = 599 * 44100 * 2 * 4
print("answer:", answer)
print("replace of a 9:59 MP3: %.1f s, peak memory %.0f MB; decoded sound %.0f MB" % (took, peak / 1e6, decoded / 1e6))
print("ratio: %.2fx (goal: at most 2.0x)" % (peak / decoded))
PY
