#!/usr/bin/env bash
# The refresher's trending scrape (article blocks, repository path, description, cleaned) on a 2 MB page, PCRE2
# with JIT (qov_trending_bench) against python3's re and html.unescape doing the same, and a check that both found
# the same links. Goal: at least as fast as python3.
#
#   bench/trending_vs_python.sh [build dir configured with -DQOV_BENCHMARKS=ON]   (MB=2 by default)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-$here/../build}
mb=${MB:-2}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# A page shaped like the real one: a long head of scripts and styles, then repository rows with their markup.
python3 - "$mb" "$tmp/page.html" <<'PY'
import sys
mb, out = float(sys.argv[1]), sys.argv[2]
row = """<article class="Box-row">
  <div class="float-right d-flex"><div data-view-component="true" class="BtnGroup d-flex">
    <a href="/login?return_to=%2F{o}%2F{r}" rel="nofollow" class="btn-sm btn BtnGroup-item">Star</a></div></div>
  <h2 class="h3 lh-condensed">
    <a data-hydro-click="{{&quot;event_type&quot;:&quot;explore.click&quot;}}" href="/{o}/{r}" class="Link">
      <span class="text-normal">{o} /</span> {r}</a>
  </h2>
  <p class="col-9 color-fg-muted my-1 pr-4">
    Pure CSS &amp; <em>zero</em> JavaScript &mdash; scroll-driven animations, view transitions &amp; anchors&nbsp;#{i}
  </p>
  <div class="f6 color-fg-muted mt-2">""" + ("<span class='d-inline-block mr-3'>CSS</span>" * 12) + """</div>
</article>
"""
head = "<html><head>" + ("<script>window.x = {a: '<b>not a row</b>'};</script>\n" * 2000) + "</head><body>"
parts, size, i = [head], len(head), 0
while size < mb * 1024 * 1024:
    r = row.format(o=f"owner{i}", r=f"repo-{i}", i=i)
    parts.append(r)
    size += len(r)
    i += 1
open(out, "w", encoding="utf-8").write("".join(parts) + "</body></html>")
PY

python3 - "$tmp/page.html" > "$tmp/python.tsv" <<'PY'
import html, json, re, sys, time
page = open(sys.argv[1], "rb").read()
def clean(s):
    s = re.sub(r"<[^>]+>", " ", s or "")
    s = html.unescape(s)
    return re.sub(r"\s+", " ", s).strip()
def scrape(raw):
    text = raw.decode("utf-8", "replace")
    out = []
    for block in re.findall(r'<article class="Box-row">(.*?)</article>', text, re.S)[:10]:
        m = re.search(r'<h2[^>]*>\s*<a[^>]*href="/([^"]+)"', block)
        if not m:
            continue
        d = re.search(r'<p class="[^"]*col-9[^"]*">\s*(.*?)\s*</p>', block, re.S)
        out.append({"from": "GitHub CSS this week", "title": m.group(1), "url": "https://github.com/" + m.group(1),
                    "line": clean(d.group(1))[:220] if d else ""})
    return out
best = 1e18
for _ in range(5):
    t0 = time.perf_counter()
    links = scrape(page)
    best = min(best, (time.perf_counter() - t0) * 1000)
print(f"{best:.3f}\t{json.dumps(links, separators=(',', ':'), ensure_ascii=False)}")
PY
"$build/bin/qov_trending_bench" "$tmp/page.html" > "$tmp/qov.tsv"

IFS=$'\t' read -r py_ms py_links < "$tmp/python.tsv"
IFS=$'\t' read -r qov_ms qov_links < "$tmp/qov.tsv"
same=$(python3 -c "import json,sys; print('same' if json.loads(sys.argv[1]) == json.loads(sys.argv[2]) else 'DIFFER')" \
  "$py_links" "$qov_links")
ratio=$(python3 -c "print(f'{$qov_ms / max($py_ms, 0.001):.2f}')")
printf 'page %s MB: python3 %s ms, qov %s ms (%sx of python3), links %s\n' "$mb" "$py_ms" "$qov_ms" "$ratio" "$same"
