#!/usr/bin/env bash
# 10,000 English and Turkish chat sentences through `proposal` (qov_proposal_bench: fold, the watcher rows, the
# timetable patterns, the kinds table, the card) against python3 doing the same steps with re on the very same
# pattern texts (printed by the benchmark itself), over the same list. Both count the cards they made; the counts
# must agree.
#
#   bench/proposal_vs_python.sh [build dir configured with -DQOV_BENCHMARKS=ON]   (default: build)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-$here/../build}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

"$build/bin/qov_proposal_bench" --patterns >"$tmp/patterns.json"
python3 - "$tmp/sentences.json" <<'PY'
import json, random, sys
random.seed(14)
lead = ["", "every ", "Every ", "her ", "Her ", "each ", "on ", "On "]
timing = ["30 minutes", "2 hours", "3 hrs", "15 dakikada bir", "hour", "saat başı", "weekday", "hafta içi",
          "weekends", "Pazartesi günleri", "Çarşamba", "friday", "sunday", "day", "morning", "evening", "night",
          "sabah", "akşam", "gün", "daily", "daily budget", "günlük", "tomorrow", "Yarın"]
when = ["", " at 9", " at 6pm", " saat 18:30", " 21:15", " at 9.30", " at 25", " 9:30pm"]
task = ["check the site", "send me the numbers", "rapor gönder", "satışları özetle", "post on instagram",
        "research what competitors shipped", "write the newsletter", "count sign-ups and sales"]
watch = ["tell me when an email from my bank arrives", "let me know when someone books a table",
         "alert me if my site goes down", "notify me when spending passes $100", "tell me when my API keys expire",
         "send me a morning brief", "Bana banka e-postası gelince haber ver", "sitem çökerse uyar",
         "build me a landing page for my bakery", "fix the login bug in the app"]
out = []
for i in range(10000):
    r = random.random()
    if r < 0.3:
        out.append(random.choice(watch))
    elif r < 0.4:
        out.append(random.choice(watch) + " " + random.choice(task) * 3)
    else:
        out.append(random.choice(lead) + random.choice(timing) + random.choice(when) + " " + random.choice(task))
json.dump(out, open(sys.argv[1], "w"))
PY

