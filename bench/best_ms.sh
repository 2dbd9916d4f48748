# Sourced by the bench scripts: best_ms N command... prints the best wall time in ms of N runs of the command.
best_ms() {
  local runs=$1 best=
  shift
  for ((r = 0; r < runs; r++)); do
    local s e
    s=$(date +%s%N)
    "$@" >/dev/null
    e=$(date +%s%N)
    local ms=$(( (e - s) / 1000000 ))
    if [[ -z $best || $ms -lt $best ]]; then best=$ms; fi
  done
  echo "$best"
}
