#!/usr/bin/env bash
# Times the design card's sentence reading (givens, the action-RPG boss patterns, asks_for_design,
# asks_for_design_change) on 100 KB chat messages against python3 running the same folds and patterns
# (tests/core/gamedev/game_card/reference.py), and checks that both give the same answers.
#
#   bench/game_card_vs_python.sh [build dir configured with -DQOV_BENCHMARKS=ON]   (default: build)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-$here/../build}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

python3 "$here/long_messages.py" "$tmp" <<'JSON'
{
  "english": ["The hero walks through the quiet valley and talks to the old keeper about the weather. ",
              "Let's design the game: add two more levels, and the red dragon waits as the final boss."],
  "turkish": ["Kahraman sessiz vadide yürür, eski bekçiyle havadan konuşur; çiçekler açmış. ",
              "Oyunu tasarlayalım: üç dünya ve dört bölüm, iki yeni bölüm ekle."],
  "triggers": ["a boss, the king and a giant; fights the witch; 3 levels; dash and glide; add a level. ", ""],
  "no_match": ["lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor. ", ""]
}
JSON

python3 - "$here/../tests/core/gamedev/game_card" "$here/../data/level_plan_cards.json" "$tmp"/*.txt \
    > "$tmp/python.tsv" <<'PY'
import json, sys, time
sys.path.insert(0, sys.argv[1])
import reference as ref
mechanics = json.load(open(sys.argv[2]))["MECHANICS"]
def best(f, arg):
    b = 1e18
    for _ in range(5):
        t0 = time.perf_counter()
        r = f(arg)
        b = min(b, (time.perf_counter() - t0) * 1000)
    return b, r
for path in sys.argv[3:]:
    text = open(path, encoding="utf-8").read()
    ms, r = best(lambda s: ref.givens(s, mechanics), text)
    print(f"{path}\tgivens\t{ms:.3f}\t{json.dumps(r, separators=(',', ':'))}")
    ms, r = best(lambda s: ref.arpg_boss_name(s, ref.givens(s, mechanics)), text)
    print(f"{path}\tarpg_boss\t{ms:.3f}\t{r}")
    ms, r = best(lambda s: bool(ref.ASK.search(ref.fold(s))), text)
    print(f"{path}\tasks_for_design\t{ms:.3f}\t{int(r)}")
    ms, r = best(ref.design_change, text)
    print(f"{path}\tasks_for_design_change\t{ms:.3f}\t{str(r[0]).lower()},{r[1]}")
PY
"$build/bin/qov_game_card_bench" "$tmp"/*.txt > "$tmp/qov.tsv"

printf '%-10s %-24s %10s %10s %7s  %s\n' message test python3 qov ratio answers
paste "$tmp/python.tsv" "$tmp/qov.tsv" | while IFS=$'\t' read -r path test py pyr _ _ qov qovr; do
  ratio=$(python3 -c "print(f'{$qov / max($py, 0.001):.2f}')")
  same=$([ "$pyr" = "$qovr" ] && echo same || echo "DIFFER ($pyr vs $qovr)")
  printf '%-10s %-24s %7s ms %7s ms %6sx  %s\n' "$(basename "$path" .txt)" "$test" "$py" "$qov" "$ratio" "$same"
done
