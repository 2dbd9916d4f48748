#!/usr/bin/env bash
# Times the game canon cards' topic tests (the level plan's theme mechanics, asks_for_levels, asks_for_cinema) on
# 100 KB chat messages against python3 running the same folds (unicodedata NFKD) and the same patterns (re), and
# checks that both give the same answers.
#
#   bench/topic_tests_vs_python.sh [build dir configured with -DQOV_BENCHMARKS=ON]   (default: build)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-$here/../build}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

python3 "$here/long_messages.py" "$tmp" <<'JSON'
{
  "english": ["The hero walks through the quiet valley and talks to the old keeper about the weather. ",
              "Please plan the levels, and suggest a moody lighting for the cave."],
  "turkish": ["Kahraman sessiz vadide yürür, eski bekçiyle havadan konuşur; çiçekler açmış. ",
              "Bölümleri planla ve oyuna ışık öner."],
  "triggers": ["a firefly in a dark cave, a golge by the sea, a battle with a boss; ", ""],
  "no_match": ["lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor. ", ""]
}
JSON

python3 - "$here/../data/level_plan_cards.json" "$tmp"/*.txt > "$tmp/python.tsv" <<'PY'
import json, re, sys, time, unicodedata
mechanics = json.load(open(sys.argv[1]))["MECHANICS"]
ASK = re.compile(r"\b(plan|design|lay out|propose|suggest)\b[^.?!]{0,40}\blevels?\b|\blevel (plan|design)\b|"
                 r"\bbolumleri? (planla|tasarla|oner)\w*|\bbolum (plani|tasarimi)\b", re.I)
WORK = re.compile(r"\b(build|make|create|implement|code|write|fix|polish|run|play|test|draw|add|kur|yap|olustur|duzelt)\b", re.I)
C_ASK = re.compile(r"\bcinematograph\w*|\bmake it (look )?cinematic\b|\bcinematic (look|feel|style)\b|"
                   r"\b(suggest|propose|pick|choose|give)\b[^.?!]{0,30}\b(look|lighting|mood|atmosphere)\b|"
                   r"\blighting and camera\b|\bsinematograf\w*|\b(isik|atmosfer)\w* (oner|sec)\w*", re.I)
C_WORK = re.compile(r"\b(build|implement|fix|polish|run|play|test|draw|kur|duzelt)\b", re.I)
def fold(s):
    s = (s or "").replace("\u0131", "i").replace("\u0130", "i")
    s = unicodedata.normalize("NFKD", s)
    return " " + "".join(c for c in s if not unicodedata.combining(c)).lower() + " "
def themes(text):
    t = fold(text)
    found = []
    for mid, row in mechanics.items():
        idx = [t.find(w) for w in row.get("words", []) if w in t]
        if idx:
            found.append((min(idx), mid))
    return [m for _, m in sorted(found)]
def asks_for_levels(p):
    t = fold(p)
    return bool(ASK.search(t)) and not WORK.search(t)
def asks_for_cinema(p):
    t = unicodedata.normalize("NFKD", p.replace("\u0131", "i")).encode("ascii", "ignore").decode()
    return bool(C_ASK.search(t)) and not C_WORK.search(t)
def best(f, arg):
    b = 1e18
    for _ in range(5):
        t0 = time.perf_counter()
        r = f(arg)
        b = min(b, (time.perf_counter() - t0) * 1000)
    return b, r
for path in sys.argv[2:]:
    text = open(path, encoding="utf-8").read()
    ms, r = best(themes, text); print(f"{path}\tthemes\t{ms:.3f}\t{len(r)}")
    ms, r = best(asks_for_levels, text); print(f"{path}\tasks_for_levels\t{ms:.3f}\t{int(r)}")
    ms, r = best(asks_for_cinema, text); print(f"{path}\tasks_for_cinema\t{ms:.3f}\t{int(r)}")
PY
"$build/bin/qov_topic_bench" "$tmp"/*.txt > "$tmp/qov.tsv"

printf '%-10s %-16s %10s %10s %7s  %s\n' message test "python3" qov ratio answers
paste "$tmp/python.tsv" "$tmp/qov.tsv" | while IFS=$'\t' read -r path test py pyr _ _ qov qovr; do
  ratio=$(python3 -c "print(f'{$qov / max($py, 0.001):.2f}')")
  same=$([ "$pyr" = "$qovr" ] && echo same || echo "DIFFER ($pyr vs $qovr)")
  printf '%-10s %-16s %7s ms %7s ms %6sx  %s\n' "$(basename "$path" .txt)" "$test" "$py" "$qov" "$ratio" "$same"
done