py=$(python3 - "$tmp/patterns.json" "$tmp/sentences.json" <<'PY'
import datetime, json, re, sys, time, unicodedata
P = json.load(open(sys.argv[1]))
texts = json.load(open(sys.argv[2]))
C = {k: re.compile(v, re.I if k == "connector" else 0) for k, v in P.items() if isinstance(v, str)}
DAYS = [(d, [re.compile(p) for p in ps]) for d, ps in P["days"].items()]
INTENTS = [(r, re.compile(r["subject"]), re.compile(r["trigger"]) if r["trigger"] else None) for r in P["intents"]]
SPACES = re.compile(r"\s+")
ALL = [d for d, _ in DAYS]

def fold(s):
    s = unicodedata.normalize("NFKD", s.lower().replace("ı", "i"))
    return "".join(c for c in s if unicodedata.combining(c) == 0)

def describe(w):
    if w["kind"] == "every":
        m = w["minutes"] or 60
        return f"Every {m // 60} h" + (f" {m % 60} min" if m % 60 else "") if m >= 60 else f"Every {m} min"
    if w["kind"] == "once":
        return "Once, " + datetime.datetime.fromisoformat(w["at"]).strftime("%a %d %b at %H:%M")
    days = w.get("days") or ALL
    t = w.get("time", "09:00")
    if days == ALL: return "Every day at " + t
    if days == ALL[:5]: return "Weekdays at " + t
    if days == ALL[5:]: return "Weekends at " + t
    return ", ".join(d.capitalize() for d in days) + " at " + t

def parse_when(text):
    f = fold(text)
    spans, when = [], None
    m = C["every_n"].search(f)
    if m:
        spans.append(m.span()); n = int(m.group(1))
        when = {"kind": "every", "minutes": n if m.group(2).startswith(("min", "dak")) else n * 60}
    else:
        m = C["hourly"].search(f)
        if m: spans.append(m.span()); when = {"kind": "every", "minutes": 60}
    days = []
    m = C["weekday"].search(f)
    if m: spans.append(m.span()); days = ALL[:5]
    else:
        m = C["weekend"].search(f)
        if m: spans.append(m.span()); days = ALL[5:]
        else:
            for d, ws in DAYS:
                for w in ws:
                    m = w.search(f)
                    if m: spans.append(m.span()); days.append(d); break
    phrase = None
    m = C["daily"].search(f)
    if m: spans.append(m.span()); phrase = m.group(1)
    hour = minute = None
    m = C["time"].search(f)
    if m:
        h = int(m.group(1) or m.group(4) or m.group(6)); mi = int(m.group(2) or m.group(5) or 0)
        mark = m.group(3) or m.group(7)
        if mark == "pm" and h < 12: h += 12
        if mark == "am" and h == 12: h = 0
        if h <= 23 and mi <= 59: spans.append(m.span()); hour, minute = h, mi
    if hour is None and phrase:
        hour = 18 if ("evening" in phrase or "aksam" in phrase) else 21 if ("night" in phrase or "gece" in phrase) else 9
        minute = 0
    tm = C["tomorrow"].search(f)
    if when is None and (phrase or days or (tm and hour is not None)):
        if tm and not phrase and not days:
            spans.append(tm.span())
            at = (datetime.datetime.now() + datetime.timedelta(days=1)).replace(hour=hour, minute=minute or 0, second=0, microsecond=0)
            when = {"kind": "once", "at": at.isoformat(timespec="minutes")}
        else:
            when = {"kind": "daily", "time": f"{hour if hour is not None else 9:02d}:{minute or 0:02d}", "days": days or ALL}
    if when is None: return None
    chars = list(text)
    for a, b in spans:
        for i in range(a, min(b, len(chars))): chars[i] = " "
    t = SPACES.sub(" ", "".join(chars)).strip(" ,.;:-")
    t = C["connector"].sub("", t, count=1)
    if len(t) <= 5: return None
    return when, t[0].upper() + t[1:]

def kind(task):
    f = fold(task)
    for row in P["kinds"]:
        if any(w in f for w in row["words"]): return row["name"], row["module"]
    name = " ".join(w for w in task.split()[:4] if "." not in w).rstrip(",.:")
    return name or "Scheduled job", "code"

def proposal(text):
    if len(text) > 600 or text.count("\n") >= 4: return None
    f = fold(text)
    if C["ask"].search(f):
        for row, subject, trigger in INTENTS:
            if subject.search(f) and (trigger is None or trigger.search(f)):
                when = row["when"]
                if row["kind"] == "brief":
                    found = parse_when(text)
                    if found: when = found[0]
                wt = describe(when)
                if row["kind"] != "brief": wt = wt.replace("Every", "Checks every")
                return {"name": row["name"], "task": text.strip(), "module": None, "watch": {"kind": row["kind"]},
                        "when": when, "when_text": wt, "scheduler_on": False, "telegram": False}
    found = parse_when(text)
    if not found: return None
    name, module = kind(found[1])
    return {"name": name, "task": found[1], "module": module, "when": found[0], "when_text": describe(found[0]),
            "scheduler_on": False, "telegram": False}

times = []
for _ in range(5):
    t0 = time.perf_counter()
    cards = sum(1 for t in texts if proposal(t) is not None)
    times.append((time.perf_counter() - t0) * 1000)
times.sort()
print(f"{cards}\t{times[0]:.2f}\t{times[len(times) // 2]:.2f}")
PY
)
qov=$("$build/bin/qov_proposal_bench" "$tmp/sentences.json" 5)
printf 'sentences: 10000, cards: python3 %s, qov %s\n' "$(cut -f1 <<<"$py")" "$(cut -f1 <<<"$qov")"
printf '%-10s %10s %10s\n' "" best median
printf '%-10s %7s ms %7s ms\n' python3 "$(cut -f2 <<<"$py")" "$(cut -f3 <<<"$py")"
printf '%-10s %7s ms %7s ms\n' qov "$(cut -f2 <<<"$qov")" "$(cut -f3 <<<"$qov")"
