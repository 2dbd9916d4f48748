#!/usr/bin/env bash
# Masks the same 1 MB of chat text with qov_mask_bench and with perl -p (bench/mask.pl, the same substitutions),
# checks that both give the same text, and prints the times (perl: whole process, best of 5).
#
#   bench/mask_vs_perl.sh [build dir configured with -DQOV_BENCHMARKS=ON]   (default: build-bench)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-$here/../build-bench}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

"$build/bin/qov_mask_bench" --write-corpus="$tmp/corpus.txt" --write-masked="$tmp/qov.txt"
perl -CSD -p "$here/mask.pl" "$tmp/corpus.txt" >"$tmp/perl.txt"
if cmp -s "$tmp/qov.txt" "$tmp/perl.txt"; then
  echo "same output ($(wc -c <"$tmp/corpus.txt") bytes in, $(wc -c <"$tmp/qov.txt") bytes out)"
else
  echo "outputs differ:"; diff "$tmp/qov.txt" "$tmp/perl.txt" | head -20; exit 1
fi

best=""
for _ in 1 2 3 4 5; do
  start=$(date +%s%N)
  perl -CSD -p "$here/mask.pl" "$tmp/corpus.txt" >/dev/null
  ms=$(( ($(date +%s%N) - start) / 1000000 ))
  if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
done
echo "perl -p: ${best} ms"
"$build/bin/qov_mask_bench" --benchmark_filter=BM_Mask1MB --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
