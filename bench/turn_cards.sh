#!/usr/bin/env bash
# A rule-answered turn: `start_turn` of "build a landing page for my bakery" with no answer yet, which the server
# answers with its choices card (no model is asked). Times N turns through `qov-server call --batch` (one process,
# the module function and the JSON of its answer, no HTTP), median of three runs, against the same batch of N
# trivial calls (`_is_git_repo`) in the same process start: the difference over N is the turn's own cost. With
# valgrind, the instructions per turn as well (300 turns against one).
#
#   bench/turn_cards.sh [build dir] [turns]   (default: build, 2000)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
n=${2:-2000}
server="$build/bin/qov-server"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export QOV_LOG_LEVEL=warning

lines() {  # <count> <module> <function> <args json>
  python3 -c 'import json, sys
for _ in range(int(sys.argv[1])): print(json.dumps({"module": sys.argv[2], "function": sys.argv[3], "args": json.loads(sys.argv[4])}))' "$@"
}
lines "$n" core.assistant.service start_turn '[{"prompt": "build a landing page for my bakery"}]' >"$tmp/turns"
lines "$n" core.checkpoint _is_git_repo '["/nonexistent"]' >"$tmp/trivial"
head -300 "$tmp/turns" >"$tmp/turns300"
head -1 "$tmp/turns" >"$tmp/turns1"

ms() {  # wall milliseconds of the batch in $1, in a fresh runtime home
  rm -rf "$tmp/home" && mkdir -p "$tmp/home"
  local s; s=$(date +%s%N)
  QOV_HOME="$tmp/home" "$server" call --batch <"$1" >/dev/null
  echo $(( ($(date +%s%N) - s) / 1000000 ))
}
median3() { printf '%s\n' "$@" | sort -n | sed -n 2p; }
t=(); z=()
for _ in 1 2 3; do t+=("$(ms "$tmp/turns")"); z+=("$(ms "$tmp/trivial")"); done
turns=$(median3 "${t[@]}"); trivial=$(median3 "${z[@]}")
python3 -c "import sys; t, z, n = map(float, sys.argv[1:]); print(f'{int(n)} turns {t:.0f} ms, {int(n)} trivial calls {z:.0f} ms -> {(t - z) / n:.3f} ms a turn')" "$turns" "$trivial" "$n"

if command -v valgrind >/dev/null; then
  ir() {
    rm -rf "$tmp/home" && mkdir -p "$tmp/home"
    QOV_HOME="$tmp/home" valgrind --tool=callgrind --callgrind-out-file=/dev/null "$server" call --batch <"$1" 2>&1 >/dev/null |
      awk '/Collected/ { print $NF }'
  }
  a=$(ir "$tmp/turns300"); b=$(ir "$tmp/turns1")
  echo "instructions a turn: $(( (a - b) / 299 ))"
fi
rm -rf "$tmp/home" && mkdir -p "$tmp/home"
QOV_HOME="$tmp/home" "$server" call --batch <"$tmp/turns1" | python3 -c 'import sys; print("answer:", len(sys.stdin.read()), "bytes")'
