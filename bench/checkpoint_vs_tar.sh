#!/usr/bin/env bash
# Times the checkpoint backends against the tools they stand beside, on a generated project of about 200 MB
# (source-like text that compresses well, plus some incompressible binary files), best of 3 runs each:
#   - writing the archive (core.checkpoint _create_tarball, gzip level 6) against `tar czf` (gzip's level 6, the
#     same) and against `tar -I 'gzip -9' -cf`;
#   - restoring it (_extract_tarball: staging folder, checks, swap) against `tar xzf` into an empty folder;
#   - the git snapshot (_git_stash_snapshot: index, working tree and untracked files, pinned) against
#     `git stash create` (tracked changes only).
#
#   bench/checkpoint_vs_tar.sh [build dir]   (default: build)
#   QOV_BENCH_ONLY=git QOV_BENCH_BEFORE=<an older qov-server> bench/checkpoint_vs_tar.sh   (two builds' snapshots)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-$here/../build}
server="$build/bin/qov-server"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export QOV_HOME="$tmp/home" GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 QOV_LOG_LEVEL=warning
export GIT_AUTHOR_NAME=bench GIT_AUTHOR_EMAIL=bench@example.invalid GIT_COMMITTER_NAME=bench GIT_COMMITTER_EMAIL=bench@example.invalid
mkdir -p "$QOV_HOME"

proj="$tmp/proj"
python3 - "$proj" <<'EOF'
import os, random, sys
root = sys.argv[1]
rnd = random.Random(7)
words = [''.join(rnd.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(rnd.randint(2, 10))) for _ in range(5000)]
total = 0
i = 0
while total < 180 * 1024 * 1024:
    d = os.path.join(root, 'src', f'mod{i % 97}', f'part{i % 13}')
    os.makedirs(d, exist_ok=True)
    lines = []
    for _ in range(rnd.randint(200, 2000)):
        lines.append('    ' + ' '.join(rnd.choice(words) for _ in range(rnd.randint(3, 12))) + ';')
    text = '\n'.join(lines) + '\n'
    with open(os.path.join(d, f'file{i}.js'), 'w') as f:
        f.write(text)
    total += len(text)
    i += 1
os.makedirs(os.path.join(root, 'assets'), exist_ok=True)
for k in range(20):
    with open(os.path.join(root, 'assets', f'img{k}.bin'), 'wb') as f:
        f.write(rnd.randbytes(1024 * 1024))
EOF
echo "project: $(du -sh "$proj" | cut -f1), $(find "$proj" -type f | wc -l) files"

best() {  # best of 3 wall-clock milliseconds of "$@"
  local b=""
  for _ in 1 2 3; do
    local s; s=$(date +%s%N)
    "$@" >/dev/null
    local ms=$(( ($(date +%s%N) - s) / 1000000 ))
    if [ -z "$b" ] || [ "$ms" -lt "$b" ]; then b=$ms; fi
  done
  echo "$b"
}
ratio() { python3 -c "print(f'{$1 / $2:.2f}x')"; }

if [ "${QOV_BENCH_ONLY:-}" != git ]; then
dest="$QOV_HOME/checkpoints/bench/p.tar.gz"
create=$(best "$server" call core.checkpoint _create_tarball "[\"$proj\", \"$dest\"]")
tar6=$(best tar -C "$proj" -czf "$tmp/t6.tar.gz" .)
tar9=$(best tar -C "$proj" -I 'gzip -9' -cf "$tmp/t9.tar.gz" .)
echo "archive:  _create_tarball ${create} ms ($(stat -c %s "$dest") bytes) | tar czf ${tar6} ms ($(stat -c %s "$tmp/t6.tar.gz") bytes) -> $(ratio "$create" "$tar6") | tar gzip -9 ${tar9} ms -> $(ratio "$create" "$tar9")"

# Into an empty folder, and into a folder that holds the old tree (which the restore replaces; tar's side removes
# it first).
empty_restore() { rm -rf "$tmp/e" && mkdir "$tmp/e" && "$server" call core.checkpoint _extract_tarball "[\"$dest\", \"$tmp/e\"]"; }
empty_untar() { rm -rf "$tmp/x" && mkdir "$tmp/x" && tar -C "$tmp/x" -xzf "$dest"; }
cp -a "$proj" "$tmp/restore-target"
cp -a "$proj" "$tmp/untar-target"
full_untar() { find "$tmp/untar-target" -mindepth 1 -maxdepth 1 -exec rm -rf {} + && tar -C "$tmp/untar-target" -xzf "$dest"; }
e1=$(best empty_restore); e2=$(best empty_untar)
f1=$(best "$server" call core.checkpoint _extract_tarball "[\"$dest\", \"$tmp/restore-target\"]"); f2=$(best full_untar)
echo "restore into an empty folder:  _extract_tarball ${e1} ms | tar xzf ${e2} ms -> $(ratio "$e1" "$e2")"
echo "restore over the old tree:     _extract_tarball ${f1} ms | rm + tar xzf ${f2} ms -> $(ratio "$f1" "$f2")"

fi

git -C "$proj" init -q && git -C "$proj" add -A && git -C "$proj" commit -qm base
# A working session's worth of change: 300 edited files and 100 new ones.
mapfile -t edited < <(find "$proj/src" -name '*.js' | sort | head -300)
for f in "${edited[@]}"; do echo "// edited" >>"$f"; done
for k in $(seq 1 100); do echo "new $k" >"$proj/src/new$k.js"; done
snap=$(best "$server" call core.checkpoint _git_stash_snapshot "[\"$proj\", \"bench\"]")
stash=$(best git -C "$proj" stash create)
echo "snapshot: _git_stash_snapshot ${snap} ms | git stash create ${stash} ms -> $(ratio "$snap" "$stash")"

# QOV_BENCH_BEFORE=<another qov-server>: that build's snapshot, this one's and `git stash create`, one after another
# in each of QOV_BENCH_ROUNDS rounds (default 9), so that a shared machine's load weighs on all three alike; medians.
if [ -n "${QOV_BENCH_BEFORE:-}" ]; then
  once() { local s; s=$(date +%s%N); "$@" >/dev/null; echo $(( ($(date +%s%N) - s) / 1000000 )); }
  before=(); after=(); tool=()
  for _ in $(seq "${QOV_BENCH_ROUNDS:-9}"); do
    before+=("$(once "$QOV_BENCH_BEFORE" call core.checkpoint _git_stash_snapshot "[\"$proj\", \"bench\"]")")
    tool+=("$(once git -C "$proj" stash create)")
    after+=("$(once "$server" call core.checkpoint _git_stash_snapshot "[\"$proj\", \"bench\"]")")
  done
  python3 - "${before[*]}" "${after[*]}" "${tool[*]}" <<'PY'
import statistics, sys
before, after, tool = (statistics.median(map(int, a.split())) for a in sys.argv[1:4])
print(f"snapshot, interleaved medians: before {before:.0f} ms, after {after:.0f} ms, git stash create {tool:.0f} ms"
      f" -> {before / tool:.2f}x before, {after / tool:.2f}x after")
PY
fi
