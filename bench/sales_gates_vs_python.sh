#!/usr/bin/env bash
# The call gates of the phone sales agents over a dial log of 10,000 calls (each with a transcript of 2 to 10 KB,
# about 60 MB), against python3 merely loading the same file with json.load; and adding 100,000 leads in one call
# against python3 loading and rewriting a list of 100,000 leads. The goal: no slower than python3.
#
#   bench/sales_gates_vs_python.sh [build dir]   (RUNS=3 by default)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
runs=${RUNS:-3}
# shellcheck source=bench/best_ms.sh
source "$here/best_ms.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export QOV_HOME=$tmp/home
sales=$QOV_HOME/data/sales
mkdir -p "$sales"

python3 - "$sales" "$tmp" <<'PY'
import json, os, random, sys
sales, tmp = sys.argv[1], sys.argv[2]
random.seed(7)
words = "yes no maybe call back later price offer week Tuesday email send thanks".split()
rows = []
for i in range(10000):
    size = random.randint(2048, 10240)
    text = []
    n = 0
    while n < size:
        w = random.choice(words)
        text.append(w)
        n += len(w) + 1
    rows.append({"id": "%010x" % i, "lead": "L%d" % (i % 3000), "agent": "a%d" % (i % 5),
                 "route": random.choice(["requested", "cold", "callback"]),
                 "at": "2026-12-%02dT%02d:00:00+00:00" % (1 + i % 14, i % 24),
                 "transcript": " ".join(text)})
with open(os.path.join(sales, "calls.json"), "w") as f:
    json.dump(rows, f, indent=1, ensure_ascii=False)
lead = {"id": "L42", "phone": "+15125550123", "state": "TX", "consent": True}
with open(os.path.join(tmp, "check.json"), "w") as f:
    json.dump({"module": "core.assistant.phone_outreach", "function": "check",
               "args": {"agent": {}, "lead": lead, "route": "requested", "at": "2026-12-15T15:00:00+00:00"}}, f)
    f.write("\n")
new = [{"phone": "+1512%07d" % i, "name": "Person %d" % i, "city": "Austin, TX", "consent": "yes"}
       for i in range(100000)]
with open(os.path.join(tmp, "add.json"), "w") as f:
    json.dump({"module": "core.assistant.phone_outreach", "function": "add_leads",
               "args": {"rows": new, "agent": "a1"}}, f)
    f.write("\n")
stored = [{"id": "%010x" % i, "agent": "a1", "phone": "+1512%07d" % i, "state": "TX",
           "added": "2026-12-17T05:00:00+00:00", "status": "new", "name": "Person %d" % i, "city": "Austin, TX",
           "consent": True} for i in range(100000)]
with open(os.path.join(tmp, "leads.json"), "w") as f:
    json.dump(stored, f, indent=1, ensure_ascii=False)
PY

server=$build/bin/qov-server
answer=$("$server" call --batch <"$tmp/check.json")
[ "$answer" = "null" ] || { echo "check refused the call: $answer"; exit 1; }
check_ms=$(best_ms "$runs" sh -c "'$server' call --batch <'$tmp/check.json'")
load_ms=$(best_ms "$runs" python3 -c "import json; json.load(open('$sales/calls.json'))")

add() { rm -f "$sales/leads.json"; "$server" call --batch <"$tmp/add.json"; }
added=$(add)
case $added in *'"added": 100000'*|*'"added":100000'*) ;; *) echo "add_leads: $added" | cut -c1-200; exit 1 ;; esac
add_ms=$(best_ms "$runs" add)
rewrite_ms=$(best_ms "$runs" python3 -c "
import json
leads = json.load(open('$tmp/leads.json'))
with open('$tmp/leads.out', 'w') as f: json.dump(leads, f, indent=1, ensure_ascii=False)")

printf '%-44s %10s %10s\n' case qov python3
printf '%-44s %8s ms %8s ms\n' "check over 10,000 calls (json.load)" "$check_ms" "$load_ms"
printf '%-44s %8s ms %8s ms\n' "add_leads of 100,000 (load and rewrite)" "$add_ms" "$rewrite_ms"
