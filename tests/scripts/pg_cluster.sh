#!/usr/bin/env bash
# A throwaway PostgreSQL cluster for tests.
#   pg_cluster.sh start <state.json>   makes a cluster in a new temporary folder, starts it on a free port of
#                                      127.0.0.1 with the roles anon and authenticated, and writes {"dir","port"}
#   pg_cluster.sh stop <state.json>    stops that cluster and removes its folder and the state file
# As root the server runs as the postgres user (PostgreSQL refuses root). Trust authentication on loopback only.
set -euo pipefail

cmd=${1:?start or stop}
state=${2:?state file}

bindir=""
for d in $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V -r); do
  [ -x "$d/initdb" ] && { bindir=$d; break; }
done
[ -n "$bindir" ] || bindir=$(dirname "$(command -v initdb)")

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

stop() {
  [ -f "$state" ] || return 0
  local dir
  dir=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["dir"])' "$state")
  if [ -d "$dir/data" ]; then
    as_owner "$bindir/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  case "$dir" in /tmp/qov-pg-*) rm -rf "$dir" ;; esac
  rm -f "$state"
}

start() {
  stop
  local dir port
  dir=$(mktemp -d /tmp/qov-pg-XXXXXX)
  chmod 755 "$dir"
  [ "$(id -u)" -ne 0 ] || chown postgres "$dir"
  as_owner "$bindir/initdb" -D "$dir/data" -U postgres --auth=trust -E UTF8 --no-locale >"$dir/initdb.log" 2>&1 || {
    cat "$dir/initdb.log" >&2; rm -rf "$dir"; exit 1; }
  for _ in 1 2 3 4 5; do
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    if as_owner "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
        -o "-p $port -k $dir -c listen_addresses=127.0.0.1 -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=200" \
        start >/dev/null 2>&1; then
      printf '{"dir": "%s", "port": %s}\n' "$dir" "$port" >"$state.tmp"
      mv "$state.tmp" "$state"
      "$bindir/psql" -h 127.0.0.1 -p "$port" -U postgres -d postgres -v ON_ERROR_STOP=1 -q \
        -c "create role anon nologin; create role authenticated nologin;" >/dev/null
      return 0
    fi
  done
  cat "$dir/server.log" >&2 || true
  rm -rf "$dir"
  exit 1
}

case "$cmd" in
  start) start ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop <state.json>" >&2; exit 2 ;;
esac
