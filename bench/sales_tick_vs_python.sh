#!/usr/bin/env bash
# One scheduled pass of the phone sales agents (`tick`, through `qov-server call`) with a dial log of 10,000 rows and
# 50 people who asked to be called, a stand-in voice service on 127.0.0.1 answering every call at once (started,
# then done at the first poll), against python3 making as many json.load and json.dump passes over the same store
# files as the pass makes. The passes are counted with strace: each open of calls.json or leads.json for reading is
# one load, each .tmp written one dump; python3 writes its dumps like the store (indented by one blank, flushed with
# fsync, renamed over the file). The goal: the pass is faster.
#
# The people are placed in a US zone where it is a weekday between 9:00 and 18:30 now; at other hours (weekends)
# their numbers are saved as test numbers, which the gates let through at any hour.
#
#   bench/sales_tick_vs_python.sh [build dir]   (RUNS=3 by default)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
runs=${RUNS:-3}
server=$build/bin/qov-server
tmp=$(mktemp -d)
voice_pid=
cleanup() {
  [[ -n $voice_pid ]] && kill "$voice_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# The stand-in voice service.
python3 - "$tmp/port" <<'PY' &
import json, sys, threading
from http.server import ThreadingHTTPServer, BaseHTTPRequestHandler
n = [0]
lock = threading.Lock()
done = {"status": "done", "metadata": {"call_duration_secs": 94, "cost": 612},
        "analysis": {"transcript_summary": "They would like the plan details by e-mail.",
                     "data_collection_results": {"interest_level": {"value": "warm"}, "next_step": {"value": "send_info"},
                                                 "email_for_followup": {"value": "d-a-n-a at lumen dot example"}},
                     "evaluation_criteria_results": {"disclosure": {"result": "success"}}},
        "transcript": [{"role": "agent", "message": "Hi, this is Orrin with Lumen.", "time_in_call_secs": 0},
                       {"role": "user", "message": "[laughs] Sure, send it over.", "time_in_call_secs": 4}]}
class H(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *a): pass
    def answer(self, body):
        data = json.dumps(body).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        with lock:
            n[0] += 1
            i = n[0]
        self.answer({"success": True, "message": "Success", "conversation_id": "conv_%d" % i, "callSid": "CA%d" % i})
    def do_GET(self):
        self.answer(dict(done, conversation_id=self.path.rsplit("/", 1)[-1]))
s = ThreadingHTTPServer(("127.0.0.1", 0), H)
with open(sys.argv[1] + ".part", "w") as f:
    f.write(str(s.server_address[1]))
import os
os.rename(sys.argv[1] + ".part", sys.argv[1])
s.serve_forever()
PY
voice_pid=$!
for _ in $(seq 100); do [[ -f $tmp/port ]] && break; sleep 0.1; done
export ELEVENLABS_BASE_URL=http://127.0.0.1:$(cat "$tmp/port")
export ELEVENLABS_API_KEY=el-bench-key TWILIO_PHONE_NUMBER=+15551234567

python3 - "$tmp/pristine/data/sales" <<'PY'
import json, os, random, sys
from datetime import datetime, timedelta, timezone
from zoneinfo import ZoneInfo
sales = sys.argv[1]
os.makedirs(sales)
random.seed(7)
now = datetime.now(timezone.utc)
iso = lambda t: t.isoformat(timespec="seconds")
place = None
for state, zone, area in [("NY", "America/New_York", "212"), ("TX", "America/Chicago", "512"),
                          ("CO", "America/Denver", "303"), ("CA", "America/Los_Angeles", "415"),
                          ("HI", "Pacific/Honolulu", "808")]:
    local = now.astimezone(ZoneInfo(zone))
    if local.weekday() < 5 and 9 <= local.hour + local.minute / 60 < 18.5:
        place = (state, area)
        break
state, area = place or ("TX", "512")
def dump(name, data):
    with open(os.path.join(sales, name), "w") as f:
        json.dump(data, f, indent=1, ensure_ascii=False)
dump("agents.json", [{"id": "a1", "name": "Front desk", "persona": "Orrin", "company": "Lumen",
                      "subject": "dental care plans", "el_agent_id": "agent_7", "cold_stopped": None}])
askers = ["+1%s%07d" % (area, 2000000 + i) for i in range(50)]
settings = {"phone_ids": {"+15551234567": "phnum_main"}, "requested_daily_cap": 100}
if place is None:
    settings["test_numbers"] = askers
dump("settings.json", settings)
leads, rows = [], []
for i in range(2000):
    leads.append({"id": "o%09d" % i, "agent": "a1", "phone": "+1%s%07d" % (area, 3000000 + i), "state": state,
                  "added": iso(now - timedelta(days=40)), "status": random.choice(["called", "warm", "cold", "none"]),
                  "name": "Person %d" % i, "consent": True})
for i, phone in enumerate(askers):
    leads.append({"id": "r%09d" % i, "agent": "a1", "phone": phone, "state": state, "added": iso(now - timedelta(hours=2)),
                  "status": "requested", "name": "Asker %d" % i, "consent": True,
                  "requested_at": iso(now - timedelta(hours=1))})
dump("leads.json", leads)
for i in range(10000):
    at = now - timedelta(days=2 + i % 16, hours=i % 24)
    row = {"id": "%010x" % i, "agent": "a1", "lead": "o%09d" % (i % 2000), "route": "requested",
           "to": "+1%s%07d" % (area, 3000000 + i % 2000), "at": iso(at)}
    if i % 3:
        row.update({"status": "failed", "error": "the call did not start"})
    else:
        row.update({"status": "done", "conversation_id": "conv_old_%d" % i, "call_sid": "CA%d" % i,
                    "seconds": 41, "cost": 260, "summary": "They asked for a callback next week.",
                    "found": {"interest_level": "warm", "next_step": "callback"}, "checks": {"disclosure": "success"},
                    "transcript": [{"who": "agent", "text": "Hi, this is Orrin with Lumen.", "t": 0},
                                   {"who": "them", "text": "Call me next week.", "t": 5}]})
    rows.append(row)
dump("calls.json", rows)
PY
echo "calls.json: $(du -k "$tmp/pristine/data/sales/calls.json" | cut -f1) KB, leads.json: $(du -k "$tmp/pristine/data/sales/leads.json" | cut -f1) KB"

fresh() { rm -rf "$tmp/home"; cp -r "$tmp/pristine" "$tmp/home"; }
export QOV_HOME=$tmp/home
tick() { "$server" call core.assistant.phone_outreach tick '{}'; }

# Once under strace: what the pass did, and the passes it made over the store files.
fresh
strace -f -qq -e trace=openat -o "$tmp/trace" "$server" call core.assistant.phone_outreach tick '{}' >"$tmp/answer"
python3 - "$tmp/answer" <<'PY'
import json, sys
a = json.load(open(sys.argv[1]))
ok = sum(1 for p in a["placed"] if p["ok"])
print("tick: %d placed, %d started, %d finished" % (len(a["placed"]), ok, len(a["finished"])))
if ok != 50 or len(a["finished"]) != 30:
    sys.exit("the pass did not do what it should")
PY
reads() { grep -v -e O_WRONLY -e O_DIRECTORY "$tmp/trace" | grep -c "sales/$1\"" || true; }
writes() { grep -c "sales/$1\"" "$tmp/trace" || true; }
calls_loads=$(reads calls.json)
calls_dumps=$(writes calls.tmp)
leads_loads=$(reads leads.json)
leads_dumps=$(writes leads.tmp)

best=
for ((r = 0; r < runs; r++)); do
  fresh
  s=$(date +%s%N)
  tick >/dev/null
  e=$(date +%s%N)
  ms=$(( (e - s) / 1000000 ))
  if [[ -z $best || $ms -lt $best ]]; then best=$ms; fi
done

py_best=
for ((r = 0; r < runs; r++)); do
  fresh
  ms=$(python3 - "$tmp/home/data/sales" "$calls_loads" "$calls_dumps" "$leads_loads" "$leads_dumps" <<'PY'
import json, os, sys, time
sales = sys.argv[1]
counts = {"calls": (int(sys.argv[2]), int(sys.argv[3])), "leads": (int(sys.argv[4]), int(sys.argv[5]))}
start = time.perf_counter()
for name, (loads, dumps) in counts.items():
    path = os.path.join(sales, name + ".json")
    data = None
    for i in range(max(loads, dumps)):
        if i < loads:
            with open(path) as f:
                data = json.load(f)
        if i < dumps:
            tmp = os.path.join(sales, name + ".tmp")
            with open(tmp, "w") as f:
                json.dump(data, f, indent=1, ensure_ascii=False)
                f.flush()
                os.fsync(f.fileno())
            os.replace(tmp, path)
print(round((time.perf_counter() - start) * 1000))
PY
)
  if [[ -z $py_best || $ms -lt $py_best ]]; then py_best=$ms; fi
done

echo "passes: calls.json $calls_loads loads, $calls_dumps dumps; leads.json $leads_loads loads, $leads_dumps dumps"
printf '%-58s %8s ms\n' "tick through qov-server call (process start included)" "$best"
printf '%-58s %8s ms\n' "python3 json.load/json.dump, the same passes" "$py_best"
