#!/usr/bin/env bash
# `_clean_facts` of the phone sales agents on a line of 2,500 digits before "x%" (a percent sign that does not follow
# the digits, so the line is kept), against python3's `re` with the plain pattern, which backtracks through every split of the digits.
# The goal is 100 times faster; python3 takes minutes at 2,500 digits, so DIGITS sets a shorter line for it.
#
#   bench/clean_facts_vs_python.sh [build dir]   (DIGITS=2500 PY_DIGITS=1000 by default)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
digits=${DIGITS:-2500}
py_digits=${PY_DIGITS:-1000}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export QOV_HOME=$tmp/home

line=$(printf '7%.0s' $(seq 1 "$digits"))
qov="$build/bin/qov-server call core.assistant.phone_outreach _clean_facts '[\"${line}x%\"]'"
# Nothing in the line is a claim (the "%" follows a letter): it is kept, cut to 2,500 characters.
[ "$(eval "$qov")" = "\"${line:0:2500}\"" ] || { echo "the line was not kept whole"; exit 1; }
cat >"$tmp/clean.py" <<'PY'
import re, sys
UNSAFE = re.compile(r"\d+\s*(?:to|-|–)?\s*\d*\s*%|\bpercent\b|typically see|more (?:inquiries|customers|leads|patients|bookings|sales)|only take on|a handful of|limited spots|guarantee", re.I)
text = "7" * int(sys.argv[1]) + "x%"
kept = [p for p in re.split(r"(?<=[.!?])\s+|\n", text) if p.strip() and not UNSAFE.search(p)]
assert "\n".join(kept)[:2500] == text[:2500]
PY
hyperfine --warmup 1 --runs 3 -n "qov-server call _clean_facts ($digits digits)" "$qov" \
  -n "python3 re ($py_digits digits)" "python3 $tmp/clean.py $py_digits"
