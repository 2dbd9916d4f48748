#!/usr/bin/env bash
# The sprite trimmer of the action-RPG kit beside libvips: the seven plan pictures at their sizes (five 1024x1024,
# two 1536x1024, soft alpha reaching every edge, so neither side crops) resized to their sprite heights,
# `qov-server call --batch` of the seven `_trim` calls against seven `vips resize --kernel lanczos3` runs at the same
# scales and the same PNG compression (zlib 6), timed with hyperfine. Both sides pay their process starts. Then the
# PSNR of each of our pictures against vips's (colour laid over black, and the alpha alone), with ImageMagick.
# Goals: within 1.5 times vips's time, PSNR at least 35 dB.
#
#   bench/trim_vs_vips.sh [build dir]   (default: build)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-$here/../build}
server=$build/qov-server
[ -x "$server" ] || server=$build/bin/qov-server
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export QOV_HOME=$tmp/home

# name size height
items="hero 1024x1024 160
blade 1024x1024 43
enemy 1024x1024 128
boss 1536x1024 240
stone 1024x1024 160
tree 1024x1024 240
ruin 1536x1024 200"

seed=1
while read -r name size height; do
  convert -seed $seed -size "$size" plasma:fractal \( -size "$size" radial-gradient:white-gray12 \) \
    -alpha off -compose copy_opacity -composite "PNG32:$tmp/$name.png"
  seed=$((seed + 1))
done <<< "$items"

# Our batch: one call line per picture; vips: the same scales, so that both give the same sizes.
python3 - "$tmp" "$items" <<'PY'
import base64, json, struct, sys
tmp, items = sys.argv[1], sys.argv[2]
with open(f"{tmp}/batch.jsonl", "w") as batch, open(f"{tmp}/vips.sh", "w") as vips:
    for line in items.splitlines():
        name, size, height = line.split()
        w, h = map(int, size.split("x"))
        height = int(height)
        width = max(round(w * height / h), 1)
        png = open(f"{tmp}/{name}.png", "rb").read()
        batch.write(json.dumps({"module": "core.gamedev.action_rpg_pack", "function": "_trim",
                                "args": [base64.b64encode(png).decode(), height]}) + "\n")
        vips.write(f"vips resize {tmp}/{name}.png {tmp}/{name}.vips.png[compression=6] {width / w!r} "
                   f"--vscale {height / h!r} --kernel lanczos3\n")
PY

hyperfine --warmup 1 --runs 5 \
  -n qov "$server call --batch < $tmp/batch.jsonl > $tmp/out.jsonl" \
  -n vips "sh $tmp/vips.sh"

"$server" call --batch < "$tmp/batch.jsonl" > "$tmp/out.jsonl"
sh "$tmp/vips.sh"
python3 - "$tmp" "$items" <<'PY'
import base64, json, sys
tmp, items = sys.argv[1], sys.argv[2]
names = [l.split()[0] for l in items.splitlines()]
for name, line in zip(names, open(f"{tmp}/out.jsonl")):
    out = json.loads(line)
    if not isinstance(out, str):
        sys.exit(f"{name}: {out}")
    open(f"{tmp}/{name}.qov.png", "wb").write(base64.b64decode(out))
PY
printf '%-6s %-10s %10s %10s\n' picture size "PSNR rgb" "PSNR alpha"
while read -r name size height; do
  ours=$tmp/$name.qov.png theirs=$tmp/$name.vips.png
  for side in qov vips; do
    convert "$tmp/$name.$side.png" -background black -flatten "PNG24:$tmp/$name.$side.rgb.png"
    convert "$tmp/$name.$side.png" -alpha extract "PNG8:$tmp/$name.$side.alpha.png"
  done
  rgb=$(compare -metric PSNR "$tmp/$name.qov.rgb.png" "$tmp/$name.vips.rgb.png" null: 2>&1 || true)
  alpha=$(compare -metric PSNR "$tmp/$name.qov.alpha.png" "$tmp/$name.vips.alpha.png" null: 2>&1 || true)
  printf '%-6s %-10s %10s %10s\n' "$name" "$(identify -format %wx%h "$ours")" "$rgb" "$alpha"
done <<< "$items"
