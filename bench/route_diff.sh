#!/usr/bin/env bash
# Two builds of the router answer alike: every token list, score row, entity and decision (bench/route_bench.cpp,
# --dump-decisions) over the benchmark's prompts and texts outside plain ASCII, compared line by line.
#
#   bench/route_diff.sh OLD_ROUTE_BENCH NEW_ROUTE_BENCH
set -euo pipefail
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$1" --dump-decisions "$tmp/old.jsonl"
"$2" --dump-decisions "$tmp/new.jsonl"
if cmp -s "$tmp/old.jsonl" "$tmp/new.jsonl"; then
  echo "same answers: $(wc -l <"$tmp/new.jsonl") prompts"
else
  diff <(cut -c1-400 "$tmp/old.jsonl") <(cut -c1-400 "$tmp/new.jsonl") | head -20
  echo "answers differ" >&2
  exit 1
fi
