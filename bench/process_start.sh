#!/usr/bin/env bash
# What a process start of each program costs, against a peer that does as little:
#   - `qov version` against `git --version`;
#   - `qov-server call core.checkpoint _is_git_repo '["/nonexistent"]'` (loads the modules, calls one function,
#     prints JSON) against `python3 -c pass` (the system's interpreter itself, not a version manager's shim).
# For each: hyperfine's median wall time of interleaved runs (-N, no shell; the peers in the same invocation), the
# shared objects loaded and the relocations done (LD_DEBUG=statistics), the instructions executed
# (valgrind --tool=callgrind, when installed), and the programs' stripped sizes.
#
#   bench/process_start.sh [build dir] [runs]   (default: build, 200)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
runs=${2:-200}
qov="$build/bin/qov"
server="$build/bin/qov-server"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export QOV_HOME="$tmp/home" QOV_LOG_LEVEL=warning
mkdir -p "$QOV_HOME"
cd "$tmp"  # python3 -c reads its working folder first on its module path
python=/usr/bin/python3
call=("$server" call core.checkpoint _is_git_repo '["/nonexistent"]')
call_text="$server call core.checkpoint _is_git_repo '[\"/nonexistent\"]'"

hyperfine -N -w 10 -r "$runs" --export-json "$tmp/h.json" \
  "$qov version" "git --version" "$call_text" "$python -c pass" >/dev/null 2>&1
python3 - "$tmp/h.json" <<'EOF'
import json, sys
r = {x["command"].split()[0].rsplit("/", 1)[-1]: x["median"] * 1000 for x in json.load(open(sys.argv[1]))["results"]}
print(f"wall, medians: qov version {r['qov']:.1f} ms | git --version {r['git']:.1f} ms -> {r['qov'] / r['git']:.2f}x")
print(f"               qov-server call {r['qov-server']:.1f} ms | python3 -c pass {r['python3']:.1f} ms -> "
      f"{r['qov-server'] / r['python3']:.2f}x")
EOF

loader() {  # objects loaded, relocations (symbol, relative)
  local objs
  objs=$(LD_DEBUG=files "$@" 2>&1 >/dev/null | grep -c 'file=.*\[0\];  needed by' || true)
  LD_DEBUG=statistics "$@" 2>&1 >/dev/null |
    awk -v o="$objs" '/final number of relocations:/ { r = $NF } /number of relative relocations:/ { rr = $NF }
      END { printf "%d objects, %d symbol relocations, %d relative relocations", o, r, rr }'
}
instructions() {
  command -v valgrind >/dev/null || { echo "n/a"; return; }
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null | awk '/Collected/ { print $NF }'
}
report() {
  printf '%-28s %s, %s instructions\n' "$1" "$(loader "${@:2}")" "$(instructions "${@:2}")"
}
report "qov version" "$qov" version
report "git --version" git --version
report "qov-server call" "${call[@]}"
report "python3 -c pass" "$python" -c pass
for b in "$qov" "$server"; do
  strip -o "$tmp/s" "$b"
  echo "$(basename "$b"): $(stat -c %s "$b") bytes, stripped $(stat -c %s "$tmp/s")"
done
