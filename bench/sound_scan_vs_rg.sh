#!/usr/bin/env bash
# The sound event scan of a game's scripts (2,000 GDScript files of 300 lines each) against ripgrep finding the same
# function lines. Best of 5 runs each; the process start of qov-server is measured and shown apart.
#
#   bench/sound_scan_vs_rg.sh [build dir]   (default: build)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/best_ms.sh"
build=${1:-$here/../build}
server="$build/bin/qov-server"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export QOV_HOME="$tmp/home" QOV_LOG_LEVEL=warning
mkdir -p "$QOV_HOME"

python3 - "$tmp/godot" <<'PY'
import os, sys
root = sys.argv[1]
names = ["take_hit", "on_coin_pickup", "update_ui", "_ready", "get_speed", "reach_goal", "spawn", "move_and_turn"]
for i in range(2000):
    d = os.path.join(root, "scripts", f"area{i % 40}")
    os.makedirs(d, exist_ok=True)
    lines = ["extends Node2D"]
    while len(lines) < 300:
        n = len(lines)
        if n % 15 == 1:
            lines.append(f"func {names[n % len(names)]}_{n}(arg):")
        elif n % 97 == 0:
            lines.append("\tvelocity.y = JUMP_VELOCITY")
        else:
            lines.append(f"\tvar x{n} = position.x + {n} * delta  # step {n}")
    with open(os.path.join(d, f"script{i}.gd"), "w") as f:
        f.write("\n".join(lines) + "\n")
PY


rg_ms=$(best_ms 5 rg -n --no-config '^func\s+\w+\s*\(' "$tmp/godot/scripts")
scan_ms=$(best_ms 5 "$server" call core.gamedev.sound_canon scan "[\"$tmp/godot\"]")
start_ms=$(best_ms 5 "$server" call core.gamedev.audio_synth SR '[]')
echo "rg -n '^func\\s+\\w+\\s*\\(': ${rg_ms} ms"
echo "scan (qov-server call):   ${scan_ms} ms, of which ${start_ms} ms start the server process"
python3 -c "import sys; r, s, p = map(int, sys.argv[1:]); print('ratio: %.2fx (goal: within 3x)' % (max(s - p, 0) / max(r, 1)))" \
  "$rg_ms" "$scan_ms" "$start_ms"
